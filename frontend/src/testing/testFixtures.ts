// Records for the tests.
import type { Project, ProjectSummary } from "../lib/records";
import type { Agent, Pane, ProviderAccount, Task } from "../store/types";

export function project(id: string, name = id): Project {
  const t = "2024-05-01T12:00:00+00:00";
  return { id, name, path: `/work/${name}`, framework: "react", packageManager: "npm", createdAt: t, updatedAt: t, lastOpenedAt: t };
}

export function summary(name: string): ProjectSummary {
  return {
    path: `/work/${name}`,
    name,
    isGitRepo: true,
    framework: "react",
    packageManager: "npm",
    languages: ["TypeScript"],
    scripts: { dev: "vite" },
    testCommands: [],
    buildCommands: [],
    importantFiles: [],
    importantDirectories: [],
  };
}

export function pane(id: string, fields: Partial<Pane> = {}): Pane {
  return { id, workspaceId: "main", tabId: "main-build", title: id, cwd: "/work", shell: "", status: "idle", ...fields };
}

export function agent(id: string, fields: Partial<Agent> = {}): Agent {
  return {
    id,
    projectId: "p1",
    name: id,
    role: "Builder",
    cliType: "codex",
    command: "codex",
    commandTemplate: "",
    systemPrompt: "",
    maxInstances: 1,
    autoApprove: false,
    enabled: true,
    status: "idle",
    ...fields,
  };
}

export function provider_account(id: string, fields: Partial<ProviderAccount> = {}): ProviderAccount {
  return { id, provider: "codex", label: id, env: {}, usageUsed: 0, usageLimit: 0, enabled: true, ...fields };
}

export function task(id: string, fields: Partial<Task> = {}): Task {
  return {
    id,
    missionId: "m1",
    projectId: "p1",
    title: id,
    description: "",
    acceptanceCriteria: [],
    type: "feature",
    priority: "high",
    status: "Backlog",
    dependencies: [],
    relatedFiles: [],
    createdAt: "2024-05-01T00:00:00.000Z",
    updatedAt: "2024-05-01T00:00:00.000Z",
    ...fields,
  };
}
