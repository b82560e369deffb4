// A pane's control bar: its title and folder, whether it runs, and its split, maximize and close
// actions.
import clsx from "clsx";
import { Columns2, Maximize2, Minimize2, Pencil, Rows2, SquareTerminal, X } from "lucide-react";
import type { ReactNode, SyntheticEvent } from "react";

import { useWorkspaceStore } from "../store/workspaceStore";
import type { Pane } from "../store/types";
import { TerminalService } from "./terminalService";

// The last component of a working directory; the whole text when it has none.
function cwd_label(cwd: string): string {
  const parts = cwd.split(/[\\/]/).filter((part) => part !== "");
  return parts.length > 0 ? parts[parts.length - 1] : cwd;
}

interface PaneControlBarProps {
  pane: Pane;
  displayTitle: string;
  isActive: boolean;
  isMaximized: boolean;
}

export function PaneControlBar({ pane, displayTitle, isActive, isMaximized }: PaneControlBarProps) {
  const paneId = pane.id;
  const store = () => useWorkspaceStore.getState();
  const running = pane.status === "running";

  return (
    <div className={clsx("terminal-floating-controlbar", isActive && "terminal-floating-controlbar--active")}>
      <SquareTerminal size={14} strokeWidth={1.75} aria-hidden="true" className="shrink-0" />
      <span className="terminal-floating-title" title={displayTitle}>
        {displayTitle}
      </span>
      <button
        type="button"
        className="terminal-floating-action"
        aria-label="Rename terminal"
        title="Rename terminal"
        onClick={(event) => event.stopPropagation()}
      >
        <Pencil size={12} strokeWidth={1.75} aria-hidden="true" />
      </button>
      <span className="terminal-floating-sep" aria-hidden="true" />
      <span className="terminal-floating-subtle" title={pane.cwd}>
        {cwd_label(pane.cwd)}
      </span>
      {running && (
        <span className="terminal-floating-chip">
          <span aria-hidden="true" className="mr-1.5 h-1.5 w-1.5 shrink-0 rounded-full bg-success" />
          <span className="terminal-floating-chip-text">running</span>
        </span>
      )}
      <span className="terminal-floating-controlbar-divider" aria-hidden="true" />
      <PaneAction label="Split right" onPress={() => store().addPaneAfter(paneId)}>
        <Columns2 size={13} strokeWidth={1.75} aria-hidden="true" />
      </PaneAction>
      <PaneAction label="Split down" onPress={() => store().addPaneBelow(paneId)}>
        <Rows2 size={13} strokeWidth={1.75} aria-hidden="true" />
      </PaneAction>
      {isMaximized ? (
        <PaneAction label="Restore pane" onPress={() => store().setMaximizedPane(undefined)}>
          <Minimize2 size={13} strokeWidth={1.75} aria-hidden="true" />
        </PaneAction>
      ) : (
        <PaneAction
          label="Maximize pane"
          onPress={() => {
            // The pane shown alone is the one typed into.
            store().setActivePane(paneId);
            store().setMaximizedPane(paneId);
          }}
        >
          <Maximize2 size={13} strokeWidth={1.75} aria-hidden="true" />
        </PaneAction>
      )}
      <PaneAction
        label="Close terminal"
        className="terminal-floating-action-close"
        onPress={() => {
          store().removePane(paneId);
          TerminalService.destroy(paneId).catch(() => {});
        }}
      >
        <X size={13} strokeWidth={1.75} aria-hidden="true" />
      </PaneAction>
    </div>
  );
}

const stop = (event: SyntheticEvent) => event.stopPropagation();

function PaneAction({
  label,
  className,
  onPress,
  children,
}: {
  label: string;
  className?: string;
  onPress(): void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      className={clsx("terminal-floating-action", className)}
      aria-label={label}
      title={label}
      onPointerDown={stop}
      onMouseDown={(event) => {
        // A press leaves the keyboard focus where it was: Space or Enter would press it again.
        event.preventDefault();
        event.stopPropagation();
      }}
      onClick={(event) => {
        event.stopPropagation();
        onPress();
      }}
    >
      {children}
    </button>
  );
}
