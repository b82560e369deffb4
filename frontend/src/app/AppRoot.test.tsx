import { afterEach, describe, expect, it, vi } from "vitest";

import type { QuillmoorBridge } from "../lib/bridge";
import { AppRoot, preload_app_root } from "./AppRoot";
import { render, type Rendered } from "../testing/testDom";

// Counts the evaluations of each window's root module.
const evaluated = vi.hoisted(() => ({ main: 0, overlay: 0 }));
vi.mock("./MainWindowApp", async (original) => {
  evaluated.main += 1;
  return original();
});
vi.mock("../voice/VoiceOverlayView", async (original) => {
  evaluated.overlay += 1;
  return original();
});

let rendered: Rendered | undefined;
afterEach(() => {
  rendered?.unmount();
  rendered = undefined;
  delete window.__QUILLMOOR__;
});

describe("AppRoot's code per window", () => {
  // The main window's code must stay out of the overlay's page, which shares its web process.
  it("fetches only the overlay's code in the overlay window, and only the main code in the main window", async () => {
    window.__QUILLMOOR__ = {
      label: "voice-overlay",
      invoke: vi.fn(async () => null),
      listen: vi.fn(async () => () => {}),
    } as unknown as QuillmoorBridge;
    await preload_app_root();
    rendered = render(<AppRoot />);
    expect(evaluated).toEqual({ main: 0, overlay: 1 });
    rendered.unmount();
    rendered = undefined;
    delete window.__QUILLMOOR__;

    await preload_app_root();
    rendered = render(<AppRoot />);
    expect(evaluated).toEqual({ main: 1, overlay: 1 });
    expect(rendered.container.textContent).toContain("Build the future.");
  });
});
