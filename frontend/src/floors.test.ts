// The floors of frontend/src, read from the modules' own imports: a module imports its own folder
// and only the folders its floor may import, so no import runs up and no two folders reach each other.
import { describe, expect, it } from "vitest";

const FEATURES = ["agents", "browser", "cloudSync", "memory", "projects", "review", "skills", "tasks", "terminal", "voice"];

// Lowest first, each floor with the folders it may import: named, or every folder on a floor below.
// Folders on one floor do not import each other.
const FLOORS: ReadonlyArray<{ folders: readonly string[]; imports: readonly string[] | "below" }> = [
  { folders: ["lib", "ui"], imports: [] }, // the bridge, the commands and the wire records; shared view pieces
  { folders: ["store"], imports: ["lib"] }, // the workspace store, its records and what features share of them
  { folders: FEATURES, imports: ["lib", "ui", "store"] },
  { folders: ["settings", "sidePanel", "workspace"], imports: "below" }, // composing folders
  { folders: ["app"], imports: "below" }, // the frame, the views and the wiring
  { folders: [""], imports: "below" }, // main.tsx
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

const floor_of = new Map(FLOORS.flatMap(({ folders }, floor) => folders.map((folder) => [folder, floor] as const)));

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
  const name = (folder: string) => (folder === "" ? "main.tsx" : `${folder}/`);
  if (toFloor === fromFloor) return `${name(from)} and ${name(to)} share a floor and do not import each other`;
  if (toFloor > fromFloor) return `${name(from)} is below ${name(to)} and does not import it`;
  const { imports } = FLOORS[fromFloor];
  if (imports === "below" || imports.includes(to)) return null;
  return `${name(from)} imports only ${imports.map(name).join(", ")}`;
}

// Each import that breaks a rule, with where it stands and why.
function broken_imports(imports: Import[]): string[] {
  return imports.flatMap((found) => {
    const rule = broken_rule(found);
    return rule === null ? [] : [`${found.file}:${found.line} imports ${found.target}: ${rule}`];
  });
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
    expect(broken_imports(imports)).toEqual([]);
  });

  // Imports planted in made-up modules, read as the tree's own are: the rules find each one.
  it.each([
    ["terminal/paneStart.ts", "../agents/launch", "terminal/ and agents/ share a floor and do not import each other"],
    ["agents/LaunchLayoutView.tsx", "../projects/mcpInstall", "agents/ and projects/ share a floor and do not import each other"],
    ["terminal/paneDrops.ts", "../skills/skillPrompts", "terminal/ and skills/ share a floor and do not import each other"],
    ["terminal/paneStart.ts", "../workspace/WorkspaceGrid", "terminal/ is below workspace/ and does not import it"],
    ["store/planted.ts", "../ui/viewKit", "store/ imports only lib/"],
    ["store/planted.ts", "../agents/roster", "store/ is below agents/ and does not import it"],
    ["lib/planted.ts", "../store/types", "lib/ is below store/ and does not import it"],
    ["ui/planted.tsx", "../lib/bridge", "ui/ and lib/ share a floor and do not import each other"],
    ["workspace/planted.tsx", "../settings/SettingsPage", "workspace/ and settings/ share a floor and do not import each other"],
    ["terminal/planted.ts", "../testing/testFixtures", "only tests import testing/ (and app/ its page hooks)"],
    ["terminal/planted.ts", "./paneStart.test", "no module imports a test"],
  ])("finds %s importing %s", (file, spec, rule) => {
    const planted = relative_imports({ [`./${file}`]: `import { x } from "./own";\nimport { y } from "${spec}";\n` });
    expect(broken_imports(planted)).toEqual([`${file}:2 imports ${planted[1].target}: ${rule}`]);
  });

  it.each([
    ["terminal/planted.ts", "../store/agentLaunch"],
    ["agents/planted.tsx", "../ui/viewKit"],
    ["projects/planted.tsx", "../lib/bridge"],
    ["settings/planted.tsx", "../terminal/TerminalPane"],
    ["app/planted.tsx", "../workspace/WorkspaceView"],
    ["app/planted.tsx", "../testing/pageHooks"],
    ["planted.tsx", "./app/AppRoot"],
    ["agents/planted.test.tsx", "../terminal/paneStart"],
  ])("lets %s import %s", (file, spec) => {
    expect(broken_imports(relative_imports({ [`./${file}`]: `import { y } from "${spec}";\n` }))).toEqual([]);
  });

  it("has no circle of modules", () => {
    expect(circles(imports).map((circle) => circle.join(" -> "))).toEqual([]);
  });
});
