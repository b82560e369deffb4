import { describe, expect, it, vi } from "vitest";

import { create_output_acks } from "./outputAcks";

function setup(batch = 100) {
  const send = vi.fn((_paneId: string, _processId: number, _chars: number) => Promise.resolve(null));
  return { acks: create_output_acks(send, batch), send };
}

describe("output acknowledgements", () => {
  it("sends one acknowledgement per batch, per pane process", () => {
    const { acks, send } = setup();
    const steps: Array<[string, number | undefined, number, Array<[string, number, number]>]> = [
      ["a", 1, 60, []],
      ["a", 2, 60, []], // another process of the pane counts apart
      ["b", 1, 60, []],
      ["a", 1, 40, [["a", 1, 100]]],
      ["a", 1, 250, [["a", 1, 250]]], // one large piece goes at once
      ["a", undefined, 500, []], // output without a process number is not counted
      ["a", 1, 0, []],
    ];
    for (const [paneId, processId, chars, sent] of steps) {
      send.mockClear();
      acks.taken(paneId, processId, chars);
      expect(send.mock.calls).toEqual(sent);
    }
  });

  it("marks panes shown while a view is mounted, and sends what is owed when the last view goes", () => {
    const { acks, send } = setup();
    acks.taken("a", 7, 30);
    acks.taken("a", 8, 5);
    const first = acks.showInView("a");
    const second = acks.showInView("a");
    expect(acks.shownInView("a")).toBe(true);
    expect(acks.shownInView("b")).toBe(false);
    first();
    first(); // a second call changes nothing
    expect(acks.shownInView("a")).toBe(true);
    second();
    expect(acks.shownInView("a")).toBe(false);
    expect(send.mock.calls).toEqual([["a", 7, 30], ["a", 8, 5]]);
  });

  it("paces no pane while the page is not drawn", () => {
    let drawn = true;
    const acks = create_output_acks(() => Promise.resolve(null), 100, () => drawn);
    acks.showInView("a");
    expect(acks.shownInView("a")).toBe(true);
    drawn = false;
    expect(acks.shownInView("a")).toBe(false);
    drawn = true;
    expect(acks.shownInView("a")).toBe(true);
  });

  it("swallows a refused acknowledgement", async () => {
    const send = vi.fn(() => Promise.reject(new Error("No process for pane")));
    const acks = create_output_acks(send, 1);
    acks.taken("a", 1, 5);
    await Promise.resolve();
    expect(send).toHaveBeenCalledOnce();
  });
});
