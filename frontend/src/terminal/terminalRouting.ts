// The main window's routing of the back-end's terminal events, for as long as the answer is not
// called: to the store, the pane records, the agents and every pane's emulator.
import { sniff_session_id } from "../agents/sessionId";
import { listen_event } from "../lib/bridge";
import { kill_process } from "../lib/commands";
import { workspace_boot_settled } from "../store/persistence";
import { useWorkspaceStore } from "../store/workspaceStore";
import { paneEmulators } from "./paneEmulators";
import { sessionBuffers, TerminalService } from "./terminalService";
import { create_terminal_event_router, type TerminalOutputPayload, type TerminalStatusPayload } from "./terminalEvents";

export function start_terminal_routing(): () => void {
  let routing = true;
  const unlisteners: Array<() => void> = [];
  const track = (unlisten: () => void) => {
    if (routing) unlisteners.push(unlisten);
    else unlisten();
  };
  // A subscription that cannot be made is ignored.
  const subscribe = <T,>(event: string, handler: (payload: T) => void) => {
    listen_event<T>(event, ({ payload }) => handler(payload)).then(track, () => {});
  };
  const router = create_terminal_event_router({
    getState: () => useWorkspaceStore.getState(),
    killProcess: (paneId) => kill_process(paneId),
    sniffSessionId: sniff_session_id,
    shownInView: (paneId) => TerminalService.shownInView(paneId),
    acknowledge: (paneId, processId, chars) => TerminalService.acknowledge(paneId, processId, chars),
    storeSettled: workspace_boot_settled,
    toEmulator: paneEmulators.feed,
  });
  track(sessionBuffers.beforeLoad(router.flushPane));
  subscribe<TerminalOutputPayload>("terminal-output", router.onOutput);
  subscribe<TerminalStatusPayload>("terminal-status", router.onStatus);
  return () => {
    routing = false;
    router.dispose();
    for (const unlisten of unlisteners.splice(0)) {
      try {
        unlisten();
      } catch {
        // ignored
      }
    }
  };
}
