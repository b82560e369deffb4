import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { QuillmoorBridge } from "../lib/bridge";
import { initial_workspace_fields, useWorkspaceStore } from "../store/workspaceStore";
import { AppFrame } from "./AppFrame";
import { AppRoot, preload_app_root } from "./AppRoot";
import { TOGGLE_SIDE_PANEL_EVENT } from "./shortcuts";
import { act, by_text, click, key_down, render, type Rendered } from "../testing/testDom";
import { UiErrorBoundary } from "./UiErrorBoundary";

function fake_bridge(label = "main") {
  const calls: string[] = [];
  const bridge: QuillmoorBridge = {
    label,
    invoke: vi.fn(async (command: string) => {
      calls.push(command);
      if (command === "get_settings") return {};
      return null;
    }),
    listen: vi.fn(async () => () => {}),
    window: {
      minimize: vi.fn(async () => {}),
      toggleMaximize: vi.fn(async () => {}),
      close: vi.fn(async () => {}),
    },
  };
  window.__QUILLMOOR__ = bridge;
  return { bridge, calls };
}

let rendered: Rendered | undefined;
const project = { id: "p1", name: "Alpha", path: "/alpha", framework: "", packageManager: "", createdAt: "", updatedAt: "", lastOpenedAt: "" };

beforeEach(() => {
  localStorage.clear();
  useWorkspaceStore.setState(initial_workspace_fields());
});
afterEach(() => {
  rendered?.unmount();
  rendered = undefined;
  delete window.__QUILLMOOR__;
  vi.restoreAllMocks();
});

const button = (title: string) => rendered!.container.querySelector<HTMLButtonElement>(`button[title="${title}"]`);

describe("AppRoot", () => {
  // As the page entry does: the window's root code first, then the first render.
  it("renders the main application with the welcome view outside the program", async () => {
    await preload_app_root();
    rendered = render(<AppRoot />);
    expect(rendered.container.textContent).toContain("Build the future.");
    expect(rendered.container.querySelector("[data-quillmoor-drag-region]")).not.toBeNull();
  });

  it("renders nothing of the main application in the overlay window", async () => {
    fake_bridge("voice-overlay");
    await preload_app_root();
    rendered = render(<AppRoot />);
    expect(rendered.container.textContent).toBe("");
  });

  it("subscribes to both terminal events and reads the settings in the main window", async () => {
    const { bridge, calls } = fake_bridge("main");
    await preload_app_root();
    rendered = render(<AppRoot />);
    await act(async () => {});
    expect((bridge.listen as ReturnType<typeof vi.fn>).mock.calls.map(([name]) => name)).toEqual(["terminal-output", "terminal-status"]);
    expect(calls).toContain("get_settings");
    expect(rendered.container.textContent).toContain("Build the future.");
  });
});

describe("AppFrame", () => {
  it("on the welcome view disables the sidebar, navigation and side-panel controls but not settings", () => {
    rendered = render(<AppFrame />);
    expect(button("Show side panel")?.disabled).toBe(true);
    expect(button("Hide sidebar")?.disabled).toBe(true);
    expect(button("Navigate")?.disabled).toBe(true);
    expect(button("Cycle terminal layout (auto)")?.disabled).toBe(true);
    expect(button("Notifications")?.disabled).toBe(false);
    expect(rendered.container.textContent).not.toContain("Workspaces");
    click(button("Settings"));
    expect(useWorkspaceStore.getState().view).toBe("settings");
  });

  it("shows the project name, the sidebar off the welcome view, and cycles the layout on the workspace view", () => {
    useWorkspaceStore.setState({ view: "workspace", project });
    rendered = render(<AppFrame />);
    expect(rendered.container.textContent).toContain("Alpha");
    expect(rendered.container.textContent).toContain("Workspaces");
    click(button("Cycle terminal layout (auto)"));
    expect(useWorkspaceStore.getState().terminalLayout).toBe("two");
    expect(button("Cycle terminal layout (two)")).not.toBeNull();
    click(button("Hide sidebar"));
    expect(rendered.container.textContent).not.toContain("Workspaces");
    expect(localStorage.getItem("ovl-sidebar-collapsed")).toBe("1");
  });

  it("toggles and stores the side panel from the shortcut event, also on the welcome view", () => {
    rendered = render(<AppFrame />);
    act(() => {
      window.dispatchEvent(new CustomEvent(TOGGLE_SIDE_PANEL_EVENT));
    });
    expect(localStorage.getItem("ovl-side-panel-open")).toBe("1");
    act(() => useWorkspaceStore.setState({ view: "memory" }));
    expect(button("Hide side panel")?.disabled).toBe(false);
    click(button("Hide side panel"));
    expect(localStorage.getItem("ovl-side-panel-open")).toBe("0");
  });

  it("Ctrl+, on the page opens the settings view", () => {
    rendered = render(<AppFrame />);
    const event = key_down(document.body, ",", { ctrlKey: true });
    expect(event.defaultPrevented).toBe(true);
    expect(useWorkspaceStore.getState().view).toBe("settings");
  });

  it("opens the navigation menu and runs an entry", () => {
    useWorkspaceStore.setState({ view: "memory" });
    rendered = render(<AppFrame />);
    click(button("Navigate"));
    const terminal = by_text(rendered.container, '[role="menuitem"]', "Terminal⌘1") as HTMLButtonElement;
    expect(terminal.disabled).toBe(true); // no project open
    click(terminal);
    expect(rendered.container.querySelector('[role="menu"]')).not.toBeNull();
    click(by_text(rendered.container, '[role="menuitem"]', "Settings⌘,"));
    expect(useWorkspaceStore.getState().view).toBe("settings");
    expect(rendered.container.querySelector('[role="menu"]')).toBeNull();
  });

  it("has a Review entry after Pellucine that needs a project and marks the review view", () => {
    const entries = () => Array.from(rendered!.container.querySelectorAll<HTMLButtonElement>('[role="menuitem"]'));
    const review = () => entries().find((e) => e.textContent === "Review")!;
    useWorkspaceStore.setState({ view: "memory" });
    rendered = render(<AppFrame />);
    click(button("Navigate"));
    expect(entries().map((e) => e.textContent).slice(0, 5)).toEqual(["Terminal⌘1", "Lissendre⌘2", "Pellucine⌘3", "Review", "Quenmarch"]);
    expect(review().disabled).toBe(true);

    act(() => useWorkspaceStore.setState({ project }));
    expect(review().className).not.toContain("bg-white/[0.08]");
    click(review());
    expect(useWorkspaceStore.getState().view).toBe("review");
    click(button("Navigate"));
    expect(review().className).toContain("bg-white/[0.08]");
  });

  it("shows the themes notice until dismissed, and Appearance opens the settings", () => {
    rendered = render(<AppFrame />);
    expect(rendered.container.textContent).toContain("New themes available");
    click(by_text(rendered.container, "button", "Appearance"));
    expect(useWorkspaceStore.getState().view).toBe("settings");
    expect(localStorage.getItem("ovl-themes-toast-dismissed")).toBe("1");
    act(() => useWorkspaceStore.setState({ view: "welcome" }));
    expect(rendered.container.textContent).not.toContain("New themes available");
  });

  it("runs the window buttons through the bridge, closing after the pending save", async () => {
    const { bridge } = fake_bridge();
    rendered = render(<AppFrame />);
    click(rendered.container.querySelector('[data-window-action="minimize"]'));
    click(rendered.container.querySelector('[data-window-action="toggleMaximize"]'));
    expect(bridge.window.minimize).toHaveBeenCalledTimes(1);
    expect(bridge.window.toggleMaximize).toHaveBeenCalledTimes(1);
    click(rendered.container.querySelector('[data-window-action="close"]'));
    await act(async () => {});
    expect(bridge.window.close).toHaveBeenCalledTimes(1);
  });
});

describe("UiErrorBoundary", () => {
  it("shows the error panel and renders the children again after Try again", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    // React in development rethrows render errors through the window; keep jsdom from printing them.
    const silence = (event: ErrorEvent) => event.preventDefault();
    window.addEventListener("error", silence);
    let fail = true;
    function Fragile() {
      if (fail) throw new Error("broken view");
      return <p>recovered</p>;
    }
    rendered = render(
      <UiErrorBoundary>
        <Fragile />
      </UiErrorBoundary>,
    );
    expect(rendered.container.textContent).toContain("Quillmoor hit a UI error");
    expect(rendered.container.querySelector("pre")?.textContent).toBe("broken view");
    expect(console.error).toHaveBeenCalledWith("Quillmoor render error", expect.any(Error), expect.any(String));
    fail = false;
    click(by_text(rendered.container, "button", "Try again"));
    expect(rendered.container.textContent).toBe("recovered");
    window.removeEventListener("error", silence);
  });
});
