import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { create_write_turns, SHARED_SLICE_CHARS, SHARED_TURN_MS, SHARED_TURNS_PER_FRAME, TURN_LIMIT_MS, TYPING_MS } from "./writeTurns";

describe("write turns", () => {
  let clock = 0;
  beforeEach(() => {
    vi.useFakeTimers();
    clock = 0;
  });
  afterEach(() => vi.useRealTimers());

  // Each pane's turn is held until the test ends it; answers the order the panes wrote in.
  function setup() {
    const frames: Array<() => void> = [];
    const turns = create_write_turns(() => clock, (callback) => frames.push(callback));
    const order: string[] = [];
    const ends: Array<() => void> = [];
    const take = (paneId: string) =>
      turns.take(paneId, (end) => {
        order.push(paneId);
        ends.push(end);
      });
    const endTurn = () => ends.shift()!();
    const nextFrame = () => frames.splice(0).forEach((f) => f());
    return { turns, order, take, endTurn, nextFrame };
  }

  it("lets one pane write at a time, in the order they asked, and the pane typed into first", () => {
    const { turns, order, take, endTurn } = setup();
    take("a");
    take("b");
    take("c");
    take("typed");
    expect(order).toEqual(["a"]);
    turns.typed("typed");
    endTurn();
    expect(order).toEqual(["a", "typed"]);
    clock += TYPING_MS; // the others then take their turns without waiting for frames
    endTurn();
    endTurn();
    endTurn();
    expect(order).toEqual(["a", "typed", "b", "c"]);
  });

  it("while a pane is typed into, gives the others only a few turns each frame, and none for a while after one", () => {
    const { turns, order, take, endTurn, nextFrame } = setup();
    turns.typed("typed");
    const others = ["a", "b", "c", "d"];
    for (const paneId of others) take(paneId);
    for (let i = 0; i < SHARED_TURNS_PER_FRAME; i++) endTurn();
    expect(order).toEqual(others.slice(0, SHARED_TURNS_PER_FRAME));
    take("typed"); // not held by the frame
    expect(order.at(-1)).toBe("typed");
    endTurn();
    expect(order).toHaveLength(SHARED_TURNS_PER_FRAME + 1);
    nextFrame(); // a frame within the pause gives no other pane a turn
    expect(order).toHaveLength(SHARED_TURNS_PER_FRAME + 1);
    clock += SHARED_TURN_MS - 1;
    vi.advanceTimersByTime(SHARED_TURN_MS - 1);
    nextFrame();
    expect(order).toHaveLength(SHARED_TURNS_PER_FRAME + 1);
    clock += 1;
    vi.advanceTimersByTime(1);
    nextFrame();
    expect(order.at(-1)).toBe(others[SHARED_TURNS_PER_FRAME]);
    clock += TYPING_MS; // no longer typed into: the rest go on without waiting for frames
    for (let i = 0; i < others.length && order.length < others.length + 1; i++) endTurn();
    expect(order).toEqual([...others.slice(0, SHARED_TURNS_PER_FRAME), "typed", ...others.slice(SHARED_TURNS_PER_FRAME)]);
  });

  // What no view shows makes no frame: its emulator goes on parsing and answering its program.
  it("holds only the turns that draw during the pause after another pane's turn", () => {
    const frames: Array<() => void> = [];
    const turns = create_write_turns(() => clock, (callback) => frames.push(callback));
    const order: string[] = [];
    const ends: Array<() => void> = [];
    const take = (paneId: string, draws: boolean) =>
      turns.take(paneId, (end) => (order.push(paneId), ends.push(end)), draws);
    turns.typed("typed");
    take("shown", true);
    take("shown too", true);
    take("hidden", false);
    ends.shift()!();
    frames.splice(0).forEach((f) => f());
    expect(order).toEqual(["shown", "hidden"]);
    ends.shift()!();
    frames.splice(0).forEach((f) => f());
    expect(order).toEqual(["shown", "hidden"]);
    clock += SHARED_TURN_MS;
    vi.advanceTimersByTime(SHARED_TURN_MS);
    frames.splice(0).forEach((f) => f());
    expect(order).toEqual(["shown", "hidden", "shown too"]);
  });

  it("counts a pane as typed into for a while, and gives the others smaller slices meanwhile", () => {
    const { turns } = setup();
    expect(turns.sliceFor("other", 65_536)).toBe(65_536);
    turns.typed("typed");
    expect(turns.sliceFor("typed", 65_536)).toBe(65_536);
    expect(turns.sliceFor("other", 65_536)).toBe(SHARED_SLICE_CHARS);
    clock += TYPING_MS;
    expect(turns.sliceFor("other", 65_536)).toBe(65_536);
  });

  it("gives up a turn that is left, waiting or running, and one that nobody ends in time", () => {
    const { order, take, endTurn } = setup();
    const leaveA = take("a");
    const leaveB = take("b");
    take("c");
    leaveB(); // waiting
    leaveA(); // running
    expect(order).toEqual(["a", "c"]);
    take("d");
    vi.advanceTimersByTime(TURN_LIMIT_MS);
    expect(order).toEqual(["a", "c", "d"]);
    endTurn(); // a late end of a given-up turn changes nothing
    endTurn();
    expect(order).toEqual(["a", "c", "d"]);
  });

  // A minimized window's page draws no frames: its panes go on parsing (and answering) meanwhile.
  it("waits for no frame while the page is not drawn", () => {
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "hidden" });
    const noFrames = vi.spyOn(window, "requestAnimationFrame").mockImplementation(() => 0);
    try {
      const turns = create_write_turns(() => clock);
      const order: string[] = [];
      const take = (paneId: string) => turns.take(paneId, (end) => (order.push(paneId), end()));
      turns.typed("typed");
      for (let i = 0; i <= SHARED_TURNS_PER_FRAME; i++) take("other");
      expect(order).toHaveLength(SHARED_TURNS_PER_FRAME);
      vi.advanceTimersByTime(16);
      expect(order).toHaveLength(SHARED_TURNS_PER_FRAME + 1);
      expect(noFrames).not.toHaveBeenCalled();
    } finally {
      noFrames.mockRestore();
      delete (document as { visibilityState?: string }).visibilityState;
    }
  });
});
