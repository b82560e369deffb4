// The terminal service's three queries: any failure, the refusal outside the program included,
// turns into the query's fallback answer.
import { invoke_command } from "./commands";

interface ShellInfo {
  id: string;
  label: string;
  path: string;
  default: boolean;
}

export async function get_cwd(paneId: string): Promise<string | null> {
  try {
    return (await invoke_command<string | null>("get_cwd", { paneId })) ?? null;
  } catch {
    return null;
  }
}

export async function get_cwds(): Promise<Record<string, string>> {
  try {
    return (await invoke_command<Record<string, string>>("get_cwds")) ?? {};
  } catch {
    return {};
  }
}

export async function detect_shells(): Promise<ShellInfo[]> {
  try {
    return (await invoke_command<ShellInfo[]>("detect_shells")) ?? [];
  } catch {
    return [];
  }
}
