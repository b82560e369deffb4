// One pane record shown as a live terminal: its emulator attached while the view is mounted
// (usePaneEmulator.ts), the one-time start of the pane's process, drops (usePaneDrops.ts) and the
// control bar (PaneControlBar.tsx).
import clsx from "clsx";
import { useEffect, useRef, useState } from "react";

import { is_inside_app } from "../lib/bridge";
import { useWorkspaceStore } from "../store/workspaceStore";
import type { Pane } from "../store/types";
import { PaneControlBar } from "./PaneControlBar";
import { DROP_LABELS } from "./paneDrops";
import { start_pane } from "./paneStart";
import { TerminalService } from "./terminalService";
import { usePaneDrops } from "./usePaneDrops";
import { usePaneEmulator } from "./usePaneEmulator";

export { WELCOME_LINE } from "./paneEmulators";
const RENDERER_FAILED_PREFIX = "Terminal renderer failed: ";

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

  const containerRef = useRef<HTMLDivElement>(null);
  const startedRef = useRef(false);
  // The latest render's values, for handlers that run later.
  const latest = useRef({ pane, agent, displayTitle });
  latest.current = { pane, agent, displayTitle };

  const termRef = usePaneEmulator({ paneId, containerRef, isActive, maximizedPaneId, fontSize, setError });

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

  const { drag, handlers } = usePaneDrops({ paneId, latest, currentPane, startPane, setError });

  const activate = () => {
    useWorkspaceStore.getState().setActivePane(paneId);
    termRef.current?.focus();
  };

  return (
    <div
      className={clsx("simple-terminal-pane h-full w-full", isActive && "active")}
      data-pane-id={paneId}
      onClick={activate}
      {...handlers}
    >
      <div className="terminal-panel">
        <div className="terminal-panel-body">
          <PaneControlBar pane={pane} displayTitle={displayTitle} isActive={isActive} isMaximized={isMaximized} />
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
