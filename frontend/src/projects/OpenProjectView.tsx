// The "New workspace" screen: a folder path, typed or picked, is opened as a project and handed to
// the store, which moves on to the layout view.
import clsx from "clsx";
import { ArrowRight, Check, Folder, Loader2 } from "lucide-react";
import { useRef, useState, type FormEvent } from "react";

import { pick_project_directory } from "../lib/commands";
import { error_text } from "../lib/errors";
import { useWorkspaceStore } from "../store/workspaceStore";
import { listen_mcp_install, MCP_SETUP_TEXT, mcp_open_ended, mcp_open_started, useMcpInstall } from "../store/mcpInstall";
import { open_project_folder } from "./openFlow";

const STEPS = ["Choose folder", "Scan project", "Configure launch"];

export function OpenProjectView() {
  const openWorkspaceSession = useWorkspaceStore((s) => s.openWorkspaceSession);
  const [path, setPath] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  // A second submit in the same tick sees the flag before the re-render disables the button.
  const busyRef = useRef(false);
  const [opening, setOpening] = useState("");
  const settingUp = useMcpInstall((s) => opening !== "" && s.installing[opening] === true);

  const browse = async () => {
    try {
      const picked = await pick_project_directory();
      if (picked) setPath(picked);
    } catch {
      // a picker that cannot open leaves the typed path as it is
    }
  };

  const submit = async (event?: FormEvent) => {
    event?.preventDefault();
    if (!path || busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setError("");
    setOpening(path);
    mcp_open_started(path);
    // Subscribed ahead of the open's call, so the page hears the install's first event.
    void listen_mcp_install();
    try {
      const { project, summary } = await open_project_folder(
        path,
        () => useWorkspaceStore.getState().settings.autoInstallGraphify,
      );
      openWorkspaceSession(project, summary);
    } catch (failure) {
      setError(error_text(failure));
    } finally {
      mcp_open_ended(path);
      busyRef.current = false;
      setBusy(false);
    }
  };

  return (
    <div className="thin-scrollbar h-full w-full overflow-y-auto bg-[#0a0a0b]">
      <div className="mx-auto flex min-h-full w-full max-w-2xl flex-col justify-center px-8 py-12">
        <form
          onSubmit={submit}
          className="rounded-2xl border border-white/[0.08] bg-white/[0.02] p-8 shadow-[0_24px_60px_-30px_rgba(0,0,0,0.9)]"
        >
          <div className="text-[10px] font-bold uppercase tracking-[0.14em] text-accent">New workspace</div>
          <h1 className="mb-0 mt-2 text-[26px] font-black tracking-tight text-white">Add a project to Wendlow.</h1>
          <p className="mt-2 text-[13px] leading-relaxed text-white/55">
            Pick a folder, Wendlow scans it for framework + scripts, then you choose the terminal layout and CLI agents.
          </p>

          <ol className="mt-6 flex flex-wrap gap-2">
            {STEPS.map((label, index) => (
              <StepChip key={label} number={index + 1} label={label} done={index === 0 && path !== ""} />
            ))}
          </ol>

          <div className="mt-6 flex gap-2">
            <label className="flex min-w-0 flex-1 items-center gap-2 rounded-lg border border-white/[0.10] bg-black/30 px-3 focus-within:border-accent/60">
              <Folder size={15} className="shrink-0 text-white/45" aria-hidden="true" />
              <input
                type="text"
                value={path}
                onChange={(e) => setPath(e.target.value)}
                placeholder="C:\Users\me\projects\my-app"
                spellCheck={false}
                aria-label="Project folder"
                className="h-10 min-w-0 flex-1 bg-transparent font-mono text-[13px] text-white placeholder:text-white/30 focus:outline-none"
              />
            </label>
            <button
              type="button"
              onClick={browse}
              className="h-10 shrink-0 rounded-lg border border-white/[0.10] bg-white/[0.04] px-4 text-[13px] font-semibold text-white/85 transition-colors hover:border-white/20 hover:bg-white/[0.08]"
            >
              Browse
            </button>
          </div>

          {busy && settingUp && (
            // No icon that turns: the button's does already, and each one repaints every frame of
            // the wait (a few percent of a core on the software rasterizer).
            <div role="status" className="mt-4 text-[12.5px] text-white/70">
              {MCP_SETUP_TEXT}
            </div>
          )}

          {error !== "" && (
            <div
              role="alert"
              className="mt-4 whitespace-pre-wrap break-words rounded-lg border border-red-500/40 bg-red-500/10 px-3 py-2 text-[12.5px] text-red-200"
            >
              {error}
            </div>
          )}

          <div className="mt-8 flex items-center justify-between gap-4 border-t border-white/[0.06] pt-5">
            <span className="text-[11px] text-white/40">Local-first · nothing leaves your machine</span>
            <button
              type="submit"
              disabled={path === "" || busy}
              className="inline-flex h-10 items-center gap-2 rounded-lg bg-accent px-4 text-[13px] font-semibold text-white transition-colors hover:bg-blue-500/90 disabled:cursor-not-allowed disabled:opacity-50"
            >
              Scan and continue
              {busy ? (
                <Loader2 size={15} className="animate-spin" aria-hidden="true" />
              ) : (
                <ArrowRight size={15} aria-hidden="true" />
              )}
            </button>
          </div>
        </form>
      </div>
    </div>
  );
}

function StepChip({ number, label, done }: { number: number; label: string; done: boolean }) {
  return (
    <li
      data-done={done}
      className={clsx(
        "flex items-center gap-2 rounded-full border px-3 py-1 text-[11.5px] font-semibold",
        done ? "border-accent/50 bg-accent/10 text-accent" : "border-white/[0.08] bg-white/[0.02] text-white/55",
      )}
    >
      <span
        className={clsx(
          "flex h-4 w-4 items-center justify-center rounded-full text-[10px]",
          done ? "bg-accent text-white" : "bg-white/[0.08] text-white/70",
        )}
      >
        {done ? <Check size={10} strokeWidth={3} aria-hidden="true" /> : number}
      </span>
      {label}
    </li>
  );
}
