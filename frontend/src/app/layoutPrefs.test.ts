import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import {
  read_sidebar_shown,
  read_side_panel_open,
  read_side_panel_tab,
  read_side_panel_width,
  read_themes_toast_dismissed,
  write_sidebar_shown,
  write_side_panel_open,
  write_side_panel_tab,
  write_side_panel_width,
  write_themes_toast_dismissed,
} from "./layoutPrefs";

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe("frame preferences in local storage", () => {
  it("gives the defaults when nothing is stored", () => {
    expect(read_sidebar_shown()).toBe(true);
    expect(read_side_panel_open()).toBe(false);
    expect(read_side_panel_tab()).toBe("vellin");
    expect(read_side_panel_width()).toBe(420);
    expect(read_themes_toast_dismissed()).toBe(false);
  });

  it.each([
    ["ovl-sidebar-collapsed", "1", read_sidebar_shown, false],
    ["ovl-sidebar-collapsed", "0", read_sidebar_shown, true],
    ["ovl-sidebar-collapsed", "true", read_sidebar_shown, true],
    ["ovl-side-panel-open", "1", read_side_panel_open, true],
    ["ovl-side-panel-open", "yes", read_side_panel_open, false],
    ["ovl-side-panel-view", "browser", read_side_panel_tab, "browser"],
    ["ovl-side-panel-view", "skills", read_side_panel_tab, "skills"],
    ["ovl-side-panel-view", "terminal", read_side_panel_tab, "vellin"],
    ["ovl-side-panel-width", "900", read_side_panel_width, 900],
    ["ovl-side-panel-width", "320", read_side_panel_width, 320],
    ["ovl-side-panel-width", "250", read_side_panel_width, 420],
    ["ovl-side-panel-width", "wide", read_side_panel_width, 420],
    ["ovl-side-panel-width", "500px", read_side_panel_width, 420],
    ["ovl-side-panel-width", "", read_side_panel_width, 420],
    ["ovl-side-panel-width", "Infinity", read_side_panel_width, 420],
    ["ovl-themes-toast-dismissed", "1", read_themes_toast_dismissed, true],
    ["ovl-themes-toast-dismissed", "0", read_themes_toast_dismissed, false],
  ] as const)("%s = %j reads as %j", (key, stored, read, expected) => {
    localStorage.setItem(key, stored);
    expect(read()).toBe(expected);
  });

  it("writes the texts the frame reads back", () => {
    write_sidebar_shown(false);
    write_side_panel_open(true);
    write_side_panel_tab("editor");
    write_side_panel_width(512.5);
    write_themes_toast_dismissed();
    expect({ ...localStorage }).toEqual({
      "ovl-sidebar-collapsed": "1",
      "ovl-side-panel-open": "1",
      "ovl-side-panel-view": "editor",
      "ovl-side-panel-width": "512.5",
      "ovl-themes-toast-dismissed": "1",
    });
    write_sidebar_shown(true);
    write_side_panel_open(false);
    expect(localStorage.getItem("ovl-sidebar-collapsed")).toBe("0");
    expect(localStorage.getItem("ovl-side-panel-open")).toBe("0");
    expect(read_side_panel_width()).toBe(512.5);
  });

  it("falls back to the defaults when storage fails and ignores failing writes", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("full");
    });
    expect(read_sidebar_shown()).toBe(true);
    expect(read_side_panel_width()).toBe(420);
    expect(() => write_side_panel_open(true)).not.toThrow();
  });
});
