// The "workspace" view: the pane grid above a strip with the project's scan and the fleet panel.
import { FolderOpen } from "lucide-react";

import { useWorkspaceStore } from "../store/workspaceStore";
import type { ProjectSummary } from "../lib/records";
import { FleetUtilizationPanel } from "./FleetUtilizationPanel";
import { WorkspaceGrid } from "./WorkspaceGrid";

export function WorkspaceView() {
  const hasProject = useWorkspaceStore((s) => s.project !== null);
  const summary = useWorkspaceStore((s) => s.projectSummary);
  const setView = useWorkspaceStore((s) => s.setView);

  if (!hasProject) {
    return (
      <div className="flex h-full w-full items-center justify-center p-8">
        <button
          type="button"
          onClick={() => setView("open")}
          className="flex max-w-md flex-col items-center gap-2 rounded-xl border border-dashed border-line bg-panel px-10 py-8 text-center transition-colors hover:border-line2 hover:bg-panel2"
        >
          <FolderOpen size={22} className="text-zinc-400" aria-hidden="true" />
          <span className="text-[15px] font-semibold text-zinc-100">No workspace open</span>
          <span className="text-[13px] text-zinc-400">Open a local project to enter the main workspace.</span>
        </button>
      </div>
    );
  }

  return (
    <div className="grid h-full w-full grid-rows-[minmax(0,1fr)_96px]">
      <div className="min-h-0 min-w-0">
        <WorkspaceGrid />
      </div>
      <div className="grid min-h-0 grid-cols-[minmax(0,1fr)_300px] border-t border-line bg-panel">
        <ScanStrip summary={summary} />
        <div className="min-w-0 border-l border-line">
          <FleetUtilizationPanel />
        </div>
      </div>
    </div>
  );
}

export function scan_values(summary: ProjectSummary | null): Array<[string, string]> {
  const languages = summary?.languages ?? [];
  const scripts = Object.keys(summary?.scripts ?? {});
  return [
    ["Framework:", summary?.framework || "unknown"],
    ["Package manager:", summary?.packageManager || "unknown"],
    ["Languages:", languages.length > 0 ? languages.join(", ") : "unknown"],
    ["Scripts:", scripts.length > 0 ? scripts.join(", ") : "none"],
  ];
}

function ScanStrip({ summary }: { summary: ProjectSummary | null }) {
  return (
    <div className="min-w-0 overflow-hidden px-4 py-2">
      <h2 className="m-0 text-[11px] font-semibold uppercase tracking-[0.08em] text-zinc-400">Project scan</h2>
      <dl className="m-0 mt-1.5 grid grid-cols-2 gap-x-6 gap-y-1 text-[12px]">
        {scan_values(summary).map(([label, value]) => (
          <div key={label} className="flex min-w-0 gap-1.5">
            <dt className="shrink-0 text-zinc-500">{label}</dt>
            <dd className="m-0 truncate text-zinc-200" title={value}>
              {value}
            </dd>
          </div>
        ))}
      </dl>
    </div>
  );
}
