// Checks that a stored workspace document has the JSON kinds the store's records need, so a
// damaged or foreign value is refused before it reaches the store (and every view reading it).

type Check = (value: unknown) => boolean;

const str: Check = (v) => typeof v === "string";
const num: Check = (v) => typeof v === "number" && Number.isFinite(v);
const bool: Check = (v) => typeof v === "boolean";
const any: Check = () => true;

function is_object(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

const list =
  (item: Check): Check =>
  (v) =>
    Array.isArray(v) && v.every(item);

const dict =
  (item: Check): Check =>
  (v) =>
    is_object(v) && Object.values(v).every(item);

// An object whose required members are present with their kind and whose optional members,
// when present, have theirs (an optional member may also be null). Other members pass.
function record(required: Record<string, Check>, optional: Record<string, Check> = {}): Check {
  return (v) => {
    if (!is_object(v)) return false;
    for (const [key, check] of Object.entries(required)) if (!check(v[key])) return false;
    for (const [key, check] of Object.entries(optional)) {
      const member = v[key];
      if (member !== undefined && member !== null && !check(member)) return false;
    }
    return true;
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

// True when every member the store restores has the kind its record needs.
export function workspace_document_shape_ok(value: unknown): boolean {
  return document(value);
}
