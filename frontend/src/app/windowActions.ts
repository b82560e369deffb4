import { bridge, is_inside_app } from "../lib/bridge";

export type WindowAction = "minimize" | "toggleMaximize" | "close";

// Runs a window operation of the current window; outside the program it does nothing and errors
// are ignored (nobody waits for the result).
export function run_window_action(action: WindowAction): void {
  if (!is_inside_app()) return;
  try {
    const result = bridge()?.window?.[action]?.();
    if (result && typeof (result as Promise<void>).catch === "function") {
      (result as Promise<void>).catch(() => {});
    }
  } catch {
    // ignored
  }
}

export function toggle_window_maximize(): void {
  run_window_action("toggleMaximize");
}
