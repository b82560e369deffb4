import { describe, expect, it } from "vitest";
import { agent_cli_types, agent_one_shot_templates, codex_bypass_flag, codex_mcp_flags } from "./agentKinds";

describe("agent kinds", () => {
  it("builds the codex template from the exec words, four MCP overrides, the bypass flag and the prompt", () => {
    const overrides = codex_mcp_flags().match(/-c "[^"]*"/g);
    expect(overrides).toEqual([
      `-c "mcp_servers.quillmoor.command='/bin/sh'"`,
      `-c "mcp_servers.quillmoor.args=['.quillmoor/mcp-server/start-quillmoor-mcp.sh']"`,
      `-c "mcp_servers.playwright.command='/bin/sh'"`,
      `-c "mcp_servers.playwright.args=['.quillmoor/mcp-server/start-playwright-mcp.sh']"`,
    ]);
    expect(codex_mcp_flags()).toBe(overrides!.join(" "));
    expect(agent_one_shot_templates.codex).toBe(`codex exec ${codex_mcp_flags()} ${codex_bypass_flag} {{prompt}}`);
    expect(agent_one_shot_templates.codex).not.toMatch(/ {2}/);
  });

  it("has one template per kind, the custom one starting with the command placeholder", () => {
    expect(Object.keys(agent_one_shot_templates)).toEqual([...agent_cli_types]);
    expect(agent_one_shot_templates.claude).toBe(
      "claude --dangerously-skip-permissions --mcp-config .quillmoor/mcp.json {{prompt}}",
    );
    expect(agent_one_shot_templates.aider).toBe("aider --yes --message {{prompt}}");
    expect(agent_one_shot_templates.custom.startsWith("{{command}}")).toBe(true);
  });
});
