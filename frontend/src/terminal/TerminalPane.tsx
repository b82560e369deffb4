// One pane record shown as a live terminal: the emulator, the one-time start of the pane's process,
// input, paste and drops, size reports, the kept output replayed on mount (and when the page draws
// again after output it did not draw), and the control bar.
import { FitAddon } from "@xterm/addon-fit";
import type { Terminal } from "@xterm/xterm";
import clsx from "clsx";
import { Columns2, Maximize2, Minimize2, Pencil, Rows2, SquareTerminal, X } from "lucide-react";
import { useEffect, useRef, useState, type DragEvent, type ReactNode, type SyntheticEvent } from "react";

import { terminal_status_line } from "../app/terminalEvents";
import { is_inside_app } from "../lib/bridge";
import { read_clipboard_text } from "../lib/clipboard";
import { error_text } from "../lib/errors";
import { skillDragMimeType } from "../skills/skillPrompts";
import { useWorkspaceStore } from "../store/workspaceStore";
import type { Pane } from "../store/types";
import { DROP_LABELS, drop_kind, filePathDragMimeType, path_drop_text, plainTextMimeType, skill_drop_text, type DropKind } from "./paneDrops";
import { create_emulator } from "./emulator";
import "./emulatorBench";
import { create_pane_output_writer, OUTPUT_SLICE_CHARS, type PaneOutputWriter } from "./paneOutput";
import { on_page_drawn_change } from "./pageDrawn";
import { is_copy_keys } from "./paneKeys";
import { hold_query_answers } from "./queryAnswers";
import { register_emulator } from "./paneScreens";
import { paneSizeCache, start_pane } from "./paneStart";
import { sessionBuffers, TerminalService } from "./terminalService";
import { pageWriteTurns } from "./writeTurns";

export const TERMINAL_SIZE_DOM_EVENT = "quillmoor-terminal-size";
export const REFIT_DELAY_MS = 80;
export const DROP_TYPE_DELAY_MS = 800;
export const WELCOME_LINE = "Quillmoor embedded command terminal.\r\n";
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
  const isMaximized = useWorkspaceStore((s) => s.maximizedPaneId === paneId);
  const displayTitle = task?.title || pane.title;

  const [error, setError] = useState("");
  const [drag, setDrag] = useState<DropKind | null>(null);
  // Each one makes the emulator anew from the store (see the output subscription below).
  const [rebuilds, setRebuilds] = useState(0);
  // A new view takes the focus; an emulator made anew only when the one before it had it.
  const focusNext = useRef(true);

  const containerRef = useRef<HTMLDivElement>(null);
  const termRef = useRef<Terminal | null>(null);
  const fitRef = useRef<FitAddon | null>(null);
  const writerRef = useRef<PaneOutputWriter | null>(null);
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
    let term: Terminal | null = null;
    // While this view is mounted the pane's output is acknowledged as the emulator parses it.
    const stopShowing = TerminalService.showInView(paneId);
    const writer = create_pane_output_writer(
      () => termRef.current,
      setError,
      OUTPUT_SLICE_CHARS,
      (processId, chars) => TerminalService.acknowledge(paneId, processId, chars),
      { paneId, turns: pageWriteTurns },
    );
    writerRef.current = writer;

    try {
      term = create_emulator(useWorkspaceStore.getState().settings.terminalFontSize);
      const held = hold_query_answers(term.parser, () => writer.parsingLive());
      cleanups.push(() => held.dispose());
      const fit = new FitAddon();
      term.loadAddon(fit);
      term.open(container);
      cleanups.push(register_emulator(paneId, term));
      if (focusNext.current) term.focus();
      termRef.current = term;
      fitRef.current = fit;
      const emulator = term;

      const fitNow = () => {
        try {
          if (!fit_emulator(fit)) return;
          const { cols, rows } = emulator;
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

      writer.queue(sessionBuffers.load(paneId) || WELCOME_LINE);

      // While the page is not drawn the output is kept by the store alone (and acknowledged as
      // it is batched there), so no program waits for an emulator that is hardly drawn; once the
      // page draws again, an emulator that missed output is made anew from the store.
      let missed = false;
      cleanups.push(
        TerminalService.onDataForSession(paneId, (payload) => {
          if (typeof payload?.data !== "string") return;
          if (TerminalService.shownInView(paneId)) writer.queue(payload.data, payload.processId);
          else missed = true;
        }),
      );
      cleanups.push(
        on_page_drawn_change((drawn) => {
          if (!drawn && writer.pendingLength() > 0) {
            writer.reset();
            missed = true;
          } else if (drawn && missed) {
            setRebuilds((count) => count + 1);
          }
        }),
      );
      // Every end of this pane id is shown, also one of an earlier process.
      cleanups.push(
        TerminalService.onExitForSession(paneId, (payload) => {
          if (payload?.status === "exited" || payload?.status === "failed") {
            writer.queue(terminal_status_line(payload.status, payload.message));
          }
        }),
      );

      const input = emulator.onData((data) => {
        TerminalService.write(paneId, data).catch(() => {});
      });
      cleanups.push(() => input.dispose());

      // Right click pastes through the emulator's own paste handling, which reaches the process
      // through the input route above.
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

      // Ctrl+Shift+C copies the selection (Ctrl+C stays the program's interrupt).
      emulator.attachCustomKeyEventHandler((event) => {
        if (!is_copy_keys(event)) return true;
        if (event.type === "keydown" && emulator.hasSelection()) {
          navigator.clipboard.writeText(emulator.getSelection()).catch(() => {});
        }
        return false;
      });
    } catch (failure) {
      setError(error_text(failure));
    }

    return () => {
      focusNext.current = container.contains(document.activeElement);
      for (const cleanup of cleanups) cleanup();
      writer.reset();
      stopShowing();
      writerRef.current = null;
      cancelAnimationFrame(frame);
      clearTimeout(refitTimer);
      termRef.current = null;
      fitRef.current = null;
      try {
        term?.dispose();
      } catch {
        // An emulator that fails to dispose is gone all the same.
      }
    };
  }, [paneId, rebuilds]);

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
              <PaneAction label="Maximize pane" onPress={() => store().setMaximizedPane(paneId)}>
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
      onMouseDown={stop}
      onClick={(event) => {
        event.stopPropagation();
        onPress();
      }}
    >
      {children}
    </button>
  );
}
