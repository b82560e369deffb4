// One pane record shown as a live terminal: its emulator (the terminal service keeps one per pane,
// see paneEmulators.ts) attached while the view is mounted, the one-time start of the pane's
// process, paste and drops, size reports, the keyboard focus while the pane is the active one, and
// the control bar.
import type { FitAddon } from "@xterm/addon-fit";
import type { Terminal } from "@xterm/xterm";
import clsx from "clsx";
import { Columns2, Maximize2, Minimize2, Pencil, Rows2, SquareTerminal, X } from "lucide-react";
import { useEffect, useRef, useState, type DragEvent, type ReactNode, type SyntheticEvent } from "react";

import { is_inside_app } from "../lib/bridge";
import { read_clipboard_text } from "../lib/clipboard";
import { error_text } from "../lib/errors";
import { skillDragMimeType } from "../skills/skillPrompts";
import { useWorkspaceStore } from "../store/workspaceStore";
import type { Pane } from "../store/types";
import { DROP_LABELS, drop_kind, filePathDragMimeType, path_drop_text, plainTextMimeType, skill_drop_text, type DropKind } from "./paneDrops";
import { paneEmulators } from "./paneEmulators";
import { paneSizeCache, start_pane } from "./paneStart";
import { TerminalService } from "./terminalService";

export { WELCOME_LINE } from "./paneEmulators";
export const TERMINAL_SIZE_DOM_EVENT = "quillmoor-terminal-size";
export const REFIT_DELAY_MS = 80;
export const DROP_TYPE_DELAY_MS = 800;
export const RENDERER_FAILED_PREFIX = "Terminal renderer failed: ";

// The last component of a working directory; the whole text when it has none.
export function cwd_label(cwd: string): string {
  const parts = cwd.split(/[\\/]/).filter((part) => part !== "");
  return parts.length > 0 ? parts[parts.length - 1] : cwd;
}

// Fits the emulator to its container; false when the container has no size to fit to.
function fit_emulator(fit: FitAddon): boolean {
  const proposed = fit.proposeDimensions();
  if (!proposed || !Number.isFinite(proposed.cols) || !Number.isFinite(proposed.rows)) return false;
  fit.fit();
  return true;
}

// A view per pane id: another id unmounts this one and mounts a fresh view.
export function TerminalPaneView({ pane }: { pane: Pane }) {
  return <PaneView key={pane.id} pane={pane} />;
}

function PaneView({ pane }: { pane: Pane }) {
  const paneId = pane.id;
  const task = useWorkspaceStore((s) => (pane.taskId ? s.tasks.find((t) => t.id === pane.taskId) : undefined));
  const agent = useWorkspaceStore((s) => (pane.agentId ? s.agents.find((a) => a.id === pane.agentId) : undefined));
  const fontSize = useWorkspaceStore((s) => s.settings.terminalFontSize);
  const isActive = useWorkspaceStore((s) => s.activePaneId === paneId);
  const maximizedPaneId = useWorkspaceStore((s) => s.maximizedPaneId);
  const isMaximized = maximizedPaneId === paneId;
  const displayTitle = task?.title || pane.title;

  const [error, setError] = useState("");
  const [drag, setDrag] = useState<DropKind | null>(null);

  const containerRef = useRef<HTMLDivElement>(null);
  const termRef = useRef<Terminal | null>(null);
  const fitRef = useRef<FitAddon | null>(null);
  const startedRef = useRef(false);
  // The latest render's values, for handlers that run later.
  const latest = useRef({ pane, agent, displayTitle });
  latest.current = { pane, agent, displayTitle };

  useEffect(() => {
    const container = containerRef.current;
    if (!container) return;
    const cleanups: Array<() => void> = [];
    let frame = 0;
    let refitTimer: ReturnType<typeof setTimeout> | undefined;

    try {
      const { term, fit, attach } = paneEmulators.ensure(paneId);
      cleanups.push(attach(container, setError));
      termRef.current = term;
      fitRef.current = fit;

      const fitNow = () => {
        try {
          if (!fit_emulator(fit)) return;
          const { cols, rows } = term;
          paneSizeCache.set(paneId, { cols, rows });
          window.dispatchEvent(new CustomEvent(TERMINAL_SIZE_DOM_EVENT, { detail: { paneId, cols, rows } }));
          TerminalService.resize(paneId, cols, rows).catch(() => {});
        } catch (failure) {
          setError(error_text(failure));
        }
      };
      const scheduleFit = () => {
        cancelAnimationFrame(frame);
        frame = requestAnimationFrame(fitNow);
        clearTimeout(refitTimer);
        refitTimer = setTimeout(fitNow, REFIT_DELAY_MS);
      };
      scheduleFit();
      if (typeof ResizeObserver !== "undefined") {
        const observer = new ResizeObserver(scheduleFit);
        observer.observe(container);
        cleanups.push(() => observer.disconnect());
      }

      // Right click pastes through the emulator's own paste handling, which reaches the process
      // through its input.
      const onContextMenu = (event: MouseEvent) => {
        event.preventDefault();
        read_clipboard_text()
          .then((text) => {
            if (text) termRef.current?.paste(text);
          })
          .catch(() => {});
      };
      container.addEventListener("contextmenu", onContextMenu);
      cleanups.push(() => container.removeEventListener("contextmenu", onContextMenu));
    } catch (failure) {
      setError(error_text(failure));
    }

    return () => {
      for (const cleanup of cleanups) cleanup();
      cancelAnimationFrame(frame);
      clearTimeout(refitTimer);
      termRef.current = null;
      fitRef.current = null;
    };
  }, [paneId]);

  // The keyboard focus follows the active pane: a view that mounts takes it only for the active
  // pane, and a maximize or a restore leaves it there (not on the button that was pressed).
  useEffect(() => {
    if (isActive) termRef.current?.focus();
  }, [isActive, maximizedPaneId, paneId]);

  useEffect(() => {
    const term = termRef.current;
    const fit = fitRef.current;
    if (!term || !fit || term.options.fontSize === fontSize) return;
    term.options.fontSize = fontSize;
    const frame = requestAnimationFrame(() => {
      try {
        if (fit_emulator(fit)) TerminalService.resize(paneId, term.cols, term.rows).catch(() => {});
      } catch (failure) {
        setError(error_text(failure));
      }
    });
    return () => cancelAnimationFrame(frame);
  }, [fontSize, paneId]);

  useEffect(() => {
    if (pane.status !== "running" || !is_inside_app()) return;
    void TerminalService.getCwd(paneId).then((cwd) => {
      if (cwd && cwd !== latest.current.pane.cwd) useWorkspaceStore.getState().assignPane(paneId, { cwd });
    });
  }, [paneId, pane.status]);

  const currentPane = (): Pane => useWorkspaceStore.getState().panes.find((p) => p.id === paneId) ?? latest.current.pane;

  // Starts the pane's process; true when it started.
  const startPane = async (): Promise<boolean> => {
    startedRef.current = true;
    setError("");
    const state = useWorkspaceStore.getState();
    const record = currentPane();
    const bound = record.agentId ? state.agents.find((a) => a.id === record.agentId) : undefined;
    const result = await start_pane(record, bound, { state, terminal: TerminalService });
    if (!result.ok) setError(result.error);
    return result.ok;
  };

  useEffect(() => {
    if (pane.status === "idle" && !startedRef.current) void startPane();
    // Checked again whenever the status or the bound agent changes.
  }, [pane.status, agent]);

  // Types a dropped text: at once into a running process, else after starting it. A start that
  // failed has shown its error, and nothing is typed.
  const typeIntoPane = (text: string) => {
    setError("");
    const write = () => {
      TerminalService.write(paneId, text).catch((failure) => setError(error_text(failure)));
    };
    if (currentPane().status === "running") {
      write();
      return;
    }
    void startPane().then((started) => {
      if (started) setTimeout(write, DROP_TYPE_DELAY_MS);
    });
  };

  const dropSkill = (data: string) => {
    const drop = skill_drop_text(data, latest.current.agent?.cliType);
    if (!drop) return;
    useWorkspaceStore.getState().recordPrompt({ source: "skill", prompt: drop.prompt, target: latest.current.displayTitle });
    typeIntoPane(drop.text);
  };

  const dropPath = (pathData: string, plainText: string) => {
    const text = path_drop_text(pathData, plainText);
    if (text) typeIntoPane(text);
  };

  const onDragEnter = (event: DragEvent) => {
    const kind = drop_kind(event.dataTransfer?.types);
    if (!kind) return;
    event.preventDefault();
    setDrag(kind);
  };
  const onDragOver = (event: DragEvent) => {
    if (!drop_kind(event.dataTransfer?.types)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = "copy";
  };
  const onDragLeave = (event: DragEvent) => {
    const to = event.relatedTarget;
    if (to instanceof Node && event.currentTarget.contains(to)) return;
    setDrag(null);
  };
  const onDrop = (event: DragEvent) => {
    const kind = drop_kind(event.dataTransfer?.types);
    if (!kind) return;
    event.preventDefault();
    event.stopPropagation();
    setDrag(null);
    useWorkspaceStore.getState().setActivePane(paneId);
    const data = event.dataTransfer;
    if (kind === "skill") dropSkill(data.getData(skillDragMimeType));
    else dropPath(data.getData(filePathDragMimeType), data.getData(plainTextMimeType));
  };

  const activate = () => {
    useWorkspaceStore.getState().setActivePane(paneId);
    termRef.current?.focus();
  };

  const store = () => useWorkspaceStore.getState();
  const running = pane.status === "running";

  return (
    <div
      className={clsx("simple-terminal-pane h-full w-full", isActive && "active")}
      data-pane-id={paneId}
      onClick={activate}
      onDragEnter={onDragEnter}
      onDragOver={onDragOver}
      onDragLeave={onDragLeave}
      onDrop={onDrop}
    >
      <div className="terminal-panel">
        <div className="terminal-panel-body">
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
          {error && (
            <div role="alert" className="flex flex-1 items-center justify-center p-6 text-center font-mono text-[12px] text-danger">
              {`${RENDERER_FAILED_PREFIX}${error}`}
            </div>
          )}
          <div ref={containerRef} className={clsx("terminal-xterm", error && "hidden")} />
          {drag && !error && (
            <div className="terminal-drop-overlay">
              <div className="terminal-drop-outline" />
              <div className="terminal-drop-pill">
                <span className="terminal-drop-label">{DROP_LABELS[drag]}</span>
              </div>
            </div>
          )}
        </div>
      </div>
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
