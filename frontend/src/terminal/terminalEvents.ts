// Routing of the back-end's terminal events for the main window: every pane's output and ends go
// to its emulator at once, shown or not, so that its program's queries are answered whatever is
// on screen, and output is batched for the store (1,000 ms); panes the workspace does not know are
// killed, status events update pane and agent records, and each agent pane's recent output is
// searched for the tool's session id. Output of a pane that no view of a drawn page shows is
// acknowledged as it arrives, so such a pane never waits for an emulator. A new page's router
// holds every event until the page has restored its workspace and taken the kept output of the
// panes that run on (settle): then it routes them, each pane's output from where its kept output
// ends.
import { apply_agent_status } from "../store/agentLaunch";
import { MAX_OUTPUT_CHARS } from "../store/terminalOutput";
import { output_units } from "./outputUnits";
import { LIVE, type OutputSource } from "./paneOutput";
import type { Agent, Pane, WorkspaceHistoryEntry } from "../store/types";

const STORE_BATCH_MS = 1000;
export const OUTPUT_TAIL_CHARS = 16384;

export interface TerminalOutputPayload {
  paneId: string;
  data: string;
  processId?: number;
  // Where this chunk ends in all the process has printed, in UTF-16 code units.
  outputEnd?: number;
}

export interface TerminalStatusPayload {
  paneId: string;
  processId: number;
  status: "running" | "exited" | "failed" | string;
  message: string | null;
  // The terminal's size, with "running".
  cols?: number;
  rows?: number;
}

// Where a process's kept output, as a new page took it, ends.
export interface OutputSplice {
  processId: number;
  outputEnd: number;
}

// What the router needs of the workspace store.
export interface TerminalRouterState {
  panes: Pane[];
  agents: Agent[];
  workspaceHistory: WorkspaceHistoryEntry[];
  appendTerminalOutput(paneId: string, text: string): void;
  assignPane(paneId: string, fields: Partial<Pane>): void;
  updateAgent(agentId: string, fields: Partial<Agent>): void;
}

interface TerminalRouterDeps {
  getState(): TerminalRouterState;
  killProcess(paneId: string): Promise<unknown>;
  sniffSessionId(cliType: string, text: string): string | null | undefined;
  // Flow control: whether a view draws (and acknowledges) the pane, and the acknowledgement.
  shownInView?(paneId: string): boolean;
  acknowledge?(paneId: string, processId: number | undefined, chars: number): void;
  // Events wait for settle(): the store knows no pane yet, also of the panes that run on from
  // before a page load.
  holdUntilSettled?: boolean;
  // A process has started with its terminal at this size.
  ptySize?(paneId: string, cols: number, rows: number): void;
  // The pane's emulator: live output (paced by it when a process number comes with it) and the
  // lines that end a process.
  toEmulator?(paneId: string, text: string, source?: OutputSource): void;
}

interface TerminalEventRouter {
  onOutput(payload: TerminalOutputPayload): void;
  onStatus(payload: TerminalStatusPayload): void;
  // Routes the events held so far and every later one; a pane's output covered by the kept output
  // the page took (by pane id) is let go, acknowledged.
  settle(splices: ReadonlyMap<string, OutputSplice>): void;
  // Appends the pane's batched output to the store now, for a view about to replay the store.
  flushPane(paneId: string): void;
  dispose(): void;
}

type FindState = Pick<TerminalRouterState, "panes" | "agents" | "workspaceHistory">;

function first_with_id<T extends { id: string }>(lists: Array<T[] | undefined>, id: string): T | undefined {
  for (const list of lists) {
    const found = list?.find((record) => record.id === id);
    if (found) return found;
  }
  return undefined;
}

// A pane of the open workspace, else of a history entry in history order.
export function find_pane(state: FindState, paneId: string): Pane | undefined {
  return first_with_id([state.panes, ...state.workspaceHistory.map((entry) => entry.panes)], paneId);
}

function find_agent(state: FindState, agentId: string): Agent | undefined {
  return first_with_id([state.agents, ...state.workspaceHistory.map((entry) => entry.agents)], agentId);
}

function terminal_status_line(status: string, message: string | null): string {
  const detail = typeof message === "string" && message !== "" ? `: ${message}` : "";
  return `\r\n[terminal ${status}${detail}]\r\n`;
}

// The part of a chunk that lies beyond the kept output a page took; all of it without a splice.
export function beyond_splice(payload: TerminalOutputPayload, splice: OutputSplice | undefined): string {
  const { data, processId, outputEnd } = payload;
  if (!splice || processId !== splice.processId || typeof outputEnd !== "number") return data;
  const start = outputEnd - data.length;
  if (outputEnd <= splice.outputEnd) return "";
  return start < splice.outputEnd ? data.slice(splice.outputEnd - start) : data;
}

export function create_terminal_event_router(deps: TerminalRouterDeps): TerminalEventRouter {
  let held: Array<() => void> | null = deps.holdUntilSettled ? [] : null;
  let splices: ReadonlyMap<string, OutputSplice> = new Map();
  let storeBatch = new Map<string, string[]>();
  const tails = new Map<string, string>();
  let storeTimer: ReturnType<typeof setTimeout> | undefined;

  // The store keeps the last MAX_OUTPUT_CHARS of a batch (appended as one chunk): the oldest
  // chunks drop out of a flood's batch while the newer ones alone hold that many, and the rest is
  // never copied.
  const storeBatchChars = new Map<string, number>();
  const pushForStore = (paneId: string, data: string) => {
    let chunks = storeBatch.get(paneId);
    if (chunks) chunks.push(data);
    else storeBatch.set(paneId, (chunks = [data]));
    let chars = (storeBatchChars.get(paneId) ?? 0) + data.length;
    let dropped = 0;
    while (dropped < chunks.length - 1 && chars - chunks[dropped].length >= MAX_OUTPUT_CHARS) {
      chars -= chunks[dropped].length;
      dropped += 1;
    }
    if (dropped > 0) chunks.splice(0, dropped);
    storeBatchChars.set(paneId, chars);
  };

  const flushStore = () => {
    storeTimer = undefined;
    const batch = storeBatch;
    storeBatch = new Map();
    storeBatchChars.clear();
    for (const [paneId, chunks] of batch) {
      if (chunks.length > 0) deps.getState().appendTerminalOutput(paneId, chunks.join(""));
    }
  };

  const flushPane = (paneId: string) => {
    const chunks = storeBatch.get(paneId);
    storeBatch.delete(paneId);
    storeBatchChars.delete(paneId);
    if (chunks && chunks.length > 0) deps.getState().appendTerminalOutput(paneId, chunks.join(""));
  };

  const trackSessionId = (pane: Pane, tail: string) => {
    if (!pane.agentId) return;
    const state = deps.getState();
    const agent = find_agent(state, pane.agentId);
    if (!agent) return;
    const sessionId = deps.sniffSessionId(agent.cliType, tail);
    if (sessionId && sessionId !== agent.sessionId) state.updateAgent(agent.id, { sessionId });
  };

  const routeOutput = (payload: TerminalOutputPayload) => {
    const { paneId, processId } = payload;
    if (typeof paneId !== "string" || typeof payload.data !== "string") return;
    const pane = find_pane(deps.getState(), paneId);
    if (!pane) {
      storeBatch.delete(paneId);
      storeBatchChars.delete(paneId);
      tails.delete(paneId);
      deps.killProcess(paneId).catch(() => {});
      return;
    }
    // What the kept output holds already was counted by the back-end: it is taken, not shown again.
    const data = beyond_splice(payload, splices.get(paneId));
    const taken = payload.data.length - data.length;
    if (taken > 0) deps.acknowledge?.(paneId, processId, output_units(payload.data.slice(0, taken)));
    if (data === "") return;
    // Output of an earlier process of the pane (one that outlived its kill) is paced by nobody,
    // and tells nothing of the pane's current agent.
    const current = pane.processId;
    const earlier = current !== undefined && processId !== undefined && processId !== current;
    const paced = !earlier && processId !== undefined && deps.shownInView?.(paneId) === true;
    if (!paced) deps.acknowledge?.(paneId, processId, output_units(data));
    // Before the store's batch: an emulator made for this chunk starts from what the store kept.
    deps.toEmulator?.(paneId, data, paced ? processId : LIVE);
    // Kept as its emulator parses it, for an emulator made after the pane printed.
    pushForStore(paneId, data);
    if (storeTimer === undefined) storeTimer = setTimeout(flushStore, STORE_BATCH_MS);
    if (earlier) return;
    // A chunk as long as the tail is the tail: cut from it alone, without copying the old tail in.
    const tail = (data.length >= OUTPUT_TAIL_CHARS ? data : (tails.get(paneId) ?? "") + data).slice(-OUTPUT_TAIL_CHARS);
    tails.set(paneId, tail);
    trackSessionId(pane, tail);
  };

  const routeStatus = ({ paneId, processId, status, message, cols, rows }: TerminalStatusPayload) => {
    const state = deps.getState();
    const pane = find_pane(state, paneId);
    if (!pane) return;
    const line = status === "running" ? "" : terminal_status_line(status, message);
    // The emulator shows every end of the pane id, also one of an earlier process.
    if (status === "exited" || status === "failed") deps.toEmulator?.(paneId, line);
    // Running events come in the order of their spawns: the newest is the pane's terminal.
    if (status === "running" && typeof cols === "number" && typeof rows === "number") deps.ptySize?.(paneId, cols, rows);
    // A late event of an earlier process of the same pane.
    if (pane.processId !== undefined && pane.processId !== processId) return;
    if (status === "running") {
      state.assignPane(paneId, { processId, status: "running" });
      return;
    }
    state.assignPane(paneId, { status: status === "failed" ? "failed" : "exited", processId: undefined });
    flushPane(paneId); // the process's last output comes before the line that ends it
    state.appendTerminalOutput(paneId, line);
    apply_agent_status(state, pane, { status, message });
  };

  return {
    onOutput(payload) {
      if (held) held.push(() => routeOutput(payload));
      else routeOutput(payload);
    },

    onStatus(payload) {
      if (held) held.push(() => routeStatus(payload));
      else routeStatus(payload);
    },

    settle(taken) {
      splices = taken;
      const waiting = held ?? [];
      held = null;
      for (const route of waiting) route();
    },

    flushPane,

    dispose() {
      if (storeTimer !== undefined) clearTimeout(storeTimer);
      storeTimer = undefined;
      storeBatch = new Map();
      storeBatchChars.clear();
      tails.clear();
      held = held && [];
    },
  };
}
