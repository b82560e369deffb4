// What the open of a project tells about the project-local MCP server's package install: while
// the first open on this machine waits for npm the open view says so, and when the install
// failed the layout view warns with the first lines of its report (agents then start without
// that server). Kept for this run only, by project path.
import { create } from "zustand";

import { listen_event } from "../lib/bridge";
import { omit } from "./records";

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

// npm's lines that say nothing of why: where it ran, the failed command, log hints, stacks and
// node-gyp's own progress.
const BOILERPLATE: readonly RegExp[] = [
  /^(stdout|stderr):$/,
  /^npm (error|ERR!)\s*$/,
  /^npm (error|ERR!) (code|path|command|errno|syscall|signal|cwd)\b/,
  /^npm (error|ERR!) (A complete log of this run|Log files were not written|You can rerun)/,
  /\bgyp (info|verb|sill|http GET)\b/,
  /\bgyp ERR! (System|command|cwd|node -v|node-gyp -v|not ok)\b/,
  /\bERR! stack\s+at\s/,
  /^\s+at\s/,
];
// Lines that name a failure: an error, an HTTP status, an errno code.
const TELLING = /ERR!|\berror\b|\b[45]\d\d\b|\bE[A-Z]{3,}\b|\bfailed\b|not found|timed out|did not finish/i;

// The report's headline and then the lines that say why it failed (npm's boilerplate left out),
// at most `count` lines in all; without such lines, the first lines that are not boilerplate.
export function mcp_failure_lines(report: string, count = WARNING_LINES): string {
  const lines = report.split(/\r?\n/).filter((line) => line.trim() !== "");
  if (lines.length === 0) return "";
  const [headline, ...rest] = lines;
  const meaningful = rest.filter((line) => !BOILERPLATE.some((pattern) => pattern.test(line)));
  const telling = meaningful.filter((line) => TELLING.test(line));
  return [headline, ...(telling.length > 0 ? telling : meaningful)].slice(0, count).join("\n");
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
