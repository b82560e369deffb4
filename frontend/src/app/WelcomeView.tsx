import { useWorkspaceStore } from "../store/workspaceStore";
import { BRAND_LOGO_DARK_SRC, BRAND_SYMBOL_SRC } from "./brand";

const HINTS = ["Ctrl+N · New Terminal", "Ctrl+D · Split Right", "Ctrl+, · Settings"];

export function WelcomeView() {
  const setView = useWorkspaceStore((s) => s.setView);
  return (
    <div className="thin-scrollbar h-full w-full overflow-y-auto bg-[#0a0a0b]">
      <div className="mx-auto flex min-h-full w-full max-w-5xl flex-col items-center justify-center px-8 py-12">
        <img
          src={BRAND_LOGO_DARK_SRC}
          alt="Ostravel"
          draggable={false}
          className="h-14 w-auto select-none drop-shadow-[0_6px_18px_rgba(0,0,0,0.45)]"
        />
        <h1 className="mb-0 mt-6 text-center text-[clamp(1.55rem,2.5vw,2.4rem)] font-black tracking-tight text-white">
          Build the future.
        </h1>
        <p className="mb-14 mt-2 text-center text-[14px] text-white/55">Choose how you want to work.</p>
        <LauncherCard label="Wendlow" keyHint="Ctrl+T" onClick={() => setView("open")} />
        <div className="mt-14 flex flex-wrap justify-center gap-12">
          {HINTS.map((hint) => (
            <span key={hint} className="text-[10px] font-bold uppercase tracking-[0.14em] text-white/35">
              {hint}
            </span>
          ))}
        </div>
      </div>
    </div>
  );
}

function LauncherCard({ label, keyHint, onClick }: { label: string; keyHint: string; onClick(): void }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className="group relative flex w-full max-w-md items-center gap-4 overflow-hidden rounded-2xl border border-white/[0.08] bg-white/[0.02] px-5 py-4 text-left transition duration-200 hover:-translate-y-0.5 hover:border-indigo-400/50 hover:shadow-[0_10px_36px_-10px_rgba(99,102,241,0.55)]"
    >
      <span className="absolute inset-x-0 top-0 h-0.5 bg-[linear-gradient(90deg,transparent,#6366f1,#38bdf8,transparent)]" />
      <span className="flex h-10 w-10 shrink-0 items-center justify-center rounded-xl border border-white/[0.06] bg-white/[0.03] transition-transform duration-200 group-hover:scale-110">
        <img src={BRAND_SYMBOL_SRC} alt="" draggable={false} className="h-6 w-6" />
      </span>
      <span className="min-w-0 flex-1 text-[15px] font-bold text-white">{label}</span>
      <span className="rounded-full border border-white/10 bg-white/[0.04] px-2.5 py-1 text-[10px] font-bold uppercase tracking-[0.12em] text-white/60">
        {keyHint}
      </span>
    </button>
  );
}
