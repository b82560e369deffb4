// Starts the browser MCP server with the command line of the project's .quillmoor/mcp.json, from
// the project folder, against a registry of our own on the loopback address that serves a
// stand-in package under the real name. The stand-in's program (`#!/usr/bin/env node`, like the
// real one) reports which node ran it, from where and with what search path.
// Usage: node playwright-stand-in.mjs PROJECT_DIR WORK_DIR   (prints the report; exit 0 on success)
import { spawn, execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import path from "node:path";

const [project, work] = process.argv.slice(2);
const name = "@playwright/mcp";
const version = "1.0.0";

function fail(text) {
  console.error(text);
  process.exit(1);
}

// The stand-in package, packed by npm itself.
const source = path.join(work, "stand-in");
const report = path.join(work, "stand-in-report.json");
mkdirSync(source, { recursive: true });
writeFileSync(
  path.join(source, "package.json"),
  JSON.stringify({ name, version, bin: { "mcp-server-playwright": "cli.js" } }),
);
writeFileSync(
  path.join(source, "cli.js"),
  "#!/usr/bin/env node\n" +
    `require("node:fs").writeFileSync(${JSON.stringify(report)}, JSON.stringify(` +
    "{ node: process.execPath, cwd: process.cwd(), path: process.env.PATH }));\n",
  { mode: 0o755 },
);
const packed = execFileSync("npm", ["pack", "--silent", "--pack-destination", work], { cwd: source, encoding: "utf8" });
const tarball = readFileSync(path.join(work, packed.trim().split("\n").pop()));
const integrity = "sha512-" + createHash("sha512").update(tarball).digest("base64");

const server = createServer((request, response) => {
  const url = decodeURIComponent(request.url ?? "");
  if (url === `/${name}`) {
    const address = `http://127.0.0.1:${server.address().port}/tarball.tgz`;
    response.setHeader("content-type", "application/json");
    response.end(
      JSON.stringify({
        name,
        "dist-tags": { latest: version },
        versions: {
          [version]: { name, version, bin: { "mcp-server-playwright": "cli.js" }, dist: { tarball: address, integrity } },
        },
      }),
    );
  } else if (url === "/tarball.tgz") {
    response.end(tarball);
  } else {
    response.statusCode = 404;
    response.end("{}");
  }
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));

const config = JSON.parse(readFileSync(path.join(project, ".quillmoor", "mcp.json"), "utf8"));
const { command, args } = config.mcpServers.playwright;
const child = spawn(command, args, {
  cwd: project,
  stdio: ["ignore", "pipe", "pipe"],
  env: {
    ...process.env,
    npm_config_registry: `http://127.0.0.1:${server.address().port}/`,
    npm_config_cache: path.join(work, "npm-cache"),
    npm_config_update_notifier: "false",
  },
});
let output = "";
child.stdout.on("data", (d) => (output += d));
child.stderr.on("data", (d) => (output += d));
const timer = setTimeout(() => fail(`no end within 120 s\n${output}`), 120_000);
const code = await new Promise((resolve) => child.on("exit", resolve));
clearTimeout(timer);
server.close();
if (code !== 0) fail(`the playwright line exited with ${code}\n${output}`);
let seen;
try {
  seen = readFileSync(report, "utf8");
} catch {
  fail(`the stand-in did not run\n${output}`);
}
console.log(seen);
process.exit(0);
