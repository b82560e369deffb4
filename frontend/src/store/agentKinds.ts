// The six kinds of agent command-line tool and the fixed texts that belong to each.

export const agent_cli_types = ["codex", "claude", "gemini", "opencode", "aider", "custom"] as const;
export type AgentCliType = (typeof agent_cli_types)[number];

// Kinds whose tools report a session id and draw on a provider account.
export const provider_cli_types = ["codex", "claude"] as const;

// The MCP wiring names the program's own files in the project by absolute path when the project's
// folder is given, so a tool started in a subfolder (which may ship files of the same names) or
// outside the project still reads ours. The one-shot templates name no project and keep the
// project-relative form.
function quillmoor_folder(projectPath?: string): string {
  return projectPath ? `${projectPath.replace(/\/+$/, "")}/.quillmoor` : ".quillmoor";
}

// Texts that need no quoting, in a POSIX shell word and in a TOML literal string alike.
const plain_text = /^[\w./+,:@%=-]*$/;

function posix_quoted(text: string): string {
  return `'${text.replace(/'/g, `'\\''`)}'`;
}

// A TOML basic string: JSON's escapes, and DEL escaped as TOML asks.
function toml_string(text: string): string {
  return JSON.stringify(text).replace(/\x7f/g, "\\u007f");
}

// Wires the project-local MCP server into claude.
export function claude_mcp_flag(projectPath?: string): string {
  const file = `${quillmoor_folder(projectPath)}/mcp.json`;
  return `--mcp-config ${plain_text.test(file) ? file : posix_quoted(file)}`;
}

// codex's override of a server's arguments: one start script.
function codex_args_override(server: string, script: string): string {
  const key = `mcp_servers.${server}.args`;
  return plain_text.test(script) ? `-c "${key}=['${script}']"` : `-c ${posix_quoted(`${key}=[${toml_string(script)}]`)}`;
}

// The same wiring for codex, plus the browser MCP server, as four config overrides. Both start
// through the start scripts that every open writes into the server package, run by the system's
// sh, so no node or tsx that the repository ships can stand in for ours.
export function codex_mcp_flags(projectPath?: string): string {
  const server_folder = `${quillmoor_folder(projectPath)}/mcp-server`;
  return [
    `-c "mcp_servers.quillmoor.command='/bin/sh'"`,
    codex_args_override("quillmoor", `${server_folder}/start-quillmoor-mcp.sh`),
    `-c "mcp_servers.playwright.command='/bin/sh'"`,
    codex_args_override("playwright", `${server_folder}/start-playwright-mcp.sh`),
  ].join(" ");
}

export const codex_bypass_flag = "--dangerously-bypass-approvals-and-sandbox";
export const claude_approval_flag = "--dangerously-skip-permissions";
export const aider_approval_flag = "--yes";

// One-shot command templates; {{prompt}} and {{command}} are placeholders.
export const agent_one_shot_templates: Readonly<Record<AgentCliType, string>> = {
  codex: `codex exec ${codex_mcp_flags()} ${codex_bypass_flag} {{prompt}}`,
  claude: `claude ${claude_approval_flag} ${claude_mcp_flag()} {{prompt}}`,
  gemini: "gemini {{prompt}}",
  opencode: "opencode run {{prompt}}",
  aider: `aider ${aider_approval_flag} --message {{prompt}}`,
  custom: "{{command}} {{prompt}}",
};
