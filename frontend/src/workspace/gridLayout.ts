// Which panes the grid shows and how many columns and rows it gives them.
import type { Pane } from "../store/types";

interface PaneGridLayout {
  visible: Pane[];
  columns: number;
  rows: number;
}

// A maximized pane stands alone in one column (and a maximized id that names no pane shows
// nothing); otherwise every pane in store order, two to a row at most.
export function pane_grid_layout(panes: Pane[], maximizedPaneId: string | undefined): PaneGridLayout {
  const maximized = maximizedPaneId !== undefined && maximizedPaneId !== "";
  const visible = maximized ? panes.filter((p) => p.id === maximizedPaneId).slice(0, 1) : panes;
  const columns = maximized ? 1 : Math.min(visible.length, 2);
  const rows = columns > 0 ? Math.ceil(visible.length / columns) : 0;
  return { visible, columns, rows };
}

export function new_pane_title(paneCount: number): string {
  return `Pane ${paneCount + 1}`;
}
