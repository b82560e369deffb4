// Removing a workspace from the sidebar ends the processes of its panes: no agent keeps working
// on the repository with no pane left to watch or stop it.
import { merge_live_workspace, useWorkspaceStore, type WorkspaceStore } from "../store/workspaceStore";
import { TerminalService } from "../terminal/terminalService";

export function remove_workspace_and_end_panes(
  projectId: string,
  store: WorkspaceStore = useWorkspaceStore,
  endPane: (paneId: string) => Promise<unknown> = (paneId) => TerminalService.destroy(paneId),
): void {
  const state = store.getState();
  const entry = merge_live_workspace(state).find((e) => e.project.id === projectId);
  const panes = entry?.panes ?? (state.project?.id === projectId ? state.panes : []);
  state.removeWorkspace(projectId);
  for (const pane of panes) endPane(pane.id).catch(() => {});
}
