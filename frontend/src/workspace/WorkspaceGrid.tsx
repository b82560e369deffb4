// The pane grid: every pane (or the maximized one) as a live terminal, in equal cells without gaps.
import { Plus } from "lucide-react";

import { useWorkspaceStore } from "../store/workspaceStore";
import { TerminalPaneView } from "../terminal/TerminalPane";
import { UiButton } from "../ui";
import { new_pane_title, pane_grid_layout } from "./gridLayout";

export function WorkspaceGrid() {
  const panes = useWorkspaceStore((s) => s.panes);
  const maximizedPaneId = useWorkspaceStore((s) => s.maximizedPaneId);
  const project = useWorkspaceStore((s) => s.project);
  const createPane = useWorkspaceStore((s) => s.createPane);

  if (panes.length === 0) {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-3 p-8 text-center">
        <h2 className="m-0 text-[15px] font-semibold text-zinc-100">No terminal panes</h2>
        <p className="m-0 max-w-md text-[13px] text-zinc-400">
          Open a project to create terminal panes, or hit ⌘N to spawn one in the current workspace.
        </p>
        <UiButton
          type="button"
          disabled={!project}
          onClick={() => project && createPane(project.path, new_pane_title(panes.length))}
        >
          <Plus size={14} aria-hidden="true" />
          New terminal
        </UiButton>
      </div>
    );
  }

  const { visible, columns, rows } = pane_grid_layout(panes, maximizedPaneId);
  return (
    <div
      data-testid="pane-grid"
      className="grid h-full w-full gap-0"
      style={{
        gridTemplateColumns: `repeat(${Math.max(columns, 1)}, minmax(0, 1fr))`,
        gridTemplateRows: `repeat(${Math.max(rows, 1)}, minmax(0, 1fr))`,
      }}
    >
      {visible.map((pane) => (
        <TerminalPaneView key={pane.id} pane={pane} />
      ))}
    </div>
  );
}
