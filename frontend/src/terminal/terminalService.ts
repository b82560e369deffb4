// The page's one route to the pane processes: start, feed, resize and kill them, ask the three
// terminal queries, and subscribe to a pane's end. The back-end's status event is subscribed
// once, on first use, and fanned out to the subscribers here.
import type { TerminalStatusPayload } from "./terminalEvents";
import { is_inside_app, listen_event } from "../lib/bridge";
import { ack_terminal_output, kill_process, resize_terminal, spawn_shell, write_to_process } from "../lib/commands";
import { detect_shells, get_cwd, get_cwds } from "../lib/terminalQueries";
import { useTerminalOutputStore } from "../store/terminalOutput";
import { create_output_acks } from "./outputAcks";
import { ptySizes } from "./ptySizes";
import { pageWriteTurns } from "./writeTurns";

type ExitCallback = (payload: TerminalStatusPayload) => void;

interface SpawnOptions {
  cwd: string;
  shell?: string;
  cols?: number;
  rows?: number;
}

// The back-end calls the service makes; replaced in tests.
export interface TerminalBackend {
  is_inside_app: typeof is_inside_app;
  listen_event: typeof listen_event;
  spawn_shell: typeof spawn_shell;
  write_to_process: typeof write_to_process;
  resize_terminal: typeof resize_terminal;
  kill_process: typeof kill_process;
  ack_terminal_output: typeof ack_terminal_output;
  get_cwd: typeof get_cwd;
  get_cwds: typeof get_cwds;
  detect_shells: typeof detect_shells;
}

const default_backend: TerminalBackend = {
  is_inside_app,
  listen_event,
  spawn_shell,
  write_to_process,
  resize_terminal,
  kill_process,
  ack_terminal_output,
  get_cwd,
  get_cwds,
  detect_shells,
};

// One subscriber's exception must not keep the others from their event.
function call_each<T>(callbacks: Iterable<(payload: T) => void> | undefined, payload: T): void {
  if (!callbacks) return;
  for (const callback of [...callbacks]) {
    try {
      callback(payload);
    } catch {
      // swallowed on purpose
    }
  }
}

function subscribe<T>(set: Set<T>, callback: T): () => void {
  set.add(callback);
  return () => {
    set.delete(callback);
  };
}

function subscribe_for<T>(map: Map<string, Set<T>>, paneId: string, callback: T): () => void {
  let set = map.get(paneId);
  if (!set) {
    set = new Set();
    map.set(paneId, set);
  }
  set.add(callback);
  return () => {
    const current = map.get(paneId);
    if (!current) return;
    current.delete(callback);
    if (current.size === 0) map.delete(paneId);
  };
}

export function create_terminal_service(backend: TerminalBackend = default_backend) {
  const paneExitSubscribers = new Map<string, Set<ExitCallback>>();
  // A subscription that failed is made again on the next use.
  let statusListening = false;
  const acks = create_output_acks((paneId, processId, chars) => backend.ack_terminal_output(paneId, processId, chars));

  const onStatusEvent = ({ payload }: { payload: TerminalStatusPayload }) => {
    if (payload?.status === "running") return;
    call_each(paneExitSubscribers.get(payload?.paneId), payload);
  };

  const ensureListening = () => {
    if (statusListening || !backend.is_inside_app()) return;
    statusListening = true;
    backend.listen_event<TerminalStatusPayload>("terminal-status", onStatusEvent).catch(() => {
      statusListening = false;
    });
  };

  return {
    spawn(paneId: string, options: SpawnOptions): Promise<null> {
      ensureListening();
      const size = options.cols && options.rows ? { cols: options.cols, rows: options.rows } : undefined;
      return backend.spawn_shell(paneId, options.cwd, options.shell, size);
    },
    // Input of the user (keys, pastes, drops): the pane's output is drawn first for a while.
    write(paneId: string, text: string): Promise<null> {
      pageWriteTurns.typed(paneId);
      return backend.write_to_process(paneId, text);
    },
    resize(paneId: string, cols: number, rows: number): Promise<null> {
      ptySizes.set(paneId, { cols, rows });
      return backend.resize_terminal(paneId, cols, rows);
    },
    destroy(paneId: string): Promise<null> {
      return backend.kill_process(paneId);
    },
    // The page has taken this much of the process's output (drawn it, or kept it in the store).
    acknowledge(paneId: string, processId: number | undefined, chars: number): void {
      acks.taken(paneId, processId, chars);
    },
    // A mounted view paces the pane by what its emulator parsed; call the answer at unmount.
    showInView(paneId: string): () => void {
      return acks.showInView(paneId);
    },
    shownInView(paneId: string): boolean {
      return acks.shownInView(paneId);
    },
    getCwd(paneId: string): Promise<string | null> {
      return backend.get_cwd(paneId);
    },
    getCwds(): Promise<Record<string, string>> {
      return backend.get_cwds();
    },
    detectShells() {
      return backend.detect_shells();
    },
    onExitForSession(paneId: string, callback: ExitCallback): () => void {
      ensureListening();
      return subscribe_for(paneExitSubscribers, paneId, callback);
    },
  };
}

export type TerminalServiceApi = ReturnType<typeof create_terminal_service>;

export const TerminalService: TerminalServiceApi = create_terminal_service();

// Called before the store is read: output on its way to it (the event router batches it) is
// kept first, so that a view mounted at once shows all its pane has printed.
const storeFlushers = new Set<(paneId: string) => void>();

// A pane's output as far as the store keeps it, for a pane view that mounts later.
export const sessionBuffers = {
  load(paneId: string): string {
    call_each(storeFlushers, paneId);
    return useTerminalOutputStore.getState().terminalOutput[paneId]?.join("") ?? "";
  },
  beforeLoad(flush: (paneId: string) => void): () => void {
    return subscribe(storeFlushers, flush);
  },
};
