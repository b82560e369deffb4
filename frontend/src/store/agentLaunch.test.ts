import { describe, expect, it, vi } from "vitest";
import { agent, pane, provider_account as account, task } from "../testing/testFixtures";
import type { Agent, ProviderAccount } from "./types";
import { codex_mcp_flags } from "./agentKinds";
import {
  agent_launch_command,
  apply_agent_status,
  build_agent_launch_line,
  eligible_provider_accounts,
  pick_provider_account,
  provider_account_env,
  quote_cli_arg,
  remaining_quota,
  start_agent_in_pane,
} from "./agentLaunch";

const CLAUDE_MCP = "--mcp-config .quillmoor/mcp.json";
const BYPASS = "--dangerously-bypass-approvals-and-sandbox";
const SKIP = "--dangerously-skip-permissions";
const MCP_CODEX =
  `-c "mcp_servers.quillmoor.command='/bin/sh'" ` +
  `-c "mcp_servers.quillmoor.args=['.quillmoor/mcp-server/start-quillmoor-mcp.sh']" ` +
  `-c "mcp_servers.playwright.command='/bin/sh'" ` +
  `-c "mcp_servers.playwright.args=['.quillmoor/mcp-server/start-playwright-mcp.sh']"`;

const confirm = { requireDangerousConfirmation: true };
const waive = { requireDangerousConfirmation: false };

describe("agent_launch_command", () => {
  it("uses the flag texts of the agent kinds", () => {
    expect(codex_mcp_flags()).toBe(MCP_CODEX);
  });

  type Row = [string, Partial<Agent>, { requireDangerousConfirmation: boolean }, string];
  const rows: Row[] = [
    ["codex fresh, other command", { cliType: "codex", command: "mycodex" }, confirm, `codex ${MCP_CODEX}`],
    ["codex fresh, waived", { cliType: "codex", autoApprove: true }, waive, `codex ${MCP_CODEX} ${BYPASS}`],
    ["codex fresh, autoApprove but confirmation required", { cliType: "codex", autoApprove: true }, confirm, `codex ${MCP_CODEX}`],
    ["codex fresh, confirmation off but no autoApprove", { cliType: "codex" }, waive, `codex ${MCP_CODEX}`],
    ["codex resume", { cliType: "codex", command: "mycodex", sessionId: "abc" }, confirm, `mycodex ${MCP_CODEX} resume "abc"`],
    ["codex resume, waived", { cliType: "codex", sessionId: "abc", autoApprove: true }, waive, `codex ${MCP_CODEX} ${BYPASS} resume "abc"`],
    ["codex resume, empty command", { cliType: "codex", command: "", sessionId: "abc" }, confirm, `codex ${MCP_CODEX} resume "abc"`],
    ["codex resume, id quoted", { cliType: "codex", sessionId: 'a"b\\c' }, confirm, `codex ${MCP_CODEX} resume "a\\"b\\\\c"`],
    ["claude fresh", { cliType: "claude", command: "myclaude" }, confirm, `claude ${CLAUDE_MCP}`],
    ["claude fresh, waived", { cliType: "claude", autoApprove: true }, waive, `claude ${SKIP} ${CLAUDE_MCP}`],
    ["claude resume", { cliType: "claude", command: "myclaude", sessionId: "s1" }, confirm, `myclaude --resume "s1" ${CLAUDE_MCP}`],
    ["claude resume, waived", { cliType: "claude", command: "claude", sessionId: "s1", autoApprove: true }, waive, `claude --resume "s1" ${SKIP} ${CLAUDE_MCP}`],
    ["gemini ignores command, id and approval", { cliType: "gemini", command: "g2", sessionId: "x", autoApprove: true }, waive, "gemini"],
    ["opencode", { cliType: "opencode", command: "oc", autoApprove: true }, waive, "opencode"],
    ["aider", { cliType: "aider", autoApprove: true }, confirm, "aider"],
    ["aider, waived", { cliType: "aider", autoApprove: true }, waive, "aider --yes"],
    ["custom command", { cliType: "custom", command: "my-tool --fast", sessionId: "x", autoApprove: true }, waive, "my-tool --fast"],
    ["custom, empty command", { cliType: "custom", command: "" }, confirm, "custom"],
  ];
  it.each(rows)("%s", (_name, fields, settings, line) => {
    const a = agent("a1", fields);
    expect(agent_launch_command(a, settings)).toBe(line);
    expect(build_agent_launch_line(a, settings)).toBe(line);
  });

  it("quotes backslashes and double quotes", () => {
    expect(quote_cli_arg('x\\"y')).toBe('"x\\\\\\"y"');
    expect(quote_cli_arg("")).toBe('""');
  });
});

describe("provider accounts", () => {
  it("counts untracked limits as unlimited and never below zero", () => {
    expect(remaining_quota(account("a"))).toBe(Number.POSITIVE_INFINITY);
    expect(remaining_quota(account("a", { usageLimit: -1, usageUsed: 50 }))).toBe(Number.POSITIVE_INFINITY);
    expect(remaining_quota(account("a", { usageLimit: 10, usageUsed: 12 }))).toBe(0);
    expect(remaining_quota(account("a", { usageLimit: 10, usageUsed: 4 }))).toBe(6);
  });

  it("orders eligible accounts by remaining quota, keeping ties in order", () => {
    const list = [
      account("low", { usageLimit: 10, usageUsed: 9 }),
      account("u1"),
      account("claude", { provider: "claude" }),
      account("off", { enabled: false }),
      account("u2"),
      account("mid", { usageLimit: 10, usageUsed: 5 }),
    ];
    expect(eligible_provider_accounts(agent("a", { cliType: "codex" }), list).map((x) => x.id)).toEqual(["u1", "u2", "mid", "low"]);
    expect(eligible_provider_accounts(agent("a", { cliType: "gemini" }), list)).toEqual([]);
  });

  it("picks the agent's account when eligible, else the first eligible one", () => {
    const list = [account("full", { usageLimit: 1, usageUsed: 1 }), account("free"), account("off", { enabled: false })];
    expect(pick_provider_account(agent("a", { accountId: "full" }), list)?.id).toBe("full");
    expect(pick_provider_account(agent("a", { accountId: "off" }), list)?.id).toBe("free");
    expect(pick_provider_account(agent("a", { accountId: "gone" }), list)?.id).toBe("free");
    expect(pick_provider_account(agent("a", { cliType: "claude" }), list)).toBeUndefined();
  });

  it("passes only variables that are not blank, values unchanged", () => {
    expect(provider_account_env(account("a", { env: { KEY: " s3cret ", EMPTY: "  ", OTHER: "" } }))).toEqual({ KEY: " s3cret " });
    expect(provider_account_env(undefined)).toEqual({});
  });
});

// The words a POSIX shell makes of a launch line (the page's types know no node modules).
const child_process = "node:child_process";
async function shell_words(line: string): Promise<string[]> {
  const { execFileSync } = await import(/* @vite-ignore */ child_process);
  return execFileSync("/bin/sh", ["-c", `printf '%s\\0' ${line}`], { encoding: "utf8" }).split("\0").slice(0, -1);
}

describe("the MCP flags of an open project", () => {
  // Started in a subfolder that ships files of the same names, or outside the project, the tools
  // still read the project's own.
  const rows: [string, string][] = [
    ["a plain folder", "/home/user/app"],
    ["a trailing slash", "/home/user/app/"],
    ["quotes, a backslash, a dollar and spaces", `/home/user/it's "my" \\ $HOME app`],
  ];
  it.each(rows)("name its files absolutely: %s", async (_name, project) => {
    const folder = `${project.replace(/\/+$/, "")}/.quillmoor`;
    const codex = await shell_words(agent_launch_command(agent("a1", { cliType: "codex" }), confirm, project));
    expect(codex).toEqual([
      "codex",
      "-c", "mcp_servers.quillmoor.command='/bin/sh'",
      "-c", expect.stringMatching(/^mcp_servers\.quillmoor\.args=/),
      "-c", "mcp_servers.playwright.command='/bin/sh'",
      "-c", expect.stringMatching(/^mcp_servers\.playwright\.args=/),
    ]);
    // The overrides' values are TOML arrays of one string; our strings read as JSON as well, a
    // literal string as it stands.
    const script = (word: string) => {
      const value = word.slice(word.indexOf("=[") + 2, -1);
      return value.startsWith("'") ? value.slice(1, -1) : JSON.parse(value);
    };
    expect(script(codex[4])).toBe(`${folder}/mcp-server/start-quillmoor-mcp.sh`);
    expect(script(codex[8])).toBe(`${folder}/mcp-server/start-playwright-mcp.sh`);

    const claude = await shell_words(agent_launch_command(agent("a1", { cliType: "claude" }), confirm, project));
    expect(claude).toEqual(["claude", "--mcp-config", `${folder}/mcp.json`]);
  });

  it("go on the line of an agent started in a pane of the open project", async () => {
    const run = vi.fn().mockResolvedValue(null);
    const state = {
      settings: { requireDangerousConfirmation: true, providerAccounts: [] },
      project: { path: "/work/shop" },
      tasks: [],
      assignPane: vi.fn(),
      updateAgent: vi.fn(),
    };
    await start_agent_in_pane(state, pane("p1", { cwd: "/work/shop/packages/web" }), agent("a1", { cliType: "claude" }), undefined, run);
    expect(run.mock.calls[0][1]).toBe("claude --mcp-config /work/shop/.quillmoor/mcp.json");
  });
});

describe("start_agent_in_pane", () => {
  function state(accounts: ProviderAccount[] = []) {
    return {
      settings: { requireDangerousConfirmation: true, providerAccounts: accounts },
      tasks: [task("t1", { title: "Fix the login" })],
      assignPane: vi.fn(),
      updateAgent: vi.fn(),
    };
  }

  it("runs the launch line with the account's variables as env, never on the line", async () => {
    const s = state([account("acc", { env: { OPENAI_API_KEY: "sk-secret", BLANK: " " } })]);
    const run = vi.fn().mockResolvedValue(null);
    const a = agent("a1", { name: "Builder 1" });
    await start_agent_in_pane(s, pane("p1", { cwd: "/proj", title: "" }), a, { cols: 100, rows: 30 }, run);

    expect(run).toHaveBeenCalledWith("p1", `codex ${MCP_CODEX}`, "/proj", { cols: 100, rows: 30 }, { OPENAI_API_KEY: "sk-secret" });
    expect(run.mock.calls[0][1]).not.toContain("sk-secret");
    expect(s.assignPane).toHaveBeenCalledWith("p1", { status: "running", title: "Builder 1" });
    expect(s.updateAgent).toHaveBeenCalledWith("a1", { status: "running", assignedTerminalPane: "p1" });
  });

  it("leaves env out without variables and titles the pane after its task", async () => {
    const s = state([account("acc", { env: { KEY: "   " } })]);
    const run = vi.fn().mockResolvedValue(null);
    await start_agent_in_pane(s, pane("p1", { taskId: "t1", title: "Pane 1" }), agent("a1"), undefined, run);
    expect(run.mock.calls[0][3]).toBeUndefined();
    expect(run.mock.calls[0][4]).toBeUndefined();
    expect(s.assignPane).toHaveBeenCalledWith("p1", { status: "running", title: "Fix the login" });
  });

  it("marks the agent failed with the error's message and passes the error on", async () => {
    const s = state();
    const run = vi.fn().mockRejectedValue(new Error("No such file"));
    await expect(start_agent_in_pane(s, pane("p1"), agent("a1"), undefined, run)).rejects.toThrow("No such file");
    expect(s.updateAgent).toHaveBeenCalledWith("a1", { status: "failed", errorState: "No such file" });
    expect(s.assignPane).not.toHaveBeenCalled();
  });
});

describe("apply_agent_status", () => {
  it.each([
    ["exited", null, { status: "idle", assignedTerminalPane: undefined }],
    ["failed", "spawn failed", { status: "failed", errorState: "spawn failed" }],
    ["failed", null, { status: "failed", errorState: "Terminal process failed" }],
  ])("%s with %s", (status, message, patch) => {
    const updateAgent = vi.fn();
    apply_agent_status({ updateAgent }, { agentId: "a1" }, { status, message });
    expect(updateAgent).toHaveBeenCalledWith("a1", patch);
  });

  it("does nothing for running events or panes without an agent", () => {
    const updateAgent = vi.fn();
    apply_agent_status({ updateAgent }, { agentId: "a1" }, { status: "running", message: null });
    apply_agent_status({ updateAgent }, {}, { status: "failed", message: "x" });
    expect(updateAgent).not.toHaveBeenCalled();
  });
});
