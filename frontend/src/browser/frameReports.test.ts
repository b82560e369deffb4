import { afterEach, describe, expect, it } from "vitest";

import {
  frame_asked,
  frame_document,
  frame_loaded,
  frame_reported,
  reset_frame_reports,
  watch_frame,
  type FrameReport,
} from "./frameReports";

afterEach(() => reset_frame_reports());

// "report": a load of a tab's own frame, its document told just after; "embedded": a load of a
// frame inside the tab's page, whose document is never told; "doc" and "only": a document and a
// load alone, for the two orders in which they come; "remount": the frame goes and a new one takes
// its tab's id (a reload).
type Step =
  | ["ask", string, string]
  | ["load", string]
  | ["report", string, string]
  | ["embedded", string]
  | ["doc", string]
  | ["only", string, string]
  | ["remount", string];

describe("frame reports reach the frame whose load they are", () => {
  const A = "http://h/a";
  const B = "http://h/b";
  const C = "http://h/c";
  const X = "http://h/x";
  const E = "http://ads.example/embed";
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
    [
      "a link to a page with an embedded frame that loads after it",
      [["ask", "t1", A], ["report", A, A], ["load", "t1"], ["report", B, B], ["embedded", E], ["load", "t1"]],
      { t1: [`${A}>${A}`, `${B}>${B}`] },
    ],
    [
      "a link whose load event comes first, then an embedded frame before the link's document",
      [["ask", "t1", A], ["report", A, A], ["load", "t1"], ["load", "t1"], ["only", B, B], ["embedded", E], ["doc", B]],
      { t1: [`${A}>${A}`, `${B}>${B}`] },
    ],
    [
      "an embedded frame that loads later, then a link: the link's page is the tab's",
      [["ask", "t1", A], ["report", A, A], ["load", "t1"], ["embedded", E], ["doc", `${C}#top`], ["only", C, C], ["load", "t1"]],
      { t1: [`${A}>${A}`, `${C}>${C}`] },
    ],
    [
      "an embedded frame of the asked page goes nowhere, also to a frame waiting for a load",
      [["ask", "t1", A], ["report", A, A], ["embedded", E], ["load", "t1"], ["load", "t2"], ["embedded", X]],
      { t1: [`${A}>${A}`] },
    ],
    [
      "a frame asked for another address after a load event, before that load was told: the late report goes nowhere",
      [["ask", "t1", A], ["load", "t1"], ["ask", "t1", B], ["report", A, A], ["report", B, B], ["load", "t1"], ["load", "t1"], ["report", C, C]],
      { t1: [`${B}>${B}`, `${C}>${C}`] },
    ],
    [
      "going back to an address whose report is late: the late one goes nowhere, the new one is the frame's",
      [["ask", "t1", A], ["load", "t1"], ["ask", "t1", B], ["ask", "t1", A], ["report", A, A], ["load", "t1"], ["report", A, C], ["load", "t1"], ["report", X, X]],
      { t1: [`${A}>${C}`, `${X}>${X}`] },
    ],
    [
      "a reload before the old frame's load was told: the old report is not the new frame's",
      [["ask", "t1", A], ["load", "t1"], ["remount", "t1"], ["ask", "t1", A], ["report", A, A], ["load", "t1"], ["report", A, A], ["load", "t1"], ["report", B, B]],
      { t1: [`${A}>${A}`, `${B}>${B}`] },
    ],
  ];
  it.each(cases)("%s", (_, steps, expected) => {
    const got: Record<string, string[]> = { t1: [], t2: [] };
    const watch = (id: string) => watch_frame(id, (r: FrameReport) => got[id].push(`${r.requested}>${r.url}`));
    const stops: Record<string, () => void> = { t1: watch("t1"), t2: watch("t2") };
    for (const step of steps) {
      if (step[0] === "remount") {
        stops[step[1]]();
        stops[step[1]] = watch(step[1]);
      } else if (step[0] === "ask") frame_asked(step[1], step[2]);
      else if (step[0] === "load") frame_loaded(step[1]);
      else if (step[0] === "embedded") frame_reported({ requested: step[1], url: step[1] });
      else if (step[0] === "doc") frame_document(step[1]);
      else {
        frame_reported({ requested: step[1], url: step[2] });
        if (step[0] === "report") frame_document(step[2]);
      }
    }
    expect(got).toEqual({ t1: [], t2: [], ...expected });
  });
});
