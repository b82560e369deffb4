import { flush_workspace_save } from "../store/persistence";
import { run_window_action } from "./windowActions";

const CLOSE_SAVE_WAIT_MS = 2000;

// Lets a pending workspace save finish, waiting at most 2 s.
async function flush_before_close(): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const cap = new Promise<void>((resolve) => {
    timer = setTimeout(resolve, CLOSE_SAVE_WAIT_MS);
  });
  try {
    await Promise.race([flush_workspace_save().catch(() => undefined), cap]);
  } finally {
    clearTimeout(timer);
  }
}

export async function close_main_window(): Promise<void> {
  await flush_before_close();
  run_window_action("close");
}

// A close from the window manager reaches the shell first; it calls this before it quits.
export function install_before_close_hook(): void {
  window.__QUILLMOOR_BEFORE_CLOSE__ = flush_before_close;
}
