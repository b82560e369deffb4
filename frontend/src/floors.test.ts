// The floors of frontend/src, read from the modules' own imports: a module imports its own folder
// and folders on lower floors only, so no import runs up and no two folders reach each other.
import { describe, expect, it } from "vitest";

// Lowest first. Folders on one floor do not import each other.
const FLOORS: ReadonlyArray<readonly string[]> = [
  ["lib"], // the bridge, the commands and the wire records
  ["ui", "store"], // shared view pieces; the workspace store and its records
  ["browser", "cloudSync", "memory", "projects", "review", "skills", "tasks", "voice"], // features
  ["agents"], // starts agents, with the project's MCP install state
  ["terminal"], // panes, their emulators and the router; starts agents, takes dropped skills
  ["settings", "sidePanel", "workspace"], // composing folders
  ["app"], // the frame, the views and the wiring
  [""], // main.tsx
];
// Helpers for tests, imported by tests only; but for the page's automation hooks, which app/
// installs with the parts it composes.
const TESTING = "testing";
const TESTING_IMPORTS = ["lib", "ui", "store"];
const PAGE_HOOKS = "testing/pageHooks.ts";

const SOURCES = import.meta.glob<string>("./**/*.{ts,tsx}", { query: "?raw", import: "default", eager: true });
const IMPORT = /(?:^|[\s;])(?:import|export)\s[^"'`;]*?\bfrom\s*["']([^"']+)["']|(?:^|[\s;(])import\s*\(\s*["']([^"']+)["']\s*\)|^\s*import\s*["']([^"']+)["']/gm;

interface Import {
  file: string;
  line: number;
  target: string;
}

const floor_of = new Map(FLOORS.flatMap((folders, floor) => folders.map((folder) => [folder, floor] as const)));

const folder_of = (path: string) => (path.includes("/") ? path.slice(0, path.indexOf("/")) : "");
const is_test = (path: string) => /\.test\.tsx?$/.test(path);

function normalize(dir: string, spec: string): string {
  const parts = dir === "" ? [] : dir.split("/");
  for (const part of spec.replace(/\?.*$/, "").split("/")) {
    if (part === "..") parts.pop();
    else if (part !== ".") parts.push(part);
  }
  return parts.join("/");
}

// The module the import names: a file, with or without its extension, or a folder's index.
function resolve(target: string): string {
  for (const candidate of [target, `${target}.ts`, `${target}.tsx`, `${target}/index.ts`, `${target}/index.tsx`]) {
    if (`./${candidate}` in SOURCES) return candidate;
  }
  return target;
}

export function relative_imports(sources: Record<string, string>): Import[] {
  const found: Import[] = [];
  for (const [key, text] of Object.entries(sources)) {
    const file = key.slice(2);
    const dir = file.includes("/") ? file.slice(0, file.lastIndexOf("/")) : "";
    for (const match of text.matchAll(IMPORT)) {
      const spec = match[1] ?? match[2] ?? match[3];
      if (!spec.startsWith(".")) continue;
      const line = text.slice(0, (match.index ?? 0) + match[0].length).split("\n").length;
      found.push({ file, line, target: resolve(normalize(dir, spec)) });
    }
  }
  return found;
}

// The rule the import breaks, or null.
export function broken_rule({ file, target }: Import): string | null {
  const from = folder_of(file);
  const to = folder_of(target);
  if (from === TESTING) return TESTING_IMPORTS.includes(to) || to === TESTING ? null : `${TESTING}/ imports only ${TESTING_IMPORTS.join("/, ")}/`;
  if (to === TESTING) {
    if (is_test(file) || (from === "app" && target === PAGE_HOOKS)) return null;
    return `only tests import ${TESTING}/ (and app/ its page hooks)`;
  }
  if (is_test(target) && target !== file) return "no module imports a test";
  // A test may reach up to the modules it drives: nothing imports it, so it closes no circle.
  if (from === to || is_test(file)) return null;
  const fromFloor = floor_of.get(from);
  const toFloor = floor_of.get(to);
  if (fromFloor === undefined) return `${from}/ has no floor: add it to the table`;
  if (toFloor === undefined) return `${to}/ has no floor: add it to the table`;
  if (toFloor < fromFloor) return null;
  const name = (folder: string) => (folder === "" ? "main.tsx" : `${folder}/`);
  return toFloor === fromFloor
    ? `${name(from)} and ${name(to)} share a floor and do not import each other`
    : `${name(from)} is below ${name(to)} and does not import it`;
}

// Module circles (within a folder too), each as the modules it runs through.
function circles(imports: Import[]): string[][] {
  const next = new Map<string, string[]>();
  for (const { file, target } of imports) next.set(file, [...(next.get(file) ?? []), target]);
  const found: string[][] = [];
  const done = new Set<string>();
  const path: string[] = [];
  const visit = (module: string) => {
    if (done.has(module)) return;
    const at = path.indexOf(module);
    if (at >= 0) {
      found.push([...path.slice(at), module]);
      return;
    }
    path.push(module);
    for (const target of next.get(module) ?? []) visit(target);
    path.pop();
    done.add(module);
  };
  for (const module of next.keys()) visit(module);
  return found;
}

describe("the floors of frontend/src", () => {
  const imports = relative_imports(SOURCES);

  it("reads the imports of every module", () => {
    expect(Object.keys(SOURCES).length).toBeGreaterThan(100);
    expect(imports.length).toBeGreaterThan(500);
    expect(imports).toContainEqual({ file: "main.tsx", line: expect.any(Number), target: "app/AppRoot.tsx" });
  });

  it("has no import running up or across a floor", () => {
    const broken = imports.flatMap((found) => {
      const rule = broken_rule(found);
      return rule === null ? [] : [`${found.file}:${found.line} imports ${found.target}: ${rule}`];
    });
    expect(broken).toEqual([]);
  });

  it("has no circle of modules", () => {
    expect(circles(imports).map((circle) => circle.join(" -> "))).toEqual([]);
  });
});
