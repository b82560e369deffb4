import { describe, expect, it } from "vitest";

import { is_copy_keys } from "./paneKeys";

describe("is_copy_keys", () => {
  const key = (init: Partial<KeyboardEvent>) => ({ ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, key: "", code: "", ...init });
  it.each([
    ["Ctrl+Shift+C", key({ ctrlKey: true, shiftKey: true, key: "C", code: "KeyC" }), true],
    ["Ctrl+Shift+C on another layout", key({ ctrlKey: true, shiftKey: true, key: "C", code: "KeyJ" }), true],
    ["Ctrl+C, the interrupt", key({ ctrlKey: true, key: "c", code: "KeyC" }), false],
    ["Ctrl+Shift+Alt+C", key({ ctrlKey: true, shiftKey: true, altKey: true, key: "C", code: "KeyC" }), false],
    ["Shift+C", key({ shiftKey: true, key: "C", code: "KeyC" }), false],
  ])("%s", (_, event, expected) => {
    expect(is_copy_keys(event)).toBe(expected);
  });
});
