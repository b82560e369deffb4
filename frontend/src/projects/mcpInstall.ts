// What the open of a project tells about the project-local MCP server's package install: while
// the first open on this machine waits for npm the open view says so, and when the install
// failed the layout view warns with the first lines of its report (agents then start without
// that server). Kept for this run only, by project path.
import { create } from "zustand";

import { listen_event } from "../lib/bridge";
import { omit } from "../store/records";

const MCP_INSTALL_EVENT = "mcp-server-install";
export const MCP_SETUP_TEXT = "Setting up the project's MCP server (first open only)…";
export const MCP_FAILED_TEXT = "The project's MCP server could not be set up. Agents start without it.";
const WARNING_LINES = 6;

interface McpInstallPayload {
  projectPath: string;
  status: "installing" | "failed" | string;
  message: string | null;
}

interface McpInstallState {
  installing: Record<string, boolean>;
  failures: Record<string, string>;
}

export const useMcpInstall = create<McpInstallState>(() => ({ installing: {}, failures: {} }));

export function apply_mcp_install_event(payload: McpInstallPayload): void {
  if (!payload || typeof payload.projectPath !== "string") return;
  const path = payload.projectPath;
  useMcpInstall.setState((s) => {
    if (payload.status === "installing") return { installing: { ...s.installing, [path]: true } };
    if (payload.status === "failed") {
      return {
        installing: omit(s.installing, path),
        failures: { ...s.failures, [path]: typeof payload.message === "string" ? payload.message : "" },
      };
    }
    return s;
  });
}

// An open of `path` begins (an earlier failure no longer holds) or has ended.
export function mcp_open_started(path: string): void {
  useMcpInstall.setState((s) => ({ failures: omit(s.failures, path) }));
}
export function mcp_open_ended(path: string): void {
  useMcpInstall.setState((s) => ({ installing: omit(s.installing, path) }));
}

// The report's first lines, without blank ones.
export function mcp_failure_lines(report: string, count = WARNING_LINES): string {
  return report
    .split(/\r?\n/)
    .filter((line) => line.trim() !== "")
    .slice(0, count)
    .join("\n");
}

let listening: Promise<unknown> | undefined;

// Subscribes once; a subscription that failed is tried again at the next open.
export function listen_mcp_install(listen: typeof listen_event = listen_event): Promise<unknown> {
  if (!listening) {
    listening = listen<McpInstallPayload>(MCP_INSTALL_EVENT, ({ payload }) => apply_mcp_install_event(payload)).catch(
      () => {
        listening = undefined;
      },
    );
  }
  return listening;
}
