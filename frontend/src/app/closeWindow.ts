import { flushWorkspaceSave } from "../store/persistence";
import { run_window_action } from "./windowActions";

export const CLOSE_SAVE_WAIT_MS = 2000;

// Closing from the title bar first lets a pending workspace save finish, waiting at most 2 s.
export async function close_main_window(): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const cap = new Promise<void>((resolve) => {
    timer = setTimeout(resolve, CLOSE_SAVE_WAIT_MS);
  });
  try {
    await Promise.race([flushWorkspaceSave().catch(() => undefined), cap]);
  } finally {
    clearTimeout(timer);
  }
  run_window_action("close");
}
