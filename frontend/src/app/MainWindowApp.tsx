import { useEffect } from "react";

import { start_workspace_persistence } from "../store/persistence";
import { useWorkspaceStore } from "../store/workspaceStore";
import { AppFrame } from "./AppFrame";
import { install_before_close_hook } from "./closeWindow";
import { start_terminal_routing } from "../terminal/terminalRouting";
import { UiErrorBoundary } from "./UiErrorBoundary";
import { view_component } from "./views";

export function MainWindowApp() {
  useEffect(() => {
    const stopRouting = start_terminal_routing();
    const stopPersistence = start_workspace_persistence();
    install_before_close_hook();
    return () => {
      stopRouting();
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
