// A page that loads while the back-end runs panes (a reload, a crash of the web process) takes
// them up again once its workspace is restored: each pane the workspace knows, of every workspace,
// is running again with its process number, its emulator made at its terminal's size from the
// output the back-end kept, and the events that came meanwhile routed after that output. No launch
// line, spawn or key reaches its program. A pane the workspace does not know (made just before a
// crash, never saved) has nobody to show it: its program is ended.
import type { LivePane, TerminalSize } from "../lib/commands";
import type { Agent, Pane } from "../store/types";
import { find_pane, type OutputSplice, type TerminalRouterState } from "./terminalEvents";

interface ReattachPlan {
  attach: Array<{ live: LivePane; pane: Pane }>;
  end: string[];
}

export function plan_reattach(state: Parameters<typeof find_pane>[0], live: LivePane[]): ReattachPlan {
  const plan: ReattachPlan = { attach: [], end: [] };
  for (const one of live) {
    const pane = find_pane(state, one.paneId);
    if (pane) plan.attach.push({ live: one, pane });
    else plan.end.push(one.paneId);
  }
  return plan;
}

interface ReattachDeps {
  listLivePanes(): Promise<LivePane[]>;
  getState(): TerminalRouterState;
  killProcess(paneId: string): Promise<unknown>;
  ptySizes: Map<string, TerminalSize>;
  // Routes the events held until now, each pane's output from where its kept output ends.
  settle(splices: ReadonlyMap<string, OutputSplice>): void;
  ensureEmulator(paneId: string): void;
}

// Answers the number of panes taken up again; none when the back-end cannot be asked.
export async function reattach_live_panes(deps: ReattachDeps): Promise<number> {
  let live: LivePane[] = [];
  try {
    live = await deps.listLivePanes();
  } catch {
    // Outside the program nothing runs.
  }
  const state = deps.getState();
  const plan = plan_reattach(state, Array.isArray(live) ? live : []);
  const splices = new Map<string, OutputSplice>();
  for (const { live: one, pane } of plan.attach) {
    deps.ptySizes.set(one.paneId, { cols: one.cols, rows: one.rows });
    if (one.output) state.appendTerminalOutput(one.paneId, one.output);
    state.assignPane(one.paneId, { status: "running", processId: one.processId });
    if (pane.agentId) state.updateAgent(pane.agentId, { status: "running", assignedTerminalPane: one.paneId } satisfies Partial<Agent>);
    splices.set(one.paneId, { processId: one.processId, outputEnd: one.outputEnd });
  }
  deps.settle(splices);
  // Every one has its emulator, shown or not, so its program's queries are answered from now on.
  for (const { live: one } of plan.attach) deps.ensureEmulator(one.paneId);
  for (const paneId of plan.end) deps.killProcess(paneId).catch(() => {});
  return plan.attach.length;
}
