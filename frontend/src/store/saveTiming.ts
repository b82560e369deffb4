// When the workspace is saved: 350 ms after the last change of a saved field, yet never more than
// a second after the first change not saved yet, so a crash of the page loses at most that
// second; a page that is hidden or left saves at once.
export const SAVE_DELAY_MS = 350;
// However often the store changes, a change is saved this long after it at the latest.
const SAVE_MAX_WAIT_MS = 1000;

export interface SaveTiming<T> {
  // A saved field changed: `state` is saved when its time comes, unless a later change comes first.
  changed(state: T): void;
  // Saves a pending change now; `now`: the page is going away (see the save).
  fire(now?: boolean): void;
  // Drops a pending change.
  stop(): void;
}

export function create_save_timing<T>(save: (state: T, now: boolean) => void): SaveTiming<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let deadline: ReturnType<typeof setTimeout> | undefined;
  let pending: T | undefined;

  const stop = () => {
    if (timer !== undefined) clearTimeout(timer);
    if (deadline !== undefined) clearTimeout(deadline);
    timer = undefined;
    deadline = undefined;
    pending = undefined;
  };
  const fire = (now = false) => {
    const state = pending;
    stop();
    if (state !== undefined) save(state, now);
  };
  return {
    changed(state) {
      if (timer !== undefined) clearTimeout(timer);
      pending = state;
      timer = setTimeout(() => fire(), SAVE_DELAY_MS);
      deadline ??= setTimeout(() => fire(), SAVE_MAX_WAIT_MS);
    },
    fire,
    stop,
  };
}

// One save asked for without a change of the store, made SAVE_DELAY_MS after the first ask; asks
// meanwhile are that save.
export interface DelayedSave {
  ask(): void;
  // Makes an asked-for save now.
  now(): void;
  stop(): void;
}

export function create_delayed_save(save: () => void): DelayedSave {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const stop = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };
  const fire = () => {
    stop();
    save();
  };
  return {
    ask() {
      timer ??= setTimeout(fire, SAVE_DELAY_MS);
    },
    now() {
      if (timer !== undefined) fire();
    },
    stop,
  };
}

// Calls `leave` when the page is hidden or left, until the answer is called: a hidden page may be
// ended without another word (a crash, the system reclaiming it), and a page that is left gets
// no later turn.
export function when_page_leaves(leave: () => void): () => void {
  if (typeof window === "undefined") return () => {};
  const on_visibility = () => {
    if (document.visibilityState === "hidden") leave();
  };
  const leaving_events = ["pagehide", "beforeunload"] as const;
  document.addEventListener("visibilitychange", on_visibility);
  for (const event of leaving_events) window.addEventListener(event, leave);
  return () => {
    document.removeEventListener("visibilitychange", on_visibility);
    for (const event of leaving_events) window.removeEventListener(event, leave);
  };
}
