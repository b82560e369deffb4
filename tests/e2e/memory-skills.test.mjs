// Project memory and the Skill Sync section in the real program: Ctrl+3 opens the memory view,
// a note typed and saved is listed and lands in the project's memory folder, and the section's
// switch changes the settings working copy, which Save puts into the stored workspace.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startApp } from "./lib/app.mjs";
import { FAKE_NPM, fakeTools, openProject, press, pressKeys, storedSetting, until } from "./lib/project.mjs";

const CONTROL = "\uE009";
const ENTER = "\uE007";
const hasText = (text) => `return document.body.textContent.includes(${JSON.stringify(text)})`;

let app;
let projectDir;
before(async () => {
  const scratch = mkdtempSync(join(process.env.QM_E2E_TMP ?? tmpdir(), "memory-skills-"));
  fakeTools(join(scratch, "bin"), { npm: FAKE_NPM });
  projectDir = join(scratch, "notes-project");
  mkdirSync(projectDir);
  writeFileSync(join(projectDir, "package.json"), JSON.stringify({ name: "notes-project" }));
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
