// The project-local MCP server. The agent tools start it over stdin/stdout from the project
// folder (npm --prefix .quillmoor/mcp-server run mcp --silent); nothing but protocol messages
// may reach stdout.
import { fileURLToPath } from "node:url";
import path from "node:path";
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { NotesDb } from "./db.js";
import { projectPaths, registerTools } from "./tools.js";

// This file lives in <project>/.quillmoor/mcp-server/mcp/.
const here = path.dirname(fileURLToPath(import.meta.url));
const paths = projectPaths(path.resolve(here, "..", "..", ".."));

async function main(): Promise<void> {
  const notes = new NotesDb(path.join(paths.quillmoorDir, "mcp-notes.sqlite"));
  const server = new McpServer({ name: "quillmoor", version: "0.1.0" });
  registerTools(server, paths, notes);

  const shutdown = async () => {
    await server.close().catch(() => undefined);
    notes.close();
    process.exit(0);
  };
  process.on("SIGINT", shutdown);
  process.on("SIGTERM", shutdown);
  process.stdin.on("end", shutdown);

  await server.connect(new StdioServerTransport());
}

main().catch((error) => {
  console.error("[quillmoor-mcp]", error instanceof Error ? error.message : error);
  process.exit(1);
});
