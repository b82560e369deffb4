// The git status shown, with the project it was read for.
import type { GitActions, WorkspaceSlice } from "./workspaceActions";

export const create_git_slice: WorkspaceSlice<GitActions> = (set) => ({
  setGit: (git, projectId) => set({ git, gitProjectId: projectId }),
});
