import clsx from "clsx";
import { Box, ChevronDown, GitCompare, LayoutGrid, Maximize2, Settings, Star, Terminal, type LucideIcon } from "lucide-react";
import { useEffect } from "react";

import { useWorkspaceStore } from "../store/workspaceStore";
import type { ViewId } from "../store/types";
import { TitleBarButton } from "./TitleBarButton";
import { useMenuOpen } from "../ui/useOutsidePress";
import { toggle_window_maximize } from "./windowActions";

interface NavigateEntry {
  label: string;
  hint?: string;
  icon: LucideIcon;
  active: boolean;
  disabled: boolean;
  run(): void;
}

export function NavigateMenu({ disabled }: { disabled: boolean }) {
  const view = useWorkspaceStore((s) => s.view);
  const hasProject = useWorkspaceStore((s) => s.project !== null);
  const setView = useWorkspaceStore((s) => s.setView);
  const { open, setOpen, rootRef } = useMenuOpen();

  useEffect(() => {
    if (disabled) setOpen(false);
  }, [disabled]);

  const go = (target: ViewId) => () => setView(target);
  const groups: NavigateEntry[][] = [
    [
      {
        label: "Terminal",
        hint: "⌘1",
        icon: Terminal,
        active: view === "workspace",
        disabled: !hasProject,
        run: go("workspace"),
      },
      { label: "Lissendre", hint: "⌘2", icon: LayoutGrid, active: view === "tasks", disabled: !hasProject, run: go("tasks") },
      { label: "Pellucine", hint: "⌘3", icon: Box, active: view === "memory", disabled: false, run: go("memory") },
      { label: "Review", icon: GitCompare, active: view === "review", disabled: !hasProject, run: go("review") },
      { label: "Quenmarch", icon: Star, active: false, disabled: false, run: go("settings") },
    ],
    [
      { label: "Settings", hint: "⌘,", icon: Settings, active: view === "settings", disabled: false, run: go("settings") },
      { label: "Toggle fullscreen", hint: "F11", icon: Maximize2, active: false, disabled: false, run: toggle_window_maximize },
    ],
  ];

  return (
    <div ref={rootRef} className="relative">
      <TitleBarButton
        aria-label="Navigation menu"
        title="Navigate"
        aria-expanded={open}
        aria-haspopup="menu"
        active={open}
        disabled={disabled}
        onClick={() => setOpen((was) => !was)}
      >
        <ChevronDown size={13} className={clsx("transition-transform", open && "rotate-180")} />
      </TitleBarButton>
      {open && !disabled && (
        <div
          role="menu"
          className="absolute right-0 top-full z-[1000] mt-3 w-[260px] max-w-[calc(100vw-2rem)] rounded-xl border border-border/60 bg-surface p-1.5 shadow-[0_16px_40px_-12px_rgba(0,0,0,0.7)]"
        >
          <div className="px-2 pb-1.5 pt-1 text-[10px] font-bold uppercase tracking-[0.14em] text-white/45">Navigate</div>
          {groups.map((entries, index) => (
            <div key={index}>
              {index > 0 && <div className="mx-1 my-1.5 h-px bg-white/[0.06]" />}
              {entries.map((entry) => (
                <NavigateMenuEntry
                  key={entry.label}
                  entry={entry}
                  onRun={() => {
                    entry.run();
                    setOpen(false);
                  }}
                />
              ))}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

function NavigateMenuEntry({ entry, onRun }: { entry: NavigateEntry; onRun(): void }) {
  const Icon = entry.icon;
  return (
    <button
      type="button"
      role="menuitem"
      disabled={entry.disabled}
      onClick={onRun}
      className={clsx(
        "flex w-full items-center gap-2.5 rounded-lg px-2 py-1.5 text-left text-[12.5px] transition-colors",
        "disabled:cursor-not-allowed disabled:opacity-40",
        entry.active ? "bg-white/[0.08] text-white" : "text-white/75 enabled:hover:bg-white/[0.05] enabled:hover:text-white",
      )}
    >
      <Icon size={14} className="shrink-0" />
      <span className="min-w-0 flex-1 truncate">{entry.label}</span>
      {entry.hint && (
        <span className="rounded border border-white/10 bg-black/30 px-1.5 py-px font-mono text-[10px] text-white/50">
          {entry.hint}
        </span>
      )}
    </button>
  );
}
