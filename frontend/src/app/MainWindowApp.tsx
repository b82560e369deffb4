import { useEffect } from "react";

import { start_workspace_persistence } from "../store/persistence";
import { useWorkspaceStore } from "../store/workspaceStore";
import { measure_emulator } from "../terminal/emulatorBench";
import { pane_lines, pane_screen } from "../terminal/paneScreens";
import { start_terminal_routing } from "../terminal/terminalRouting";
import { sessionBuffers, TerminalService } from "../terminal/terminalService";
import { install_page_hooks } from "../testing/pageHooks";
import { AppFrame } from "./AppFrame";
import { install_before_close_hook } from "./closeWindow";
import { UiErrorBoundary } from "./UiErrorBoundary";
import { view_component } from "./views";

// Set when the window's code loads, before the first render, as the tests and benches expect.
install_page_hooks({
  terminal: { terminal: TerminalService, sessionBuffers, screen: pane_screen, lines: pane_lines },
  emulatorBench: measure_emulator,
});

export function MainWindowApp() {
  useEffect(() => {
    const routing = start_terminal_routing();
    const stopPersistence = start_workspace_persistence(undefined, { settle: routing.settle });
    install_before_close_hook();
    return () => {
      routing.stop();
      stopPersistence();
    };
  }, []);

  return (
    <UiErrorBoundary>
      <AppFrame>
        <CurrentView />
      </AppFrame>
    </UiErrorBoundary>
  );
}

function CurrentView() {
  const view = useWorkspaceStore((s) => s.view);
  const View = view_component(view);
  return View ? <View key={view} /> : null;
}
