// Starting a pane's process: the bound agent's tool through its launch line, else a shell. The
// pane size cache outlives the views, so a start made while no view is mounted still knows the
// pane's last size.
import { start_agent_in_pane, type AgentLaunchState } from "../store/agentLaunch";
import type { TerminalSize } from "../lib/commands";
import { error_text } from "../lib/errors";
import type { Agent, Pane } from "../store/types";
import type { TerminalServiceApi } from "./terminalService";

export const paneSizeCache = new Map<string, TerminalSize>();

export interface PaneStartContext {
  state: AgentLaunchState;
  terminal: Pick<TerminalServiceApi, "spawn" | "resize" | "onExitForSession">;
  startAgent?: typeof start_agent_in_pane;
}

type PaneStartResult = { ok: true } | { ok: false; error: string };

// One start per pane at a time: a second call while one is on its way (a remounted view, React's
// development double mount, a drop during the start) shares it instead of starting another process.
const startsInFlight = new Map<string, Promise<PaneStartResult>>();

export function start_pane(pane: Pane, agent: Agent | undefined, context: PaneStartContext): Promise<PaneStartResult> {
  const running = startsInFlight.get(pane.id);
  if (running) return running;
  const attempt = start_once(pane, agent, context).finally(() => startsInFlight.delete(pane.id));
  startsInFlight.set(pane.id, attempt);
  return attempt;
}

// A process that ends at once may have its end event reach the page before the start's answer:
// the answer must not then set "running" over "exited". Ends of processes newer than the one the
// pane had (process numbers only grow) count.
function watch_end(terminal: PaneStartContext["terminal"], pane: Pane): { ended(): boolean; stop(): void } {
  const before = pane.processId ?? 0;
  let ended = false;
  const stop = terminal.onExitForSession(pane.id, (payload) => {
    if (typeof payload?.processId !== "number" || payload.processId > before) ended = true;
  });
  return { ended: () => ended, stop };
}

async function start_once(pane: Pane, agent: Agent | undefined, context: PaneStartContext): Promise<PaneStartResult> {
  const { state, terminal } = context;
  const size = paneSizeCache.get(pane.id);
  const watch = watch_end(terminal, pane);
  try {
    if (agent) {
      // Marks the agent failed itself when the launch fails.
      await (context.startAgent ?? start_agent_in_pane)(state, pane, agent, size, undefined, watch.ended);
    } else {
      await terminal.spawn(pane.id, { cwd: pane.cwd, shell: pane.shell || undefined, cols: size?.cols, rows: size?.rows });
      if (!watch.ended()) state.assignPane(pane.id, { status: "running" });
    }
  } catch (error) {
    return { ok: false, error: error_text(error) };
  } finally {
    watch.stop();
  }
  // A fit made while the start was on its way found no process to resize: send its size now.
  const fitted = paneSizeCache.get(pane.id);
  if (fitted && (fitted.cols !== size?.cols || fitted.rows !== size?.rows)) {
    terminal.resize(pane.id, fitted.cols, fitted.rows).catch(() => {});
  }
  return { ok: true };
}
