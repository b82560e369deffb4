import { useEffect } from "react";

import { sniff_session_id } from "../agents/sessionId";
import { listen_event } from "../lib/bridge";
import { kill_process } from "../lib/commands";
import { startWorkspacePersistence, workspaceBootSettled } from "../store/persistence";
import { useWorkspaceStore } from "../store/workspaceStore";
import { sessionBuffers, TerminalService } from "../terminal/terminalService";
import { pageWriteTurns } from "../terminal/writeTurns";
import { AppFrame } from "./AppFrame";
import { install_before_close_hook } from "./closeWindow";
import {
  createTerminalEventRouter,
  type TerminalOutputPayload,
  type TerminalStatusPayload,
} from "./terminalEvents";
import { UiErrorBoundary } from "./UiErrorBoundary";
import { view_component } from "./views";

// Subscribes to a back-end event; a subscription that cannot be made is ignored.
function subscribe<T>(event: string, handler: (payload: T) => void, track: (unlisten: () => void) => void): void {
  listen_event<T>(event, ({ payload }) => handler(payload)).then(track, () => {});
}

export function MainWindowApp() {
  useEffect(() => {
    let mounted = true;
    const unlisteners: Array<() => void> = [];
    const track = (unlisten: () => void) => {
      if (mounted) unlisteners.push(unlisten);
      else unlisten();
    };
    const router = createTerminalEventRouter({
      getState: () => useWorkspaceStore.getState(),
      killProcess: (paneId) => kill_process(paneId),
      sniffSessionId: sniff_session_id,
      shownInView: (paneId) => TerminalService.shownInView(paneId),
      acknowledge: (paneId, processId, chars) => TerminalService.acknowledge(paneId, processId, chars),
      storeSettled: workspaceBootSettled,
      typedLately: (paneId) => pageWriteTurns.typedLately(paneId),
    });
    track(sessionBuffers.beforeLoad(router.flushPane));
    subscribe<TerminalOutputPayload>("terminal-output", router.onOutput, track);
    subscribe<TerminalStatusPayload>("terminal-status", router.onStatus, track);
    const stopPersistence = startWorkspacePersistence();
    install_before_close_hook();
    return () => {
      mounted = false;
      router.dispose();
      for (const unlisten of unlisteners.splice(0)) {
        try {
          unlisten();
        } catch {
          // ignored
        }
      }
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
