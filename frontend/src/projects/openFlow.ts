// Opening a folder as a project: the back-end scans and scaffolds it, then, when the user asked for
// it, graphify is set up before the project is handed to the store.
import { graphify_result } from "../lib/graphifyResult";
import { install_graphify, open_workspace, type OpenWorkspaceResult } from "../lib/commands";
import { useGraphifyWarning } from "./graphifyWarning";

// Rejects with the failing step's error as it came; a graphify failure leaves the project out of
// the store although the back-end has already opened and scaffolded it. A set-up whose tool did
// not run opens the project and leaves its warning for the frame to show.
export async function open_project_folder(
  path: string,
  autoInstallGraphify: () => boolean,
): Promise<OpenWorkspaceResult> {
  useGraphifyWarning.getState().dismiss();
  const opened = await open_workspace(path);
  if (autoInstallGraphify()) {
    const result = graphify_result(await install_graphify(opened.project.path), "");
    if (result.tone === "warning") useGraphifyWarning.getState().show(result.text);
  }
  return opened;
}
