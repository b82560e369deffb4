// The one road from the page to the back-end: a guarded entry and one thin wrapper per command.
// Wrappers catch nothing: back-end errors reject with their plain text.
import { bridge } from "./bridge";
import type { GitStatus, Project, ProjectSummary, Skill } from "./records";

export const DESKTOP_RUNTIME_REQUIRED =
  "Quillmoor desktop runtime is required for this action. Start the program for development with scripts/run.";

export interface TerminalSize {
  cols: number;
  rows: number;
}

// A pane whose program the back-end still runs, as a page that loads meanwhile is told of it:
// its terminal's size and its recent output, which ends at `outputEnd` of all the process printed.
export interface LivePane {
  paneId: string;
  processId: number;
  cols: number;
  rows: number;
  output: string;
  outputEnd: number;
}

export interface OpenWorkspaceResult {
  project: Project;
  summary: ProjectSummary;
}

export interface SyncStatus {
  pendingChanges: number;
  lastSyncAt: string | null;
  lastError: string | null;
  configured: boolean;
  keySource: string;
}

export interface ApiKeyStatus {
  configured: boolean;
  source: string;
}

export type EnvVars = Record<string, string>;

// Hands the call to the program's window; outside it, refuses without sending anything.
export function invoke_command<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  const b = bridge();
  if (!b) return Promise.reject(new Error(DESKTOP_RUNTIME_REQUIRED));
  return b.invoke(command, args) as Promise<T>;
}

// The argument object with the members that have a value; null is a value and is sent.
function present(args: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) {
    if (value !== undefined) out[key] = value;
  }
  return out;
}

export async function pick_project_directory(): Promise<string | null> {
  return invoke_command("pick_project_directory");
}

export async function open_workspace(path: string): Promise<OpenWorkspaceResult> {
  return invoke_command("open_workspace", present({ path }));
}

export async function list_skills(projectPath: string): Promise<Skill[]> {
  return invoke_command("list_skills", present({ projectPath }));
}

export async function install_graphify(projectPath: string): Promise<string> {
  return invoke_command("install_graphify", present({ projectPath }));
}

export async function spawn_shell(paneId: string, cwd: string, shell?: string, size?: TerminalSize): Promise<null> {
  return invoke_command("spawn_shell", present({ paneId, cwd, shell, cols: size?.cols, rows: size?.rows }));
}

export async function run_command(
  paneId: string,
  command: string,
  cwd: string,
  size?: TerminalSize,
  env?: EnvVars,
): Promise<null> {
  return invoke_command(
    "run_command",
    present({ paneId, command, cwd, cols: size?.cols, rows: size?.rows, env }),
  );
}

export async function list_live_panes(): Promise<LivePane[]> {
  return invoke_command("list_live_panes");
}

export async function write_to_process(paneId: string, input: string): Promise<null> {
  return invoke_command("write_to_process", present({ paneId, input }));
}

export async function kill_process(paneId: string): Promise<null> {
  return invoke_command("kill_process", present({ paneId }));
}

// The page has taken `chars` output units of the process's output (terminal/outputUnits.ts).
export async function ack_terminal_output(paneId: string, processId: number, chars: number): Promise<null> {
  return invoke_command("ack_terminal_output", present({ paneId, processId, chars }));
}

export async function resize_terminal(paneId: string, cols: number, rows: number): Promise<null> {
  return invoke_command("resize_terminal", present({ paneId, cols, rows }));
}

export async function git_status(path: string): Promise<GitStatus> {
  return invoke_command("git_status", present({ path }));
}

export async function get_settings(): Promise<Record<string, unknown>> {
  return invoke_command("get_settings");
}

export async function update_settings(key: string, value: unknown): Promise<null> {
  return invoke_command("update_settings", present({ key, value }));
}

export async function cloud_sync_status(): Promise<SyncStatus> {
  return invoke_command("cloud_sync_status");
}

export async function cloud_sync_now(): Promise<SyncStatus> {
  return invoke_command("cloud_sync_now");
}

export async function cloud_sync_api_key_status(): Promise<ApiKeyStatus> {
  return invoke_command("cloud_sync_api_key_status");
}

export async function set_cloud_sync_api_key(apiKey: string): Promise<ApiKeyStatus> {
  return invoke_command("set_cloud_sync_api_key", present({ apiKey }));
}

export async function delete_cloud_sync_api_key(): Promise<ApiKeyStatus> {
  return invoke_command("delete_cloud_sync_api_key");
}

export async function list_memory_notes(projectPath: string, query: string): Promise<string[]> {
  return invoke_command("list_memory_notes", present({ projectPath, query }));
}

export async function read_memory_note(projectPath: string, title: string): Promise<string> {
  return invoke_command("read_memory_note", present({ projectPath, title }));
}

export async function write_memory_note(projectPath: string, title: string, content: string): Promise<string> {
  return invoke_command("write_memory_note", present({ projectPath, title, content }));
}

export async function export_review_report(projectPath: string, title: string, content: string): Promise<string> {
  return invoke_command("export_review_report", present({ projectPath, title, content }));
}

// Provider-account variables live in the OS credential store, one entry per account.
export async function set_provider_account_secrets(accountId: string, env: EnvVars): Promise<null> {
  return invoke_command("set_provider_account_secrets", present({ accountId, env }));
}

export async function get_provider_account_secrets(accountId: string): Promise<EnvVars | null> {
  return invoke_command("get_provider_account_secrets", present({ accountId }));
}

export async function delete_provider_account_secrets(accountId: string): Promise<null> {
  return invoke_command("delete_provider_account_secrets", present({ accountId }));
}
