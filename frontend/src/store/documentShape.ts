// Restores a stored workspace document member by member: a record or member whose JSON kind is
// not the one the store's records need is left out, and the rest comes through. One odd member
// (a task whose acceptanceCriteria is a text) must not cost the user the whole document.

const LEFT_OUT = Symbol("left out");
type Kept = unknown | typeof LEFT_OUT;
// What a check keeps of a value; `report.leftOut` is set when anything inside was left out.
type Check = (value: unknown, report: { leftOut: boolean }) => Kept;

const kind =
  (test: (v: unknown) => boolean): Check =>
  (v) =>
    test(v) ? v : LEFT_OUT;

const str = kind((v) => typeof v === "string");
const num = kind((v) => typeof v === "number" && Number.isFinite(v));
const bool = kind((v) => typeof v === "boolean");
const any: Check = (v) => v;

function is_object(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

// A list keeps the items that pass.
const list =
  (item: Check): Check =>
  (v, report) => {
    if (!Array.isArray(v)) return LEFT_OUT;
    const kept: unknown[] = [];
    for (const element of v) {
      const k = item(element, report);
      if (k === LEFT_OUT) report.leftOut = true;
      else kept.push(k);
    }
    return kept;
  };

const dict =
  (item: Check): Check =>
  (v, report) => {
    if (!is_object(v)) return LEFT_OUT;
    const kept: Record<string, unknown> = {};
    for (const [key, member] of Object.entries(v)) {
      const k = item(member, report);
      if (k === LEFT_OUT) report.leftOut = true;
      else kept[key] = k;
    }
    return kept;
  };

// An object is kept when its required members have their kind; an optional member of the wrong
// kind is left out (null passes as "absent"). Other members pass as they are.
function record(required: Record<string, Check>, optional: Record<string, Check> = {}): Check {
  return (v, report) => {
    if (!is_object(v)) return LEFT_OUT;
    const kept: Record<string, unknown> = { ...v };
    for (const [key, check] of Object.entries(required)) {
      const k = check(v[key], report);
      if (k === LEFT_OUT) return LEFT_OUT;
      kept[key] = k;
    }
    for (const [key, check] of Object.entries(optional)) {
      const member = v[key];
      if (member === undefined || member === null) continue;
      const k = check(member, report);
      if (k === LEFT_OUT) {
        report.leftOut = true;
        delete kept[key];
      } else {
        kept[key] = k;
      }
    }
    return kept;
  };
}

const strings = list(str);

const project = record(
  { id: str, name: str, path: str },
  { framework: str, packageManager: str, createdAt: str, updatedAt: str, lastOpenedAt: str },
);

const project_summary = record(
  {},
  {
    path: str,
    name: str,
    isGitRepo: bool,
    framework: str,
    packageManager: str,
    languages: strings,
    scripts: dict(str),
    testCommands: strings,
    buildCommands: strings,
    importantFiles: strings,
    importantDirectories: strings,
  },
);

const pane = record(
  { id: str, title: str, cwd: str, status: str },
  { workspaceId: str, tabId: str, shell: str, agentId: str, taskId: str, processId: num },
);

const agent = record(
  { id: str, name: str, cliType: str, status: str },
  {
    projectId: str,
    role: str,
    command: str,
    commandTemplate: str,
    systemPrompt: str,
    maxInstances: num,
    autoApprove: bool,
    enabled: bool,
    assignedTerminalPane: str,
    accountId: str,
    sessionId: str,
    errorState: str,
  },
);

const mission = record({ id: str });

const task = record(
  { id: str, title: str, status: str },
  {
    missionId: str,
    projectId: str,
    description: str,
    acceptanceCriteria: strings,
    type: str,
    priority: str,
    assignedAgentId: str,
    dependencies: strings,
    relatedFiles: strings,
    commandPrompt: str,
    resultSummary: str,
    errorOutput: str,
    createdAt: str,
    updatedAt: str,
    startedAt: str,
    completedAt: str,
  },
);

const prompt_entry = record({ id: str, prompt: str }, { projectId: str, source: str, target: str, createdAt: str });

const history_entry = record(
  { project, summary: project_summary },
  {
    layoutCount: num,
    terminalLayout: str,
    activePaneId: str,
    collapsedPaneIds: strings,
    agents: list(agent),
    panes: list(pane),
    promptHistory: list(prompt_entry),
    previewUrl: str,
    previewDraftUrl: str,
  },
);

const provider_account = record(
  { id: str, provider: str },
  { label: str, env: dict(str), usageUsed: num, usageLimit: num, resetAt: str, enabled: bool, notes: str },
);

const settings = record(
  {},
  {
    maxParallelAgents: num,
    defaultShell: str,
    requireDangerousConfirmation: bool,
    autoApprove: bool,
    autoInstallGraphify: bool,
    autoApplyEnabledSkills: bool,
    enabledSkillPaths: strings,
    terminalFontSize: num,
    providerAccounts: list(provider_account),
    cloudSyncEnabledProjectIds: strings,
    cloudSyncApiBase: str,
  },
);

const document = record(
  {},
  {
    view: any,
    project,
    projectSummary: project_summary,
    workspaceHistory: list(history_entry),
    layoutCount: num,
    terminalLayout: str,
    rightDockTab: str,
    promptHistory: list(prompt_entry),
    previewUrl: str,
    previewDraftUrl: str,
    activeMissionId: str,
    missions: list(mission),
    tasks: list(task),
    agents: list(agent),
    panes: list(pane),
    settings,
  },
);

interface RestoredDocument {
  doc: Record<string, unknown>;
  // Something of the stored document was left out: its text must be kept before a save replaces it.
  leftOut: boolean;
}

// The members of a stored document that the store can restore. `value` is an object.
export function restorable_workspace_document(value: Record<string, unknown>): RestoredDocument {
  const report = { leftOut: false };
  const kept = document(value, report);
  return { doc: kept === LEFT_OUT ? {} : (kept as Record<string, unknown>), leftOut: report.leftOut || kept === LEFT_OUT };
}
