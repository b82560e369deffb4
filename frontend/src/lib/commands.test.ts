import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as commands from "./commands";
import { DESKTOP_RUNTIME_REQUIRED, invoke_command } from "./commands";
import { detect_shells, get_cwd, get_cwds } from "./terminalQueries";
import type { QuillmoorBridge } from "./bridge";

type Call = [name: string, run: () => Promise<unknown>, command: string, args: Record<string, unknown> | undefined];

const size = { cols: 120, rows: 40 };

// Every wrapper, in the layer's order, with the argument object it must send.
const wrapperCalls: Call[] = [
  ["pick_project_directory", () => commands.pick_project_directory(), "pick_project_directory", undefined],
  ["open_workspace", () => commands.open_workspace("/p"), "open_workspace", { path: "/p" }],
  ["install_graphify", () => commands.install_graphify("/p"), "install_graphify", { projectPath: "/p" }],
  ["list_skills", () => commands.list_skills("/p"), "list_skills", { projectPath: "/p" }],
  ["spawn_shell", () => commands.spawn_shell("a", "/p", "/bin/zsh", size), "spawn_shell",
    { paneId: "a", cwd: "/p", shell: "/bin/zsh", cols: 120, rows: 40 }],
  ["spawn_shell without shell and size", () => commands.spawn_shell("a", "/p"), "spawn_shell", { paneId: "a", cwd: "/p" }],
  ["spawn_shell with size only", () => commands.spawn_shell("a", "/p", undefined, size), "spawn_shell",
    { paneId: "a", cwd: "/p", cols: 120, rows: 40 }],
  ["run_command", () => commands.run_command("a", "npm test", "/p", size), "run_command",
    { paneId: "a", command: "npm test", cwd: "/p", cols: 120, rows: 40 }],
  ["run_command without size", () => commands.run_command("a", "npm test", "/p"), "run_command",
    { paneId: "a", command: "npm test", cwd: "/p" }],
  ["run_command with env", () => commands.run_command("a", "codex", "/p", undefined, { OPENAI_API_KEY: "k" }),
    "run_command", { paneId: "a", command: "codex", cwd: "/p", env: { OPENAI_API_KEY: "k" } }],
  ["run_command with size and env", () => commands.run_command("a", "codex", "/p", size, { A: "1" }), "run_command",
    { paneId: "a", command: "codex", cwd: "/p", cols: 120, rows: 40, env: { A: "1" } }],
  ["write_to_process", () => commands.write_to_process("a", " ls\r"), "write_to_process", { paneId: "a", input: " ls\r" }],
  ["kill_process", () => commands.kill_process("a"), "kill_process", { paneId: "a" }],
  ["list_live_panes", () => commands.list_live_panes(), "list_live_panes", undefined],
  ["ack_terminal_output", () => commands.ack_terminal_output("a", 3, 4096), "ack_terminal_output", { paneId: "a", processId: 3, chars: 4096 }],
  ["resize_terminal", () => commands.resize_terminal("a", 0, 24), "resize_terminal", { paneId: "a", cols: 0, rows: 24 }],
  ["git_status", () => commands.git_status("/p"), "git_status", { path: "/p" }],
  ["get_settings", () => commands.get_settings(), "get_settings", undefined],
  ["update_settings", () => commands.update_settings("terminalFontSize", 12), "update_settings",
    { key: "terminalFontSize", value: 12 }],
  ["update_settings with null", () => commands.update_settings("k", null), "update_settings", { key: "k", value: null }],
  ["cloud_sync_status", () => commands.cloud_sync_status(), "cloud_sync_status", undefined],
  ["cloud_sync_now", () => commands.cloud_sync_now(), "cloud_sync_now", undefined],
  ["cloud_sync_api_key_status", () => commands.cloud_sync_api_key_status(), "cloud_sync_api_key_status", undefined],
  ["set_cloud_sync_api_key", () => commands.set_cloud_sync_api_key("  key  "), "set_cloud_sync_api_key",
    { apiKey: "  key  " }],
  ["delete_cloud_sync_api_key", () => commands.delete_cloud_sync_api_key(), "delete_cloud_sync_api_key", undefined],
  ["list_memory_notes", () => commands.list_memory_notes("/p", ""), "list_memory_notes", { projectPath: "/p", query: "" }],
  ["read_memory_note", () => commands.read_memory_note("/p", "n"), "read_memory_note", { projectPath: "/p", title: "n" }],
  ["write_memory_note", () => commands.write_memory_note("/p", "n", "body"), "write_memory_note",
    { projectPath: "/p", title: "n", content: "body" }],
  ["export_review_report", () => commands.export_review_report("/p", "t", "c"), "export_review_report",
    { projectPath: "/p", title: "t", content: "c" }],
  ["set_provider_account_secrets", () => commands.set_provider_account_secrets("acc", { K: "v" }),
    "set_provider_account_secrets", { accountId: "acc", env: { K: "v" } }],
  ["get_provider_account_secrets", () => commands.get_provider_account_secrets("acc"), "get_provider_account_secrets",
    { accountId: "acc" }],
  ["delete_provider_account_secrets", () => commands.delete_provider_account_secrets("acc"),
    "delete_provider_account_secrets", { accountId: "acc" }],
];

function install_bridge(invoke: QuillmoorBridge["invoke"]) {
  window.__QUILLMOOR__ = {
    invoke,
    listen: vi.fn(),
    label: "main",
    window: { minimize: vi.fn(), toggleMaximize: vi.fn(), close: vi.fn() },
  } as unknown as QuillmoorBridge;
}

afterEach(() => {
  delete window.__QUILLMOOR__;
});

describe("command wrappers inside the program", () => {
  const invoke = vi.fn();
  beforeEach(() => {
    invoke.mockReset();
    invoke.mockResolvedValue("answer");
    install_bridge(invoke);
  });

  it.each(wrapperCalls)("%s sends exactly its keys", async (_name, run, command, args) => {
    await expect(run()).resolves.toBe("answer");
    expect(invoke).toHaveBeenCalledTimes(1);
    const [sentCommand, sentArgs] = invoke.mock.calls[0];
    expect(sentCommand).toBe(command);
    // Strict: a member holding undefined would fail here, an absent one passes.
    expect(sentArgs).toStrictEqual(args);
    if (sentArgs) expect(Object.keys(sentArgs)).toEqual(Object.keys(args ?? {}));
  });

  it("has one wrapper for each of the 21 page commands, the three secret commands, the output acknowledgement and the live panes' query", () => {
    const exported = Object.entries(commands)
      .filter(([name, value]) => typeof value === "function" && name !== "invoke_command")
      .map(([name]) => name);
    const covered = new Set(wrapperCalls.map(([, , command]) => command));
    expect(new Set(exported)).toEqual(covered);
    expect(covered.size).toBe(26);
  });

  it("passes back-end errors on as plain text", async () => {
    invoke.mockRejectedValue("Database is still initializing");
    const error = await commands.get_settings().catch((e: unknown) => e);
    expect(error).toBe("Database is still initializing");
    expect(error).not.toBeInstanceOf(Error);
    await expect(commands.read_memory_note("/p", "x")).rejects.toBe("Database is still initializing");
  });

  it("invoke_command hands name and arguments over unchanged", async () => {
    invoke.mockResolvedValue({ ok: 1 });
    const args = { path: "/p", extra: [1, 2] };
    await expect(invoke_command("anything", args)).resolves.toEqual({ ok: 1 });
    expect(invoke).toHaveBeenCalledWith("anything", args);
  });

  it("terminal queries answer what the back-end answers", async () => {
    invoke.mockImplementation(async (command: string) => {
      if (command === "get_cwd") return "/home/p";
      if (command === "get_cwds") return { a: "/home/p" };
      return [{ id: "bash", label: "Bash", path: "/bin/bash", default: true }];
    });
    await expect(get_cwd("a")).resolves.toBe("/home/p");
    expect(invoke).toHaveBeenCalledWith("get_cwd", { paneId: "a" });
    await expect(get_cwds()).resolves.toEqual({ a: "/home/p" });
    await expect(detect_shells()).resolves.toEqual([{ id: "bash", label: "Bash", path: "/bin/bash", default: true }]);
  });

  it("terminal queries turn back-end failures into their fallbacks", async () => {
    invoke.mockRejectedValue("poisoned lock: another task failed inside");
    await expect(get_cwd("a")).resolves.toBeNull();
    await expect(get_cwds()).resolves.toEqual({});
    await expect(detect_shells()).resolves.toEqual([]);
    invoke.mockResolvedValue(null);
    await expect(get_cwd("a")).resolves.toBeNull();
  });
});

describe("outside the program", () => {
  it.each(wrapperCalls)("%s refuses with the runtime error", async (_name, run) => {
    const error = await run().catch((e: unknown) => e);
    expect(error).toBeInstanceOf(Error);
    expect((error as Error).message).toBe(DESKTOP_RUNTIME_REQUIRED);
  });

  it("sends nothing, and the message names the start script", async () => {
    const invoke = vi.fn();
    install_bridge(invoke);
    delete window.__QUILLMOOR__;
    await expect(commands.kill_process("a")).rejects.toThrow(
      /^Quillmoor desktop runtime is required for this action\. .*scripts\/run/,
    );
    expect(invoke).not.toHaveBeenCalled();
  });

  it("terminal queries answer their fallbacks", async () => {
    await expect(get_cwd("a")).resolves.toBeNull();
    await expect(get_cwds()).resolves.toEqual({});
    await expect(detect_shells()).resolves.toEqual([]);
  });
});
