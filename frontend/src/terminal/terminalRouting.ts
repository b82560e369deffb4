// The main window's routing of the back-end's terminal events, until stopped: to the store, the
// pane records, the agents and every pane's emulator. Events wait until the page's workspace is
// restored (settle), and then the panes that run on from before the page loaded are taken up.
import { sniff_session_id } from "../store/sessionId";
import { listen_event } from "../lib/bridge";
import { kill_process, list_live_panes } from "../lib/commands";
import { useWorkspaceStore } from "../store/workspaceStore";
import { paneEmulators } from "./paneEmulators";
import { reattach_live_panes } from "./paneReattach";
import { ptySizes } from "./ptySizes";
import { sessionBuffers, TerminalService } from "./terminalService";
import { create_terminal_event_router, type TerminalOutputPayload, type TerminalStatusPayload } from "./terminalEvents";

export interface TerminalRouting {
  stop(): void;
  // The boot read has ended, with the workspace restored or not: routing starts, after taking up
  // the live panes of a restored one.
  settle(restored: boolean): Promise<void>;
}

export function start_terminal_routing(): TerminalRouting {
  let routing = true;
  const unlisteners: Array<() => void> = [];
  const track = (unlisten: () => void) => {
    if (routing) unlisteners.push(unlisten);
    else unlisten();
  };
  // A subscription that cannot be made is ignored.
  const subscribe = <T,>(event: string, handler: (payload: T) => void): Promise<void> =>
    listen_event<T>(event, ({ payload }) => handler(payload)).then(track, () => {});
  const router = create_terminal_event_router({
    getState: () => useWorkspaceStore.getState(),
    killProcess: (paneId) => kill_process(paneId),
    sniffSessionId: sniff_session_id,
    shownInView: (paneId) => TerminalService.shownInView(paneId),
    acknowledge: (paneId, processId, chars) => TerminalService.acknowledge(paneId, processId, chars),
    holdUntilSettled: true,
    ptySize: (paneId, cols, rows) => ptySizes.set(paneId, { cols, rows }),
    toEmulator: paneEmulators.feed,
  });
  track(sessionBuffers.beforeLoad(router.flushPane));
  // The kept output is asked for once the events are heard: what it lacks comes as an event.
  const listening = Promise.all([
    subscribe<TerminalOutputPayload>("terminal-output", router.onOutput),
    subscribe<TerminalStatusPayload>("terminal-status", router.onStatus),
  ]);
  return {
    async settle(restored) {
      await listening;
      if (!routing) return;
      if (!restored) return router.settle(new Map());
      await reattach_live_panes({
        listLivePanes: list_live_panes,
        getState: () => useWorkspaceStore.getState(),
        killProcess: (paneId) => kill_process(paneId),
        ptySizes,
        settle: router.settle,
        ensureEmulator: (paneId) => {
          try {
            paneEmulators.ensure(paneId);
          } catch {
            // An emulator that cannot be made shows its error when a view asks for it.
          }
        },
      });
    },
    stop() {
      routing = false;
      router.dispose();
      for (const unlisten of unlisteners.splice(0)) {
        try {
          unlisten();
        } catch {
          // ignored
        }
      }
    },
  };
}
