import { afterEach, describe, expect, it, vi } from "vitest";

import { click, render, type Rendered } from "../testing/testDom";
import { PreferenceRow, SettingsBadge, SettingsButton, ToggleSwitch, UiButton, UiEmptyState, UiPrimaryButton } from ".";

let rendered: Rendered | undefined;
afterEach(() => {
  rendered?.unmount();
  rendered = undefined;
});
const show = (node: React.ReactNode) => (rendered = render(node)).container;

describe("UI kit", () => {
  it("puts the component's classes first and the caller's last, and the primary button swaps colours", () => {
    const plain = show(<UiButton className="w-full">Go</UiButton>).querySelector("button")!;
    expect(plain.className.startsWith("inline-flex")).toBe(true);
    expect(plain.className.endsWith(" w-full")).toBe(true);
    expect(plain.hasAttribute("type")).toBe(false);
    rendered!.unmount();
    const primary = show(<UiPrimaryButton className="mt-2">Save</UiPrimaryButton>).querySelector("button")!.className.split(" ");
    expect(primary).toEqual(expect.arrayContaining(["bg-accent", "text-white", "border-accent", "hover:border-line2"]));
    expect(primary).not.toContain("bg-panel");
    expect(primary.at(-1)).toBe("mt-2");
  });

  it("settings buttons default to a secondary 28 px button of type button with the icon first", () => {
    const root = show(
      <form>
        <SettingsButton icon={<svg data-icon="" />}>Label</SettingsButton>
        <SettingsButton type="submit" variant="danger" className="x">Go</SettingsButton>
      </form>,
    );
    const [first, second] = Array.from(root.querySelectorAll("button"));
    expect(first.type).toBe("button");
    expect(first.className).toContain("h-7");
    expect(first.className).toContain("bg-surface");
    expect(first.firstElementChild?.hasAttribute("data-icon")).toBe(true);
    expect(second.type).toBe("submit");
    expect(second.className).toContain("bg-danger/10");
    expect(second.className.split(" ").at(-1)).toBe("x");
  });

  it("a toggle switch only reports clicks; a disabled one does not", () => {
    const onClick = vi.fn();
    const root = show(
      <>
        <ToggleSwitch on={false} onClick={onClick} ariaLabel="Sound" />
        <ToggleSwitch on onClick={onClick} ariaLabel="Off" disabled />
      </>,
    );
    const [live, off] = Array.from(root.querySelectorAll("button"));
    click(live);
    click(off);
    expect(onClick).toHaveBeenCalledTimes(1);
    expect(live.getAttribute("role")).toBe("switch");
    expect(live.getAttribute("aria-checked")).toBe("false");
    expect(off.getAttribute("aria-checked")).toBe("true");
  });

  it("renders optional parts only when given", () => {
    const root = show(
      <>
        <SettingsBadge>plain</SettingsBadge>
        <SettingsBadge dot>dotted</SettingsBadge>
        <PreferenceRow title="T" description="" />
        <UiEmptyState title="Empty" body="" />
      </>,
    );
    const [plain, dotted] = Array.from(root.querySelectorAll<HTMLElement>("span.rounded-full.border"));
    expect(plain.children).toHaveLength(0);
    expect(dotted.firstElementChild?.className).toContain("bg-text-muted");
    expect(root.querySelectorAll(".text-text-muted.mt-1")).toHaveLength(0);
    expect(root.querySelector("p")?.textContent).toBe("");
  });
});
