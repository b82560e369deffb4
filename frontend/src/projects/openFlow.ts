// Opening a folder as a project: the back-end scans and scaffolds it, then, when the user asked for
// it, graphify is set up before the project is handed to the store.
import { install_graphify, open_workspace, type OpenWorkspaceResult } from "../lib/commands";

// Rejects with the failing step's error as it came; a graphify failure leaves the project out of
// the store although the back-end has already opened and scaffolded it.
export async function open_project_folder(
  path: string,
  autoInstallGraphify: () => boolean,
): Promise<OpenWorkspaceResult> {
  const opened = await open_workspace(path);
  if (autoInstallGraphify()) await install_graphify(opened.project.path);
  return opened;
}
