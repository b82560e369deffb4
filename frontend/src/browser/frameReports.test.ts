import { afterEach, describe, expect, it } from "vitest";

import { frame_asked, frame_loaded, frame_reported, reset_frame_reports, watch_frame, type FrameReport } from "./frameReports";

afterEach(() => reset_frame_reports());

type Step = ["ask", string, string] | ["load", string] | ["report", string, string];

describe("frame reports reach the frame whose load they are", () => {
  const A = "http://h/a";
  const B = "http://h/b";
  const C = "http://h/c";
  const X = "http://h/x";
  const cases: Array<[string, Step[], Record<string, string[]>]> = [
    ["a load asked for, told after its load event", [["ask", "t1", A], ["load", "t1"], ["report", A, A]], { t1: [`${A}>${A}`] }],
    ["a load asked for, told before it", [["ask", "t1", A], ["report", A, C], ["load", "t1"]], { t1: [`${A}>${C}`] }],
    ["a report that came before the address was given", [["report", A, A], ["ask", "t1", A]], { t1: [`${A}>${A}`] }],
    [
      "a link, told before its load event",
      [["ask", "t1", A], ["load", "t1"], ["report", A, A], ["report", B, B], ["load", "t1"]],
      { t1: [`${A}>${A}`, `${B}>${B}`] },
    ],
    [
      "a link, told after its load event",
      [["ask", "t1", A], ["report", A, A], ["load", "t1"], ["load", "t1"], ["report", B, B]],
      { t1: [`${A}>${A}`, `${B}>${B}`] },
    ],
    [
      "two frames: each gets its own load, the link goes to the frame that loaded",
      [["ask", "t1", A], ["ask", "t2", X], ["report", X, X], ["report", A, A], ["load", "t1"], ["load", "t2"], ["load", "t2"], ["report", B, B]],
      { t1: [`${A}>${A}`], t2: [`${X}>${X}`, `${B}>${B}`] },
    ],
    [
      "a refused page is never told; the next load of the frame is its own",
      [["ask", "t1", A], ["load", "t1"], ["load", "t1"], ["report", B, B]],
      { t1: [`${B}>${B}`] },
    ],
  ];
  it.each(cases)("%s", (_, steps, expected) => {
    const got: Record<string, string[]> = { t1: [], t2: [] };
    for (const id of ["t1", "t2"]) watch_frame(id, (r: FrameReport) => got[id].push(`${r.requested}>${r.url}`));
    for (const step of steps) {
      if (step[0] === "ask") frame_asked(step[1], step[2]);
      else if (step[0] === "load") frame_loaded(step[1]);
      else frame_reported({ requested: step[1], url: step[2] });
    }
    expect(got).toEqual({ t1: [], t2: [], ...expected });
  });
});
