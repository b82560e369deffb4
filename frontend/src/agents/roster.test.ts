import { describe, expect, it } from "vitest";

import { default_agent_roster } from "../store/defaults";
import { agent, provider_account as account } from "../testing/testFixtures";
import type { Agent } from "../store/types";
import { agent_one_shot_templates, type AgentCliType } from "../store/agentKinds";
import {
  account_option_label,
  added_builder_agent,
  build_roster,
  cli_change_patch,
  make_roster_agent,
  preset_roster,
  roster_chips,
  roster_ready_text,
} from "./roster";

const names = (roster: Agent[]) => roster.map((a) => a.name);

describe("roster edits", () => {
  it("shows the first layoutCount agents of a freshly opened project under their own names", () => {
    const roster = build_roster("p1", 4, default_agent_roster("p1"));
    expect(names(roster)).toEqual(["Coordinator", "Builder 1", "Builder 2", "Tester 3"]);
    expect(roster.every((a) => a.cliType === "codex" && a.enabled && a.status === "idle")).toBe(true);
  });

  it("fills new slots with numbered codex agents and roles by slot", () => {
    const solo = build_roster("p1", 1, default_agent_roster("p1"));
    const max = build_roster("p1", 8, solo);
    expect(names(max)).toEqual(["Coordinator", "Codex 2", "Codex 3", "Codex 4", "Codex 5", "Codex 6", "Codex 7", "Codex 8"]);
    expect(max.slice(1).map((a) => a.role)).toEqual([
      "Builder",
      "Reviewer",
      "Tester",
      "Scout",
      "UI Polisher",
      "Refactor Agent",
      "Docs Agent",
    ]);
    expect(max[0].id).toBe(solo[0].id);
    expect(build_roster("p1", 10, [])[9].role).toBe("Builder");
  });

  const previous = agent("a2", {
    name: "Codex 2",
    role: "Reviewer",
    cliType: "codex",
    command: "codex",
    commandTemplate: "my template",
    systemPrompt: "be brief",
    maxInstances: 3,
    autoApprove: true,
    enabled: false,
    status: "running",
    accountId: "acc-1",
    sessionId: "0199a1b2-0000-4000-8000-000000000001",
    currentTask: "t1",
    assignedTerminalPane: "pane-1",
    errorState: "boom",
  });

  it.each<[string, AgentCliType, Agent | undefined, Partial<Agent>]>([
    [
      "same kind keeps name, template and account",
      "codex",
      previous,
      { id: "a2", name: "Codex 2", role: "Reviewer", command: "codex", commandTemplate: "my template", accountId: "acc-1" },
    ],
    [
      "another kind renames and drops the account",
      "claude",
      previous,
      { id: "a2", name: "Claude 2", role: "Reviewer", command: "claude", commandTemplate: agent_one_shot_templates.claude, accountId: undefined },
    ],
    ["opencode gets its own spelling", "opencode", previous, { name: "OpenCode 2", command: "opencode" }],
    ["custom takes the previous command", "custom", previous, { name: "Custom 2", command: "codex", commandTemplate: agent_one_shot_templates.custom }],
    ["custom without a previous agent has no command", "custom", undefined, { name: "Custom 2", command: "", role: "Builder" }],
    [
      "no previous agent gives the defaults",
      "gemini",
      undefined,
      { name: "Gemini 2", role: "Builder", systemPrompt: "", maxInstances: 1, autoApprove: false, commandTemplate: "gemini {{prompt}}" },
    ],
  ])("%s", (_, kind, prev, expected) => {
    const made = make_roster_agent("p9", 1, kind, prev);
    expect(made).toMatchObject({ projectId: "p9", cliType: kind, enabled: true, status: "idle" });
    for (const [key, value] of Object.entries(expected)) expect(made[key as keyof Agent], key).toEqual(value);
    // What belongs to a run of the old tool never carries over.
    for (const key of ["sessionId", "currentTask", "assignedTerminalPane", "errorState"] as const) {
      expect(key in made, key).toBe(false);
    }
    if (!prev) expect(made.id).toMatch(/^[0-9a-f-]{36}$/);
  });

  it("keeps the previous settings of the slot that a kind change leaves alone", () => {
    const made = make_roster_agent("p1", 1, "claude", previous);
    expect(made).toMatchObject({ systemPrompt: "be brief", maxInstances: 3, autoApprove: true });
    // Switching back to codex names it after the slot again.
    expect(make_roster_agent("p1", 1, "codex", made).name).toBe("Codex 2");
  });

  it("counts the kinds in use for the chips and the footer", () => {
    const roster = ["claude", "codex", "claude", "claude"].map((k, i) => make_roster_agent("p", i, k as AgentCliType));
    expect(roster_chips(roster)).toEqual(["3 claudes", "1 codex", "4 total"]);
    expect(roster_chips([])).toEqual(["0 total"]);
    expect([0, 1, 2].map(roster_ready_text)).toEqual(["0 agents ready", "1 agent ready", "2 agents ready"]);
  });
});

describe("agents view records", () => {
  it("makes preset rosters of codex agents with only the first eight enabled", () => {
    const legion = preset_roster("p1", 50);
    expect(legion).toHaveLength(50);
    expect(legion.filter((a) => a.enabled)).toHaveLength(8);
    expect(legion.slice(7, 10).map((a) => [a.name, a.enabled])).toEqual([
      ["Docs Agent 8", true],
      ["Coordinator 9", false],
      ["Builder 10", false],
    ]);
    expect(new Set(legion.map((a) => a.id)).size).toBe(50);
    expect(added_builder_agent("p1", 4)).toMatchObject({ name: "Builder 5", role: "Builder", cliType: "codex", enabled: true });
  });

  it("changes the tool with a fresh template, the best account of the new kind and no session", () => {
    const accounts = [
      account("claude-low", { provider: "claude", usageLimit: 10, usageUsed: 9 }),
      account("claude-off", { provider: "claude", enabled: false }),
      account("claude-free", { provider: "claude" }),
      account("codex-1"),
    ];
    const codexAgent = agent("a", { command: "my-codex", accountId: "codex-1", sessionId: "s-1" });
    expect(cli_change_patch(codexAgent, "claude", accounts)).toEqual({
      cliType: "claude",
      command: "claude",
      commandTemplate: agent_one_shot_templates.claude,
      accountId: "claude-free",
      sessionId: undefined,
    });
    expect(cli_change_patch(codexAgent, "custom", accounts)).toMatchObject({ command: "my-codex", accountId: undefined });
    expect(cli_change_patch(codexAgent, "gemini", accounts).accountId).toBeUndefined();
  });

  it("labels accounts with their quota left, or untracked without a limit", () => {
    expect(account_option_label(account("a", { label: "Main", usageLimit: 100, usageUsed: 30 }))).toBe("Main (70 left)");
    expect(account_option_label(account("b", { label: "Spare" }))).toBe("Spare (untracked)");
  });
});
