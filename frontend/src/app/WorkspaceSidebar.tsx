import clsx from "clsx";
import { MoreHorizontal, Plus } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from "react";

import { useWorkspaceStore } from "../store/workspaceStore";
import type { WorkspaceHistoryEntry } from "../store/types";
import { BRAND_SYMBOL_SRC } from "./brand";
import { remove_workspace_and_end_panes } from "./removeWorkspace";
import { history_entry_subtitle, rename_commit_name } from "./sidebarRules";
import { UiIconButton } from "../ui";
import { useOutsidePress } from "../ui/useOutsidePress";

export function WorkspaceSidebar() {
  const history = useWorkspaceStore((s) => s.workspaceHistory);
  const openProjectId = useWorkspaceStore((s) => s.project?.id);
  const view = useWorkspaceStore((s) => s.view);
  const setView = useWorkspaceStore((s) => s.setView);
  const [menuFor, setMenuFor] = useState<string | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);

  return (
    <aside className="flex w-64 shrink-0 flex-col border-r border-white/[0.06] bg-[#0a0a0b]">
      <div className="flex h-10 shrink-0 items-center justify-between px-3">
        <span className="text-[10px] font-bold uppercase tracking-[0.14em] text-white/45">Workspaces</span>
        <UiIconButton tone="chrome" label="New workspace" onClick={() => setView("open")}>
          <Plus size={14} />
        </UiIconButton>
      </div>
      <div className="thin-scrollbar min-h-0 flex-1 overflow-y-auto px-2 pb-2">
        {history.length === 0 ? (
          <div className="px-2 py-3 text-[12px] text-white/40">No workspaces open</div>
        ) : (
          <div className="flex flex-col gap-1">
            {history.map((entry) => (
              <WorkspaceEntry
                key={entry.project.id}
                entry={entry}
                active={entry.project.id === openProjectId && view !== "welcome"}
                menuOpen={menuFor === entry.project.id}
                onToggleMenu={() => setMenuFor((was) => (was === entry.project.id ? null : entry.project.id))}
                onCloseMenu={() => setMenuFor((was) => (was === entry.project.id ? null : was))}
                renaming={renaming === entry.project.id}
                onStartRename={() => setRenaming(entry.project.id)}
                onEndRename={() => setRenaming((was) => (was === entry.project.id ? null : was))}
              />
            ))}
          </div>
        )}
      </div>
    </aside>
  );
}

interface WorkspaceEntryProps {
  entry: WorkspaceHistoryEntry;
  active: boolean;
  menuOpen: boolean;
  onToggleMenu(): void;
  onCloseMenu(): void;
  renaming: boolean;
  onStartRename(): void;
  onEndRename(): void;
}

function WorkspaceEntry({
  entry,
  active,
  menuOpen,
  onToggleMenu,
  onCloseMenu,
  renaming,
  onStartRename,
  onEndRename,
}: WorkspaceEntryProps) {
  const switchWorkspace = useWorkspaceStore((s) => s.switchWorkspace);
  const renameWorkspace = useWorkspaceStore((s) => s.renameWorkspace);
  const menuRef = useRef<HTMLDivElement>(null);
  useOutsidePress(menuOpen, menuRef, onCloseMenu);
  const { id, name } = entry.project;

  const body = (
    <>
      {active && (
        <span className="absolute inset-y-1.5 left-0 w-0.5 rounded-full bg-gradient-to-b from-[#38bdf8] via-[#818cf8] to-[#a78bfa]" />
      )}
      <span className="flex h-7 w-7 shrink-0 items-center justify-center rounded-md border border-white/[0.06] bg-white/[0.03]">
        <img src={BRAND_SYMBOL_SRC} alt="" draggable={false} className="h-4 w-4" />
      </span>
      <span className="flex min-w-0 flex-1 flex-col">
        {renaming ? (
          <RenameField currentName={name} onCommit={(next) => renameWorkspace(id, next)} onDone={onEndRename} />
        ) : (
          <span className="truncate text-[12px] font-semibold text-white/90">{name}</span>
        )}
        <span className="truncate text-[10px] text-white/40">{history_entry_subtitle(entry)}</span>
      </span>
    </>
  );
  const entryClass = clsx(
    "relative flex w-full items-center gap-2.5 rounded-lg border py-2 pl-2.5 pr-9 text-left transition-colors",
    active
      ? "border-white/[0.10] bg-white/[0.06]"
      : "border-transparent hover:border-white/[0.05] hover:bg-white/[0.03]",
  );

  return (
    <div className="group relative">
      {renaming ? (
        <div className={entryClass} onClick={() => switchWorkspace(id)}>
          {body}
        </div>
      ) : (
        <button type="button" className={entryClass} onClick={() => switchWorkspace(id)}>
          {body}
        </button>
      )}
      <div ref={menuRef}>
      <UiIconButton
        tone="chrome"
        label="Workspace menu"
        aria-expanded={menuOpen}
        onClick={(event) => {
          event.stopPropagation();
          onToggleMenu();
        }}
        className={clsx(
          "absolute right-1.5 top-1/2 -translate-y-1/2 focus-visible:opacity-100",
          active || menuOpen ? "opacity-100" : "opacity-0 group-hover:opacity-100",
        )}
      >
        <MoreHorizontal size={14} />
      </UiIconButton>
      {menuOpen && (
        <div
          role="menu"
          className="absolute right-1.5 top-full z-50 mt-1 w-44 rounded-lg border border-white/[0.08] bg-[#141416]/95 p-1 shadow-[0_16px_40px_-12px_rgba(0,0,0,0.7)] backdrop-blur-md"
        >
          <EntryMenuItem
            label="Open workspace"
            onClick={() => {
              onCloseMenu();
              switchWorkspace(id);
            }}
          />
          <EntryMenuItem
            label="Rename"
            onClick={() => {
              onCloseMenu();
              onStartRename();
            }}
          />
          <EntryMenuItem
            label="Remove"
            danger
            onClick={() => {
              onCloseMenu();
              remove_workspace_and_end_panes(id);
            }}
          />
        </div>
      )}
      </div>
    </div>
  );
}

function EntryMenuItem({ label, danger = false, onClick }: { label: string; danger?: boolean; onClick(): void }) {
  return (
    <button
      type="button"
      role="menuitem"
      onClick={onClick}
      className={clsx(
        "flex w-full items-center rounded-md px-2.5 py-1.5 text-left text-[12px] transition-colors",
        danger ? "text-rose-300 hover:bg-rose-500/10" : "text-white/80 hover:bg-white/[0.06] hover:text-white",
      )}
    >
      {label}
    </button>
  );
}

// The text field of rename mode. Enter or leaving the field commits once; Escape ends without renaming.
function RenameField({
  currentName,
  onCommit,
  onDone,
}: {
  currentName: string;
  onCommit(name: string): void;
  onDone(): void;
}) {
  const [draft, setDraft] = useState(currentName);
  const finished = useRef(false);
  const inputRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    inputRef.current?.focus();
    inputRef.current?.select();
  }, []);

  const finish = useCallback(
    (commit: boolean) => {
      if (finished.current) return;
      finished.current = true;
      const name = commit ? rename_commit_name(currentName, draft) : null;
      if (name !== null) onCommit(name);
      onDone();
    },
    [currentName, draft, onCommit, onDone],
  );

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") {
      event.preventDefault();
      finish(true);
    } else if (event.key === "Escape") {
      event.preventDefault();
      finish(false);
    }
  };

  return (
    <input
      ref={inputRef}
      aria-label="Workspace name"
      value={draft}
      onChange={(event) => setDraft(event.target.value)}
      onKeyDown={onKeyDown}
      onBlur={() => finish(true)}
      onClick={(event) => event.stopPropagation()}
      className="w-full rounded border border-white/15 bg-black/40 px-1.5 py-0.5 text-[12px] font-semibold text-white outline-none focus:border-white/30"
    />
  );
}
