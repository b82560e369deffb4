// Project memory and the Skill Sync section in the real program: Ctrl+3 opens the memory view,
// a note typed and saved is listed and lands in the project's memory folder, and the section's
// switch changes the settings working copy, which Save puts into the stored workspace.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startApp } from "./lib/app.mjs";
import { FAKE_NPM, fakeTools, openProject, press, pressKeys, storedSetting, typeKeys, until } from "./lib/project.mjs";
import { paneScreen } from "./lib/screen.mjs";

const CONTROL = "\uE009";
const ENTER = "\uE007";
const hasText = (text) => `return document.body.textContent.includes(${JSON.stringify(text)})`;

let app;
let projectDir;
let inputLog;
before(async () => {
  const scratch = mkdtempSync(join(process.env.QM_E2E_TMP ?? tmpdir(), "memory-skills-"));
  fakeTools(join(scratch, "bin"), { npm: FAKE_NPM });
  projectDir = join(scratch, "notes-project");
  mkdirSync(projectDir);
  writeFileSync(join(projectDir, "package.json"), JSON.stringify({ name: "notes-project" }));
  mkdirSync(join(projectDir, ".codex", "skills", "review"), { recursive: true });
  writeFileSync(join(projectDir, ".codex", "skills", "review", "SKILL.md"), "---\nname: review\ndescription: Review the diff\n---\n");
  inputLog = join(scratch, "pane-input.log");
  // The pane runs the login shell: named here, so that no user's own shell decides the test.
  process.env.SHELL = "/bin/bash";
  app = await startApp();
});
after(async () => {
  await app?.stop();
});

test("Ctrl+3 shows project memory; a saved note is listed and on disk", { timeout: 180000 }, async () => {
  await openProject(app, projectDir);
  await app.script("document.activeElement?.blur()");
  await pressKeys(app, CONTROL, "3");
  await app.waitFor(hasText("Project memory"));
  await app.waitFor(hasText("No notes found."));

  await app.type('input[aria-label="Note title"]', "Design Notes");
  await app.type('textarea[aria-label="Note text"]', `# Design${ENTER}Keep the grid at two columns.`);
  await press(app, "Save");
  await app.waitFor(hasText("Saved Design-Notes.md"));
  await until(
    () => app.script(`return [...document.querySelectorAll('[role="listitem"]')].map((b) => b.textContent).join("|")`),
    "the note listed",
  ).then((names) => assert.equal(names, "Design-Notes.md"));
  assert.equal(await app.script(`return document.querySelector('input[aria-label="Note title"]').value`), "Design-Notes.md");
  assert.equal(
    readFileSync(join(projectDir, ".quillmoor", "memory", "Design-Notes.md"), "utf8"),
    "# Design\nKeep the grid at two columns.",
  );

  // The filter narrows the list.
  await app.type('input[aria-label="Search memory"]', "zzz");
  await app.waitFor(hasText("No notes found."));
});

test("a note made outside the program opens, saves under its own name, and an unreadable one says why", { timeout: 120000 }, async () => {
  const memory = join(projectDir, ".quillmoor", "memory");
  writeFileSync(join(memory, "Second Note.md"), "# Second\nwritten by hand");
  writeFileSync(join(memory, "broken.md"), Buffer.from([0xc3, 0x28]));
  await app.type('input[aria-label="Search memory"]', "\uE009a\uE000\uE003");
  const listed = `return [...document.querySelectorAll('[role="listitem"]')].map((b) => b.textContent).join("|")`;
  await until(async () => (await app.script(listed)) === "Design-Notes.md|Second Note.md|broken.md", "the hand-made notes listed");
  const editor = `return document.querySelector('textarea[aria-label="Note text"]').value`;
  const item = (name) => `[...document.querySelectorAll('[role="listitem"]')].find((b) => b.textContent === ${JSON.stringify(name)})`;

  await app.script(`${item("Design-Notes.md")}.click()`);
  await until(async () => (await app.script(editor)).startsWith("# Design"), "the first note opened");
  await app.script(`${item("Second Note.md")}.click()`);
  await until(async () => (await app.script(editor)) === "# Second\nwritten by hand", "the hand-made note opened");

  await app.type('textarea[aria-label="Note text"]', " and edited");
  await press(app, "Save");
  await app.waitFor(hasText("Saved Second Note.md"));
  assert.equal(readFileSync(join(memory, "Second Note.md"), "utf8"), "# Second\nwritten by hand and edited");
  assert.equal(existsSync(join(memory, "Second-Note.md")), false);

  await app.script(`${item("broken.md")}.click()`);
  await app.waitFor(hasText("Could not open broken.md: stream did not contain valid UTF-8"));
  assert.equal(await app.script(editor), "");
  assert.equal(await app.script(`return !!document.querySelector('[role="status"]')`), false);
  assert.equal(await app.script(`return document.querySelector('input[aria-label="Note title"]').value`), "");
  assert.equal(
    await app.script(`return [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Save").disabled`),
    true,
  );
});

test("Settings → Skill Sync shows its section and its switch changes the working copy", { timeout: 60000 }, async () => {
  await pressKeys(app, CONTROL, ",");
  await app.waitFor(`return !!document.querySelector('nav[aria-label="Settings navigation"]')`);
  await app.click('nav button[data-section="skillsSync"]');
  await app.waitFor(hasText("Sync Wendlow skills to every coding agent."));
  for (const text of ["Auto-apply enabled skills", "Enabled skills", "No skills yet", "Sync to all tools", "Uninstall all"]) {
    assert.ok(await app.script(hasText(text)), text);
  }
  const toggle = 'button[aria-label="Toggle auto-apply skills"]';
  const saveDisabled = () =>
    app.script(`return [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Save changes").disabled`);
  assert.equal(await app.script(`return document.querySelector('${toggle}').getAttribute("aria-checked")`), "true");
  assert.equal(await saveDisabled(), true);

  await app.click(toggle);
  await app.waitFor(`return document.querySelector('${toggle}').getAttribute("aria-checked") === "false"`);
  assert.equal(await saveDisabled(), false);

  await press(app, "Save changes");
  const doc = await until(() => {
    const text = storedSetting(app, "workspaceState");
    const parsed = text ? JSON.parse(text) : null;
    return parsed?.settings?.autoApplyEnabledSkills === false ? parsed : null;
  }, "the stored workspace with auto-apply off");
  assert.deepEqual(doc.settings.enabledSkillPaths, []);
});

test("a project skill dragged onto a terminal types its prompt into the pane's program", { timeout: 180000 }, async () => {
  await press(app, "Navigate");
  await press(app, "Terminal⌘1");
  await until(() => app.script(hasText("No terminal panes")), "the empty grid");
  await press(app, "New terminal");
  const paneId = await until(() => app.script("return document.querySelector('[data-pane-id]')?.dataset.paneId"), "the pane");
  const pane = `[data-pane-id="${paneId}"]`;
  await until(async () => (await paneScreen(app, paneId)).some((row) => /[#$] ?$/.test(row)), "the shell's prompt");
  await app.click(`${pane} .xterm-screen`);
  // The pane's program from now on: one that writes every line it reads to the log.
  await typeKeys(app, `exec cat > ${inputLog}${ENTER}`);
  await until(() => existsSync(inputLog), "the pane's program logging its input");

  await app.waitFor(`return !!document.querySelector("button[title='Show side panel'], aside.browser-sidebar")`);
  await app.script(`document.querySelector("button[title='Show side panel']")?.click()`);
  await app.waitFor(`return !!document.querySelector(".browser-sidebar-view-tab[data-variant='skills']")`);
  await app.click(".browser-sidebar-view-tab[data-variant='skills']");
  await app.waitFor(`return !!document.querySelector('li button[title="Drag onto a terminal to paste · review"]')`, { timeoutMs: 20000 });
  const draggable = await app.script(`return [...document.querySelectorAll("li button")].map((b) => [b.title, b.draggable])`);
  assert.deepEqual(
    draggable.filter(([, drag]) => drag),
    [["Drag onto a terminal to paste · review", true]],
    "only the project's skill is a drag source",
  );

  // WebDriver has no drag and drop of its own: the drag's events, as the engine sends them, with
  // one DataTransfer from the item's start to the pane's drop.
  const dropped = await app.script(`
    const item = [...document.querySelectorAll("li button")].find((b) => b.title.endsWith("· review"));
    const target = document.querySelector(arguments[0]);
    const data = new DataTransfer();
    const send = (element, type) => element.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data }));
    send(item, "dragstart");
    send(target, "dragenter");
    send(target, "dragover");
    const taken = !send(target, "drop");
    send(item, "dragend");
    return { taken, types: [...data.types] };`, pane);
  assert.deepEqual(dropped, { taken: true, types: ["application/x-quillmoor-skill"] });

  const prompt =
    "Use the review skill for this task. Skill file: .codex/skills/review/SKILL.md Description: Review the diff " +
    "Apply the skill instructions before continuing with the current terminal task.";
  const logged = await until(() => {
    const text = readFileSync(inputLog, "utf8");
    return text.endsWith("\n") ? text : null;
  }, "the prompt in the program's input");
  assert.equal(logged, `${prompt}\n`);
});
