// The harness's own steps that the display can upset: a window closing while the tree is read.
import assert from "node:assert/strict";
import { test } from "node:test";
import { windowTree } from "./lib/app.mjs";

test("the window listing is read again when a window closed while it was read", async () => {
  const cases = [
    { failures: 0, tries: 10, outcome: "tree" },
    { failures: 3, tries: 10, outcome: "tree" },
    { failures: 10, tries: 10, outcome: "BadWindow" },
  ];
  for (const { failures, tries, outcome } of cases) {
    let reads = 0;
    const read = () => {
      reads++;
      if (reads <= failures) throw new Error("X Error of failed request: BadWindow");
      return "tree";
    };
    const result = await windowTree({ tries, read }).catch((err) => err.message);
    assert.match(result, new RegExp(outcome), `${failures} failures`);
    assert.equal(reads, Math.min(failures + 1, tries));
  }
});
