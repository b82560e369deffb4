import { current_window_label, is_inside_app } from "../lib/bridge";
import { MainWindowApp } from "./MainWindowApp";
import { OVERLAY_VIEW } from "./views";

export const OVERLAY_WINDOW_LABEL = "voice-overlay";

export function AppRoot() {
  if (is_inside_app() && current_window_label() === OVERLAY_WINDOW_LABEL) {
    const Overlay = OVERLAY_VIEW;
    return Overlay ? <Overlay /> : null;
  }
  return <MainWindowApp />;
}
