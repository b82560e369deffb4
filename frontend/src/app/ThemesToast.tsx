import { ArrowRight } from "lucide-react";
import { useState } from "react";

import { useWorkspaceStore } from "../store/workspaceStore";
import { UiDismissButton } from "../ui";
import { BRAND_SYMBOL_SRC } from "./brand";
import { read_themes_toast_dismissed, write_themes_toast_dismissed } from "./layoutPrefs";

export function ThemesToast() {
  const view = useWorkspaceStore((s) => s.view);
  const setView = useWorkspaceStore((s) => s.setView);
  const [dismissed, setDismissed] = useState(read_themes_toast_dismissed);

  if (view !== "welcome" || dismissed) return null;

  const dismiss = () => {
    setDismissed(true);
    write_themes_toast_dismissed();
  };

  return (
    <div className="fixed bottom-4 left-4 z-40 w-[260px] rounded-xl border border-white/[0.08] bg-[#111114]/95 p-3 shadow-[0_16px_40px_-12px_rgba(0,0,0,0.7)] backdrop-blur-md">
      <div className="flex items-start gap-2.5">
        <span className="flex h-8 w-8 shrink-0 items-center justify-center rounded-lg border border-white/[0.06] bg-white/[0.03]">
          <img src={BRAND_SYMBOL_SRC} alt="" draggable={false} className="h-5 w-5" />
        </span>
        <div className="min-w-0 flex-1 pt-0.5 text-[12.5px] font-semibold text-white/90">New themes available</div>
        <UiDismissButton onClick={dismiss} />
      </div>
      <p className="mb-3 mt-2 text-[11.5px] leading-relaxed text-white/55">
        Dracula is now the default, with more themes ready.
      </p>
      <button
        type="button"
        onClick={() => {
          dismiss();
          setView("settings");
        }}
        className="inline-flex items-center gap-1.5 rounded-md bg-white px-2.5 py-1 text-[11.5px] font-semibold text-black transition-colors hover:bg-white/90"
      >
        Appearance
        <ArrowRight size={12} />
      </button>
    </div>
  );
}
