// Starts the project's MCP server with the command line of its .quillmoor/mcp.json, from the
// project folder (or FOLDER, where an agent may run), and completes initialize + tools/list over
// stdin/stdout.
// Usage: node handshake.mjs PROJECT_DIR [FOLDER]   (exit 0 on success, the failure on stderr otherwise)
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import path from "node:path";

const project = process.argv[2];
const config = JSON.parse(readFileSync(path.join(project, ".quillmoor", "mcp.json"), "utf8"));
const { command, args } = config.mcpServers.quillmoor;

const child = spawn(command, args, { cwd: process.argv[3] ?? project, stdio: ["pipe", "pipe", "pipe"] });
let stderr = "";
child.stderr.on("data", (d) => (stderr += d));

const pending = new Map();
let buffer = "";
child.stdout.setEncoding("utf8");
child.stdout.on("data", (chunk) => {
  buffer += chunk;
  let end;
  while ((end = buffer.indexOf("\n")) >= 0) {
    const line = buffer.slice(0, end).trim();
    buffer = buffer.slice(end + 1);
    if (!line) continue;
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      fail(`stdout line is not JSON: ${line}`);
    }
    pending.get(message.id)?.(message);
  }
});
child.on("exit", (code) => fail(`server exited early with ${code}\n${stderr}`));

function fail(text) {
  console.error(text);
  process.exit(1);
}

function request(id, method, params) {
  return new Promise((resolve) => {
    pending.set(id, resolve);
    child.stdin.write(JSON.stringify({ jsonrpc: "2.0", id, method, params }) + "\n");
  });
}

const timer = setTimeout(() => fail(`no answer within 60 s\n${stderr}`), 60_000);

const init = await request(1, "initialize", {
  protocolVersion: "2025-06-18",
  capabilities: {},
  clientInfo: { name: "quillmoor-handshake-test", version: "0" },
});
if (init.error || init.result?.serverInfo?.name !== "quillmoor") fail(`bad initialize answer: ${JSON.stringify(init)}`);
child.stdin.write(JSON.stringify({ jsonrpc: "2.0", method: "notifications/initialized" }) + "\n");

const list = await request(2, "tools/list", {});
const names = (list.result?.tools ?? []).map((t) => t.name);
for (const expected of ["project_info", "list_memory_notes", "read_memory_note", "save_note", "get_note", "list_notes"]) {
  if (!names.includes(expected)) fail(`tools/list lacks ${expected}: ${JSON.stringify(list)}`);
}

const saved = await request(3, "tools/call", { name: "save_note", arguments: { key: "k", content: "v" } });
const got = await request(4, "tools/call", { name: "get_note", arguments: { key: "k" } });
if (saved.result?.isError || got.result?.isError || JSON.parse(got.result?.content?.[0]?.text ?? "{}").content !== "v") {
  fail(`notes round trip failed: ${JSON.stringify(got)}`);
}

clearTimeout(timer);
child.removeAllListeners("exit");
child.stdin.end();
console.log(`handshake ok: ${names.join(", ")}`);
process.exit(0);
