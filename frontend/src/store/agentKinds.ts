// The six kinds of agent command-line tool and the fixed texts that belong to each.

export const agent_cli_types = ["codex", "claude", "gemini", "opencode", "aider", "custom"] as const;
export type AgentCliType = (typeof agent_cli_types)[number];

// Kinds whose tools report a session id and draw on a provider account.
export const provider_cli_types = ["codex", "claude"] as const;

// Wires the project-local MCP server into claude.
export const claude_mcp_flag = "--mcp-config .quillmoor/mcp.json";

// The same wiring for codex, plus the browser MCP server, as four config overrides. Both start
// through the start scripts that every open writes into the server package, run by the system's
// sh, so no node or tsx that the repository ships can stand in for ours.
export const codex_mcp_flags = [
  `-c "mcp_servers.quillmoor.command='/bin/sh'"`,
  `-c "mcp_servers.quillmoor.args=['.quillmoor/mcp-server/start-quillmoor-mcp.sh']"`,
  `-c "mcp_servers.playwright.command='/bin/sh'"`,
  `-c "mcp_servers.playwright.args=['.quillmoor/mcp-server/start-playwright-mcp.sh']"`,
].join(" ");

export const codex_bypass_flag = "--dangerously-bypass-approvals-and-sandbox";
export const claude_approval_flag = "--dangerously-skip-permissions";
export const aider_approval_flag = "--yes";

// One-shot command templates; {{prompt}} and {{command}} are placeholders.
export const agent_one_shot_templates: Readonly<Record<AgentCliType, string>> = {
  codex: `codex exec ${codex_mcp_flags} ${codex_bypass_flag} {{prompt}}`,
  claude: `claude ${claude_approval_flag} ${claude_mcp_flag} {{prompt}}`,
  gemini: "gemini {{prompt}}",
  opencode: "opencode run {{prompt}}",
  aider: `aider ${aider_approval_flag} --message {{prompt}}`,
  custom: "{{command}} {{prompt}}",
};
