// The prompts given, kept per workspace, and the tasks they became.
import { new_id, now_text } from "./defaults";
import { merge_patch } from "./records";
import type { PromptHistoryEntry } from "./types";
import type { TaskActions, WorkspaceSlice } from "./workspaceActions";
import { map_entries_of } from "./workspaceHistory";

export const create_task_slice: WorkspaceSlice<TaskActions> = (set, get) => ({
  recordPrompt: ({ projectId, source, prompt, target }) => {
    const state = get();
    const owner = projectId ?? state.project?.id ?? "";
    const text = prompt.trim();
    if (!owner || !text) return;
    const entry: PromptHistoryEntry = { id: new_id(), projectId: owner, source, prompt: text, target, createdAt: now_text() };
    const promptHistory = [entry, ...state.promptHistory];
    set({
      promptHistory,
      workspaceHistory: map_entries_of(state.workspaceHistory, owner, (e) => ({ ...e, promptHistory })),
    });
  },

  updateTask: (taskId, patch) =>
    set({
      tasks: get().tasks.map((t) => (t.id === taskId ? { ...merge_patch(t, patch), updatedAt: now_text() } : t)),
    }),
});
