import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { click, render, type Rendered } from "../testing/testDom";
import { SidePanel } from "./SidePanel";

let rendered: Rendered | null = null;
afterEach(() => {
  rendered?.unmount();
  rendered = null;
});

function mouse(type: string, x: number, buttons: number, target: EventTarget = window) {
  act(() => {
    target.dispatchEvent(new MouseEvent(type, { bubbles: true, clientX: x, buttons }));
  });
}

describe("SidePanel", () => {
  it("locks the workspace tabs without a workspace and shows the notice for a stored one", () => {
    const onChangeView = vi.fn();
    rendered = render(<SidePanel view="vellin" onChangeView={onChangeView} hasWorkspace={false} width={420} onResize={() => {}} />);
    const tab = (id: string) => rendered!.container.querySelector(`.browser-sidebar-view-tab[data-variant='${id}']`)!;
    click(tab("editor"));
    click(tab("vellin"));
    expect(onChangeView).not.toHaveBeenCalled();
    click(tab("skills"));
    click(tab("browser"));
    expect(onChangeView.mock.calls).toEqual([["skills"], ["browser"]]);
    expect(rendered.container.querySelector(".browser-sidebar-no-workspace-tip")?.textContent).toBe("Open a workspace to use Vellin");
  });

  it("resizes between 320 and 720 px and ends the drag on a release seen anywhere", () => {
    const widths: number[] = [];
    rendered = render(<SidePanel view="editor" onChangeView={() => {}} hasWorkspace width={420} onResize={(w) => widths.push(w)} />);
    const handle = rendered.container.querySelector(".browser-sidebar-resize-handle")!;
    mouse("mousedown", 1000, 1, handle);
    expect(handle.getAttribute("data-dragging")).toBe("true");
    mouse("mousemove", 950, 1);
    mouse("mousemove", 200, 1);
    mouse("mousemove", 1400, 1);
    expect(widths).toEqual([470, 720, 320]);
    // The button came up over a frame or the native view: the next move sees no button held.
    mouse("mousemove", 900, 0);
    mouse("mousemove", 800, 1);
    expect(widths).toEqual([470, 720, 320]);
    expect(handle.getAttribute("data-dragging")).toBeNull();

    mouse("mousedown", 1000, 1, handle);
    mouse("mouseup", 1000, 0);
    mouse("mousemove", 900, 1);
    expect(widths).toHaveLength(3);
  });
});
