import { afterEach, describe, expect, it, vi } from "vitest";

import { createRoot, type Root } from "react-dom/client";

import { act } from "../testing/testDom";
import type { QuillmoorBridge } from "../lib/bridge";
import { BrowserTabView } from "./BrowserTabView";
import { frame_document, frame_reported, reset_frame_reports } from "./frameReports";
import type { BrowserTab } from "./tabs";

const A = "http://127.0.0.1:5173/a";
const B = "http://127.0.0.1:5173/b";

let root: Root | undefined;
let container: HTMLElement | undefined;
let refused: ((event: { payload: unknown }) => void) | undefined;


function fake_bridge() {
  const bridge: QuillmoorBridge = {
    label: "main",
    invoke: vi.fn(async () => null),
    listen: vi.fn(async (event: string, handler: (event: { payload: unknown }) => void) => {
      if (event === "browser-frame-refused") refused = handler;
      return () => {
        if (refused === handler) refused = undefined;
      };
    }),
    window: { minimize: vi.fn(async () => {}), toggleMaximize: vi.fn(async () => {}), close: vi.fn(async () => {}) },
  };
  window.__QUILLMOOR__ = bridge;
}

const tab = (url: string): BrowserTab => ({ id: "t1", url, title: "t", isLoading: true, history: [url], historyIndex: 0 });

afterEach(() => {
  act(() => root?.unmount());
  container?.remove();
  root = undefined;
  refused = undefined;
  reset_frame_reports();
  delete window.__QUILLMOOR__;
});

type Step = { load: true } | { refused: string } | { show: string };

// The shell tells every frame load cancelled with no response; only one that follows the frame's
// "load" of the address it shows is a page refusing to be framed.
describe("BrowserTabView and refused frames", () => {
  const cases: { name: string; steps: Step[]; fallsBack: boolean }[] = [
    { name: "a refusal after the frame's load", steps: [{ load: true }, { refused: A }], fallsBack: true },
    { name: "a load cancelled before any load (reloaded or gone)", steps: [{ refused: A }], fallsBack: false },
    { name: "another address refused", steps: [{ load: true }, { refused: B }], fallsBack: false },
    { name: "the address left behind", steps: [{ load: true }, { show: B }, { refused: A }], fallsBack: false },
    { name: "the new address, not loaded yet", steps: [{ load: true }, { show: B }, { refused: B }], fallsBack: false },
    { name: "the new address after its load", steps: [{ load: true }, { show: B }, { load: true }, { refused: B }], fallsBack: true },
  ];

  it.each(cases)("$name", async ({ steps, fallsBack }) => {
    fake_bridge();
    const onFailed = vi.fn();
    container = document.body.appendChild(document.createElement("div"));
    root = createRoot(container);
    const show = async (url: string) => {
      act(() => root!.render(<BrowserTabView tab={tab(url)} visible covered={false} onLoaded={() => {}} onFailed={onFailed} />));
      await act(async () => {});
    };
    await show(A);
    expect(refused).toBeDefined();
    for (const step of steps) {
      if ("load" in step) act(() => void container!.querySelector("iframe")!.dispatchEvent(new Event("load")));
      else if ("refused" in step) act(() => refused!({ payload: { url: step.refused } }));
      else await show(step.show);
    }
    expect(onFailed).toHaveBeenCalledTimes(fallsBack ? 1 : 0);
  });
});

describe("BrowserTabView and the frame's own navigations", () => {
  it("tells the addresses its frame went to, keeps the frame there, and loads the tab's next address anew", async () => {
    vi.useFakeTimers();
    try {
      fake_bridge();
      const onNavigated = vi.fn();
      const onFailed = vi.fn();
      container = document.body.appendChild(document.createElement("div"));
      root = createRoot(container);
      const show = async (url: string, history = [url]) => {
        const shown = { ...tab(url), history, historyIndex: history.indexOf(url) };
        act(() =>
          root!.render(<BrowserTabView tab={shown} visible covered={false} onLoaded={() => {}} onFailed={onFailed} onNavigated={onNavigated} />),
        );
        await act(async () => {});
      };
      const iframe = () => container!.querySelector("iframe")!;
      const srcSets: string[] = [];
      await show(A);
      const setAttribute = iframe().setAttribute.bind(iframe());
      iframe().setAttribute = (name: string, value: string) => {
        if (name === "src") srcSets.push(value);
        setAttribute(name, value);
      };
      const load = () => act(() => void iframe().dispatchEvent(new Event("load")));
      // The load the view asked for: told, and nothing to follow.
      load();
      act(() => {
        frame_reported({ requested: A, url: A });
        frame_document(A);
      });
      expect(onNavigated).not.toHaveBeenCalled();

      // A link in the frame: its "load" comes without a load asked for, before or after the report.
      load();
      act(() => {
        frame_reported({ requested: B, url: B });
        frame_document(B);
      });
      expect(onNavigated).toHaveBeenCalledWith("t1", B, B);
      await show(B, [A, B]);
      expect(srcSets).toEqual([]);
      // No time-out for a page the frame went to itself.
      act(() => vi.advanceTimersByTime(7000));
      expect(onFailed).not.toHaveBeenCalled();

      // Back: the frame loads the first address again, although its attribute still names it.
      await show(A, [A, B]);
      expect(srcSets).toEqual([A]);
      await show(B, [A, B]);
      expect(srcSets).toEqual([A, B]);
    } finally {
      vi.useRealTimers();
    }
  });
});
