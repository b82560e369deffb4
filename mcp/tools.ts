// The tools this server offers: where the project is, its memory notes (read only) and a
// shared scratchpad of notes in the server's SQLite store.
import { readdir, readFile, realpath, stat } from "node:fs/promises";
import path from "node:path";
import type { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { z } from "zod";
import type { NotesDb } from "./db.js";

export interface ProjectPaths {
  root: string;
  quillmoorDir: string;
  memoryDir: string;
  missionsDir: string;
}

export function projectPaths(root: string): ProjectPaths {
  const quillmoorDir = path.join(root, ".quillmoor");
  return {
    root,
    quillmoorDir,
    memoryDir: path.join(quillmoorDir, "memory"),
    missionsDir: path.join(quillmoorDir, "missions"),
  };
}

type ToolResult = { content: { type: "text"; text: string }[]; isError?: boolean };

function ok(value: unknown): ToolResult {
  return { content: [{ type: "text", text: typeof value === "string" ? value : JSON.stringify(value, null, 2) }] };
}

function fail(message: string): ToolResult {
  return { content: [{ type: "text", text: message }], isError: true };
}

// A memory note is addressed by its file name alone, and must stay inside the memory folder
// even when a link inside it points elsewhere.
async function memoryNotePath(paths: ProjectPaths, name: string): Promise<string | undefined> {
  if (!name || name !== path.basename(name) || name === "." || name === "..") return undefined;
  const folder = await realpath(paths.memoryDir);
  const file = await realpath(path.join(folder, name)).catch(() => undefined);
  if (!file || path.dirname(file) !== folder) return undefined;
  return (await stat(file)).isFile() ? file : undefined;
}

export function registerTools(server: McpServer, paths: ProjectPaths, notes: NotesDb): void {
  server.registerTool(
    "project_info",
    {
      title: "Project info",
      description: "The project folder this server belongs to and its Quillmoor working folders.",
    },
    async () => ok(paths),
  );

  server.registerTool(
    "list_memory_notes",
    {
      title: "List memory notes",
      description: "File names of the project's memory notes (Markdown files in .quillmoor/memory).",
    },
    async () => {
      const entries = await readdir(paths.memoryDir, { withFileTypes: true }).catch(() => []);
      return ok(entries.filter((e) => e.isFile() && e.name.endsWith(".md")).map((e) => e.name).sort());
    },
  );

  server.registerTool(
    "read_memory_note",
    {
      title: "Read memory note",
      description: "The text of one memory note, by its file name as list_memory_notes gives it.",
      inputSchema: { name: z.string().describe("File name of the note, e.g. architecture.md") },
    },
    async ({ name }) => {
      const file = await memoryNotePath(paths, name).catch(() => undefined);
      if (!file) return fail(`No memory note named ${name}`);
      return ok(await readFile(file, "utf8"));
    },
  );

  server.registerTool(
    "save_note",
    {
      title: "Save note",
      description: "Stores a note under a key for every agent of this project; replaces an earlier note of that key.",
      inputSchema: {
        key: z.string().min(1).describe("Name of the note"),
        content: z.string().describe("Text of the note"),
        agent: z.string().optional().describe("Name of the agent that writes it"),
      },
    },
    async ({ key, content, agent }) => ok(notes.save(key, content, agent ?? "")),
  );

  server.registerTool(
    "get_note",
    {
      title: "Get note",
      description: "The note stored under a key.",
      inputSchema: { key: z.string().min(1) },
    },
    async ({ key }) => {
      const note = notes.get(key);
      return note ? ok(note) : fail(`No note named ${key}`);
    },
  );

  server.registerTool(
    "list_notes",
    {
      title: "List notes",
      description: "Keys of the stored notes, newest first, with who wrote them and when.",
    },
    async () => ok(notes.list()),
  );

  server.registerTool(
    "delete_note",
    {
      title: "Delete note",
      description: "Removes the note stored under a key.",
      inputSchema: { key: z.string().min(1) },
    },
    async ({ key }) => (notes.remove(key) ? ok(`Deleted ${key}`) : fail(`No note named ${key}`)),
  );
}
