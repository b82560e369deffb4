// The open workspace's panes: focus, maximize, layout, adding and removing them, their records and
// their kept output (held by the kept-output store, which removing a pane clears).
import { new_pane } from "./defaults";
import { omit } from "./records";
import type { TerminalOutputStore } from "./terminalOutput";
import type { TerminalLayout } from "./types";
import type { PaneActions, WorkspaceSlice } from "./workspaceActions";
import { patch_everywhere } from "./workspaceHistory";

const LAYOUT_CYCLE: TerminalLayout[] = ["auto", "two", "three", "four"];

function insert_at<T>(list: T[], index: number, item: T): T[] {
  return [...list.slice(0, index), item, ...list.slice(index)];
}

export function create_pane_slice(output: TerminalOutputStore): WorkspaceSlice<PaneActions> {
  return (set, get) => {
    // Inserts a copy of the reference pane `offset` places after it (capped at the end).
    const add_pane_near = (paneId: string, offset: 1 | 2) => {
      const { panes } = get();
      if (panes.length === 0) return;
      const i = panes.findIndex((p) => p.id === paneId);
      const ref = i >= 0 ? panes[i] : panes[0];
      const pane = new_pane({
        workspaceId: ref.workspaceId,
        tabId: ref.tabId,
        cwd: ref.cwd,
        shell: ref.shell,
        title: `Pane ${panes.length + 1}`,
      });
      set({ panes: insert_at(panes, Math.min(i + offset, panes.length), pane) });
    };

    return {
      setActivePane: (activePaneId) => set({ activePaneId }),
      setMaximizedPane: (maximizedPaneId) => set({ maximizedPaneId }),

      cycleTerminalLayout: () => {
        const i = LAYOUT_CYCLE.indexOf(get().terminalLayout);
        set({ terminalLayout: i < 0 ? "auto" : LAYOUT_CYCLE[(i + 1) % LAYOUT_CYCLE.length] });
      },

      addPaneAfter: (paneId) => add_pane_near(paneId, 1),
      addPaneBelow: (paneId) => add_pane_near(paneId, 2),

      createPane: (cwd, title) => {
        const pane = new_pane({ cwd, title });
        set({ panes: [...get().panes, pane], activePaneId: pane.id });
        return pane.id;
      },

      removePane: (paneId) => {
        const state = get();
        output.getState().dropTerminalOutput(paneId);
        set({
          panes: state.panes.filter((p) => p.id !== paneId),
          collapsedPaneIds: state.collapsedPaneIds.filter((id) => id !== paneId),
          activePaneId: state.activePaneId === paneId ? undefined : state.activePaneId,
          maximizedPaneId: state.maximizedPaneId === paneId ? undefined : state.maximizedPaneId,
          agents: state.agents.map((a) =>
            a.assignedTerminalPane === paneId
              ? { ...omit(a, "currentTask", "assignedTerminalPane"), status: "idle" as const }
              : a,
          ),
        });
      },

      assignPane: (paneId, patch) => set(patch_everywhere(get(), "panes", paneId, patch)),

      // Kept in a store of its own: output arrives every second and wakes no workspace listener.
      appendTerminalOutput: (paneId, text) => output.getState().appendTerminalOutput(paneId, text),
    };
  };
}
