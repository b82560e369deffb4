// The "review" view: the open project's git status next to the task counts, a test run in the
// first pane and the export of a review report.
import { ClipboardCheck, FileDown, FlaskConical, GitBranch, RefreshCw } from "lucide-react";
import { useCallback, useEffect, useState } from "react";

import { export_review_report, git_status, run_command } from "../lib/commands";
import { useWorkspaceStore } from "../store/workspaceStore";
import { UiBadge, UiButton, UiEmptyState, UiIconButton, UiPanel, UiPrimaryButton } from "../ui";
import { build_review_report, diff_or_summary, NO_CHANGES_TEXT } from "./reviewReport";

const TEST_COMMAND = "npm test";

// Loads git_status for the open project into the store. An answer that arrives after another
// project was opened is dropped; a failure leaves the stored status as it was and is shown as
// git's error (never as "no changes") until a refresh succeeds.
function useGitRefresh() {
  const project = useWorkspaceStore((s) => s.project);
  const [running, setRunning] = useState(0);
  const [failure, setFailure] = useState<{ projectId: string; text: string } | null>(null);
  const refresh = useCallback(async () => {
    const asked = useWorkspaceStore.getState().project;
    if (!asked) return;
    setRunning((n) => n + 1);
    try {
      const answer = await git_status(asked.path);
      const state = useWorkspaceStore.getState();
      if (state.project?.id === asked.id) {
        state.setGit(answer, asked.id);
        setFailure(null);
      }
    } catch (err) {
      if (useWorkspaceStore.getState().project?.id === asked.id) setFailure({ projectId: asked.id, text: String(err) });
      throw err;
    } finally {
      setRunning((n) => n - 1);
    }
  }, []);
  useEffect(() => {
    refresh().catch(() => {});
  }, [project?.id, refresh]);
  const error = failure && failure.projectId === project?.id ? failure.text : null;
  return { loading: running > 0, refresh, error };
}

export function ReviewView({ compact = false }: { compact?: boolean }) {
  const project = useWorkspaceStore((s) => s.project);
  // Another project's status is neither shown nor exported as this one's.
  const git = useWorkspaceStore((s) => (s.project && s.gitProjectId === s.project.id ? s.git : null));
  const tasks = useWorkspaceStore((s) => s.tasks);
  const { loading, refresh, error } = useGitRefresh();
  const [message, setMessage] = useState("");

  if (!project) {
    return (
      <div className="h-full w-full bg-[#0a0a0b] p-8">
        <UiEmptyState title="No project open" body="Open a project before reviewing changes." />
      </div>
    );
  }

  const complete = tasks.filter((task) => task.status === "Complete").length;
  const failed = tasks.filter((task) => task.status === "Failed").length;
  const changedFiles = git?.changedFiles ?? [];
  // A diff git could not give (too large, or git's error) is told in its place, above the summary.
  const diffFailure = git && !git.diff ? (git.diffError ?? "") : "";

  const runTests = () => {
    const first = useWorkspaceStore.getState().panes[0];
    if (first) run_command(first.id, TEST_COMMAND, project.path).catch(() => {});
  };
  const exportReport = () => {
    const content = build_review_report(project.name, git);
    export_review_report(project.path, project.name, content).then(
      (path) => setMessage(`Exported ${path}`),
      () => {},
    );
  };

  return (
    <div className="thin-scrollbar h-full w-full overflow-auto bg-[#0a0a0b] p-6">
      <div className={compact ? "grid grid-rows-[auto_1fr] gap-4" : "grid min-h-full grid-cols-[360px_minmax(0,1fr)] gap-4"}>
        <UiPanel className="flex min-w-0 flex-col p-4">
          <header className="flex items-center gap-2">
            <ClipboardCheck size={16} aria-hidden="true" className="text-white/70" />
            <h1 className="m-0 flex-1 text-[14px] font-semibold text-white">Mission review</h1>
            <UiIconButton
              size={7}
              tone="outlined"
              label="Refresh"
              disabled={loading}
              onClick={() => refresh().catch(() => {})}
            >
              <RefreshCw size={13} aria-hidden="true" className={loading ? "animate-spin" : undefined} />
            </UiIconButton>
          </header>

          <div className="mt-3 flex flex-wrap gap-2">
            <UiBadge tone="green">{complete} complete</UiBadge>
            <UiBadge tone={failed > 0 ? "red" : "neutral"}>{failed} failed</UiBadge>
          </div>

          <h2 className="mb-2 mt-5 flex items-center gap-1.5 text-[12px] font-semibold uppercase tracking-wide text-white/50">
            <GitBranch size={13} aria-hidden="true" />
            Changed files
          </h2>
          {error && (
            <p role="alert" className="m-0 mb-2 whitespace-pre-wrap break-words font-mono text-[12px] text-danger">
              {error}
            </p>
          )}
          {changedFiles.length > 0 ? (
            <ul className="m-0 flex list-none flex-col gap-1 p-0" aria-label="Changed files">
              {changedFiles.map((file, index) => (
                <li key={`${index}:${file}`} title={file} className="truncate font-mono text-[12px] text-white/80">
                  {file}
                </li>
              ))}
            </ul>
          ) : error ? null : (
            <p className="m-0 text-[12.5px] text-white/50">{NO_CHANGES_TEXT}</p>
          )}

          <div className="mt-5 flex flex-wrap gap-2">
            <UiButton type="button" onClick={runTests}>
              <FlaskConical size={14} aria-hidden="true" />
              Run tests
            </UiButton>
            <UiPrimaryButton type="button" onClick={exportReport}>
              <FileDown size={14} aria-hidden="true" />
              Export report
            </UiPrimaryButton>
          </div>
          {message && (
            <div role="status" className="mt-3 break-all rounded-md border border-emerald-500/40 bg-emerald-500/10 px-3 py-2 text-[12px] text-emerald-200">
              {message}
            </div>
          )}
        </UiPanel>

        <UiPanel className="flex min-h-0 min-w-0 flex-col p-4">
          <h2 className="m-0 text-[14px] font-semibold text-white">Git diff</h2>
          {diffFailure && (
            <p data-review-diff-error className="m-0 mt-3 whitespace-pre-wrap break-words font-mono text-[12px] text-danger">
              {diffFailure}
            </p>
          )}
          {(!diffFailure || git?.diffStat) && (
            <pre
              data-review-diff
              className="thin-scrollbar mt-3 min-h-0 flex-1 overflow-auto whitespace-pre-wrap break-words rounded-md border border-line bg-black/40 p-3 font-mono text-[12px] leading-relaxed text-white/80"
            >
              {diff_or_summary(git, "Refresh to load diff.")}
            </pre>
          )}
        </UiPanel>
      </div>
    </div>
  );
}
