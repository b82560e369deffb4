// The "memory" view: the open project's memory notes, listed with a filter, opened into an editor
// and saved back. Only the answer to the latest list request is applied, so a slow answer to an
// older query never replaces a newer one; likewise only the latest open fills the editor, Save
// waits until it has, and a save's answer touches the editor only while its note is still open,
// so one note's text is never saved under another note's name.
import clsx from "clsx";
import { Brain, Plus, Save, Search } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";

import { list_memory_notes, read_memory_note, write_memory_note } from "../lib/commands";
import { error_text } from "../lib/errors";
import { useWorkspaceStore } from "../store/workspaceStore";
import { UiButton, UiEmptyState, UiPanel, UiPrimaryButton } from "../ui";

export const NEW_NOTE_TITLE = "new-note.md";
export const NEW_NOTE_TEXT = "# new-note\n\n";

export function MemoryView() {
  const project = useWorkspaceStore((s) => s.project);
  const [query, setQuery] = useState("");
  const [names, setNames] = useState<string[]>([]);
  const [title, setTitle] = useState("");
  const [text, setText] = useState("");
  const [status, setStatus] = useState("");
  const [failure, setFailure] = useState("");
  const [opening, setOpening] = useState(false);
  const latestList = useRef(0);
  const latestOpen = useRef(0);

  const projectId = project?.id;
  const projectPath = project?.path;

  const refresh = useCallback(async () => {
    if (projectPath === undefined) return;
    const request = ++latestList.current;
    try {
      const answer = await list_memory_notes(projectPath, query);
      if (request === latestList.current) setNames(answer);
    } catch {
      // the list stays as it was
    }
    // The id is part of the key: the same folder opened anew is listed anew.
  }, [projectId, projectPath, query]);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  if (!project) {
    return (
      <div className="flex h-full w-full items-center justify-center bg-background p-8">
        <UiEmptyState title="No project open" body="Open a project before creating project memory." />
      </div>
    );
  }

  const open = async (name: string) => {
    const request = ++latestOpen.current;
    setTitle(name);
    setText("");
    setStatus("");
    setFailure("");
    setOpening(true);
    try {
      const note = await read_memory_note(project.path, name);
      if (request !== latestOpen.current) return;
      setText(note);
    } catch (error) {
      if (request !== latestOpen.current) return;
      // An empty title keeps Save from writing over the note that could not be read.
      setTitle("");
      setFailure(`Could not open ${name}: ${error_text(error)}`);
    }
    setOpening(false);
  };

  const startNew = () => {
    latestOpen.current++;
    setOpening(false);
    setTitle(NEW_NOTE_TITLE);
    setText(NEW_NOTE_TEXT);
    setStatus("");
    setFailure("");
  };

  // An answer that comes after another note was opened (or a new one started) is for a note no
  // longer on screen: it renames nothing and says nothing of the open note, so the next Save
  // still writes the open note under its own name. The list is read again, as the file is there.
  const save = async () => {
    if (!title.trim() || opening) return;
    const note = latestOpen.current;
    const saved = title;
    try {
      const name = await write_memory_note(project.path, saved, text);
      void refresh();
      if (note !== latestOpen.current) return;
      setTitle((current) => (current === saved ? name : current));
      setStatus(`Saved ${name}`);
      setFailure("");
    } catch (error) {
      // A failure is told even after a switch: it names its note, and that text is not saved.
      if (note === latestOpen.current) setStatus("");
      setFailure(`Could not save ${saved}: ${error_text(error)}`);
    }
  };

  return (
    <div className="flex h-full w-full gap-4 overflow-hidden bg-background p-4 text-zinc-100">
      <UiPanel className="flex w-[320px] shrink-0 flex-col p-3">
        <h2 className="flex items-center gap-2 text-sm font-semibold">
          <Brain size={16} aria-hidden="true" />
          Project memory
        </h2>
        <label className="mt-3 flex items-center gap-2 rounded-md border border-line bg-background px-2 py-1.5">
          <Search size={14} aria-hidden="true" className="shrink-0 text-zinc-500" />
          <input
            aria-label="Search memory"
            placeholder="Search memory"
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            className="min-w-0 flex-1 bg-transparent text-sm outline-none placeholder:text-zinc-500"
          />
        </label>
        <div className="thin-scrollbar mt-3 max-h-[10rem] overflow-y-auto" role="list" aria-label="Memory notes">
          {names.length === 0 ? (
            <p className="px-1 py-2 text-sm text-zinc-500">No notes found.</p>
          ) : (
            names.map((name) => (
              <button
                key={name}
                type="button"
                role="listitem"
                aria-current={name === title ? "true" : undefined}
                onClick={() => void open(name)}
                className={clsx(
                  "block w-full truncate rounded px-2 py-1.5 text-left text-sm transition-colors",
                  name === title ? "bg-accent/20 text-white" : "text-zinc-300 hover:bg-panel2",
                )}
              >
                {name}
              </button>
            ))
          )}
        </div>
      </UiPanel>

      <UiPanel className="flex min-w-0 flex-1 flex-col p-3">
        <div className="flex items-center gap-2">
          <input
            aria-label="Note title"
            placeholder="note-title.md"
            value={title}
            onChange={(e) => setTitle(e.target.value)}
            className="min-w-0 flex-1 rounded-md border border-line bg-background px-3 py-2 text-sm outline-none focus:border-accent"
          />
          <UiButton type="button" onClick={startNew}>
            <Plus size={14} aria-hidden="true" />
            New
          </UiButton>
          <UiPrimaryButton type="button" disabled={!title.trim() || opening} onClick={() => void save()}>
            <Save size={14} aria-hidden="true" />
            Save
          </UiPrimaryButton>
        </div>
        {status && (
          <p role="status" className="mt-2 text-sm text-emerald-400">
            {status}
          </p>
        )}
        {failure && (
          <p role="alert" className="mt-2 text-sm text-danger">
            {failure}
          </p>
        )}
        <textarea
          aria-label="Note text"
          placeholder="# project-overview.md"
          value={text}
          onChange={(e) => setText(e.target.value)}
          spellCheck={false}
          className="mt-3 min-h-0 flex-1 resize-none rounded-md border border-line bg-background p-3 font-mono text-sm outline-none focus:border-accent"
        />
      </UiPanel>
    </div>
  );
}
