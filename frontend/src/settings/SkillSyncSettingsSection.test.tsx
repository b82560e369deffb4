import { afterEach, describe, expect, it } from "vitest";

import { by_text, click, render, type Rendered } from "../testing/testDom";
import { default_settings } from "../store/defaults";
import type { AppSettings } from "../store/types";
import { SkillSyncSettingsSection } from "./SkillSyncSettingsSection";

let view: Rendered;
afterEach(() => view?.unmount());

function show(settings: AppSettings, set: (s: AppSettings) => void = () => {}) {
  view = render(<SkillSyncSettingsSection localSettings={settings} setLocalSettings={set} />);
  return view.container;
}

describe("SkillSyncSettingsSection", () => {
  it("negates auto-apply in a copy of the whole working copy", () => {
    const settings = { ...default_settings(), autoApplyEnabledSkills: true };
    const seen: AppSettings[] = [];
    const root = show(settings, (s) => seen.push(s));
    const toggle = root.querySelector<HTMLButtonElement>('[aria-label="Toggle auto-apply skills"]')!;
    expect(toggle.getAttribute("aria-checked")).toBe("true");
    click(toggle);
    expect(seen).toEqual([{ ...settings, autoApplyEnabledSkills: false }]);
    expect(settings.autoApplyEnabledSkills).toBe(true);
  });

  it("counts the enabled skills, neutral at 0, and its other buttons do nothing", () => {
    const cases: Array<[string[], string, string]> = [
      [[], "0", "text-text-secondary"],
      [["a/SKILL.md", "b/SKILL.md"], "2", "text-success"],
    ];
    for (const [paths, count, tone] of cases) {
      const seen: AppSettings[] = [];
      const root = show({ ...default_settings(), autoApplyEnabledSkills: false, enabledSkillPaths: paths }, (s) => seen.push(s));
      const badge = by_text(root, "span", count)!;
      expect(badge.className).toContain(tone);
      expect(root.querySelector('[aria-label="Toggle auto-apply skills"]')!.getAttribute("aria-checked")).toBe("false");
      for (const label of ["Browse skills", "Sync", "Uninstall all"]) click(by_text(root, "button", label));
      expect(seen).toEqual([]);
      expect(root.textContent).toContain("No skills yet");
      view.unmount();
    }
    view = render(<div />);
  });
});
