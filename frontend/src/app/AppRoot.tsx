import { current_window_label, is_inside_app } from "../lib/bridge";
import { deferred } from "./deferred";

const OVERLAY_WINDOW_LABEL = "voice-overlay";

// Each window's page fetches only its own root's code: the overlay never evaluates the main
// application, and the main window fetches the other views when they are first shown.
const MainWindowRoot = deferred(() => import("./MainWindowApp").then((m) => m.MainWindowApp));
const OverlayRoot = deferred(() => import("../voice/VoiceOverlayView").then((m) => m.VoiceOverlayView));

function window_root() {
  return is_inside_app() && current_window_label() === OVERLAY_WINDOW_LABEL ? OverlayRoot : MainWindowRoot;
}

// Fetches this window's root code; the page entry waits for it, so that the first render
// replaces the boot placeholder with the window's real content.
export function preload_app_root(): Promise<void> {
  return window_root().preload();
}

export function AppRoot() {
  const Root = window_root();
  return <Root />;
}
