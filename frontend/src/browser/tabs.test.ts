import { beforeEach, describe, expect, it } from "vitest";

import {
  ACTIVE_KEY,
  close_tab,
  follow_frame,
  go_back,
  go_forward,
  mark_loaded,
  mark_reloading,
  navigate_tab,
  open_tab,
  read_recent_sites,
  read_tabs,
  RECENT_KEY,
  submits_current_address,
  TABS_KEY,
  type TabsState,
} from "./tabs";

const empty: TabsState = { tabs: [], activeId: null };

function three(): TabsState {
  let s = open_tab(empty, "a.test", "t1");
  s = open_tab(s, "b.test", "t2");
  return open_tab(s, "c.test", "t3");
}

beforeEach(() => window.localStorage.clear());

describe("tab list", () => {
  it("opens tabs with and without an address", () => {
    const s = open_tab(open_tab(empty, "example.com", "a"), undefined, "b");
    expect(s.activeId).toBe("b");
    expect(s.tabs[0]).toEqual({
      id: "a", url: "https://example.com", title: "example.com", isLoading: false, history: ["https://example.com"], historyIndex: 0,
    });
    expect(s.tabs[1]).toMatchObject({ url: "", title: "New tab", history: [], historyIndex: -1, isLoading: false });
    expect(read_recent_sites().map((r) => r.url)).toEqual(["https://example.com"]);
  });

  it.each([
    ["the active middle tab activates the one before it", "t2", "t2", "t1"],
    ["the active first tab activates the new first tab", "t1", "t1", "t2"],
    ["an inactive tab keeps the active one", "t3", "t1", "t3"],
  ])("closing %s", (_name, active, closed, expected) => {
    expect(close_tab({ ...three(), activeId: active }, closed).activeId).toBe(expected);
  });

  it("closing the last tab leaves none active", () => {
    const s = open_tab(empty, "a.test", "only");
    expect(close_tab(s, "only")).toEqual({ tabs: [], activeId: null });
  });

  it("keeps history: back and forward stop at the ends, navigating after back drops the forward entries", () => {
    let s = open_tab(empty, "a.test", "t");
    s = navigate_tab(s, "t", "b.test");
    s = navigate_tab(s, "t", "c.test");
    expect(s.tabs[0]).toMatchObject({ historyIndex: 2, url: "https://c.test", isLoading: true, loadFailed: false });
    expect(go_forward(s, "t")).toBe(s);
    s = go_back(go_back(s, "t"), "t");
    expect(s.tabs[0]).toMatchObject({ historyIndex: 0, url: "https://a.test", title: "a.test" });
    expect(go_back(s, "t")).toBe(s);
    s = go_forward(s, "t");
    s = navigate_tab(s, "t", "b.test");
    expect(s.tabs[0].history).toEqual(["https://a.test", "https://b.test"]);
    expect(s.tabs[0].historyIndex).toBe(1);
    expect(navigate_tab(s, "t", "   ")).toBe(s);
  });

  it("back keeps a failed tab failed; reload and navigation clear it", () => {
    let s = navigate_tab(open_tab(empty, "a.test", "t"), "t", "b.test");
    s = mark_loaded(s, "t", true);
    expect(go_back(s, "t").tabs[0]).toMatchObject({ isLoading: true, loadFailed: true });
    expect(mark_reloading(s, "t").tabs[0]).toMatchObject({ isLoading: true, loadFailed: false });
    expect(navigate_tab(s, "t", "c.test").tabs[0].loadFailed).toBe(false);
  });
});

describe("storage", () => {
  it("keeps the eight newest distinct recent sites", () => {
    let s = empty;
    for (let i = 1; i <= 9; i++) s = open_tab(s, `site${i}.test`);
    s = open_tab(s, "site5.test");
    const urls = read_recent_sites().map((r) => r.url);
    expect(urls).toHaveLength(8);
    expect(urls[0]).toBe("https://site5.test");
    expect(urls).not.toContain("https://site1.test");
    expect(new Set(urls).size).toBe(8);
  });

  it.each([["{}"], ["not json"], ["null"]])("a stored %j is an empty list", (text) => {
    window.localStorage.setItem(TABS_KEY, text);
    window.localStorage.setItem(RECENT_KEY, text);
    expect(read_tabs().tabs).toEqual([]);
    expect(read_recent_sites()).toEqual([]);
  });

  it("restores web and empty tabs only", () => {
    const tab = (id: string, url: string) => ({ id, url, title: "x", isLoading: true, history: [url], historyIndex: 0 });
    window.localStorage.setItem(
      TABS_KEY,
      JSON.stringify([tab("a", "https://ok.test"), tab("b", ""), tab("c", "javascript:alert(1)"), tab("d", "quillmoor://localhost/"), tab("e", "file:///etc")]),
    );
    window.localStorage.setItem(ACTIVE_KEY, "gone");
    const s = read_tabs();
    expect(s.tabs.map((t) => t.id)).toEqual(["a", "b"]);
    expect(s.tabs[0].isLoading).toBe(true);
    expect(s.activeId).toBe("gone");
  });
});

describe("the tab follows its frame", () => {
  const at = (urls: string[], index = urls.length - 1): TabsState => ({
    tabs: [{ id: "t", url: urls[index], title: "x", isLoading: false, history: urls, historyIndex: index }],
    activeId: "t",
  });
  const A = "http://127.0.0.1/a";
  const B = "http://127.0.0.1/b";
  const C = "http://127.0.0.1/c";
  it.each([
    ["a link from the page is a new entry", at([A]), B, B, [A, B], 1],
    ["a link after going back drops the forward entries", at([A, B, C], 0), C, C, [A, C], 1],
    ["a link that is redirected is a new entry where it ended", at([A]), B, C, [A, C], 1],
    ["a redirect of the tab's own load replaces its entry", at([A, B]), B, C, [A, C], 1],
    ["the load the tab asked for changes nothing", at([A, B]), B, B, [A, B], 1],
    ["a link to the address before it does not repeat it", at([A, B], 1), C, B, [A, B], 1],
  ])("%s", (_, state, requested, url, history, index) => {
    const next = follow_frame(state, "t", requested, url);
    expect(next.tabs[0]).toMatchObject({ history, historyIndex: index, url: history[index], isLoading: false });
    if (url === state.tabs[0].url) expect(next).toBe(state);
  });

  it.each([
    ["the same address", "https://a.test", "a.test", true],
    ["the same address typed in full", "https://a.test", "https://a.test", true],
    ["another address", "https://a.test", "b.test", false],
    ["a tab without an address", "", "", false],
  ])("Enter on %s reloads: %s", (_, url, text, reloads) => {
    const tab = { id: "t", url, title: "", isLoading: false, history: url ? [url] : [], historyIndex: url ? 0 : -1 };
    expect(submits_current_address(tab, text)).toBe(reloads);
  });
});
