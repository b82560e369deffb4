import { describe, expect, it } from "vitest";

import { LINE_FEED_UNITS, output_units } from "./outputUnits";

describe("output_units", () => {
  it.each([
    ["", 0],
    ["abc", 3],
    ["y\r\n", 3 + LINE_FEED_UNITS],
    ["\n\n", 2 + 2 * LINE_FEED_UNITS],
    ["é\n", 2 + LINE_FEED_UNITS],
    ["😀\r", 3],
  ])("counts %j as the back-end does", (text, units) => {
    expect(output_units(text)).toBe(units);
  });
});
