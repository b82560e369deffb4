import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { act, by_text, click, render, type_into, type Rendered } from "../testing/testDom";
import { list_memory_notes, read_memory_note, write_memory_note } from "../lib/commands";
import { deferred } from "../testing/testPromise";
import { project } from "../testing/testFixtures";
import { initial_workspace_fields, useWorkspaceStore } from "../store/workspaceStore";
import { MemoryView, NEW_NOTE_TEXT, NEW_NOTE_TITLE } from "./MemoryView";

vi.mock("../lib/commands", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../lib/commands")>()),
  list_memory_notes: vi.fn(),
  read_memory_note: vi.fn(),
  write_memory_note: vi.fn(),
}));

const listNotes = vi.mocked(list_memory_notes);
const readNote = vi.mocked(read_memory_note);
const writeNote = vi.mocked(write_memory_note);

let view: Rendered;
const settle = () => act(async () => await new Promise((resolve) => setTimeout(resolve, 0)));
const titleField = () => view.container.querySelector<HTMLInputElement>('input[aria-label="Note title"]')!;
const textArea = () => view.container.querySelector<HTMLTextAreaElement>("textarea")!;
const search = () => view.container.querySelector<HTMLInputElement>('input[aria-label="Search memory"]')!;
const listed = () => Array.from(view.container.querySelectorAll('[role="listitem"]')).map((b) => b.textContent);
const button = (text: string) => by_text(view.container, "button", text) as HTMLButtonElement;
const status = () => view.container.querySelector('[role="status"]')?.textContent ?? null;
const alert = () => view.container.querySelector('[role="alert"]')?.textContent ?? null;

function type_text(area: HTMLTextAreaElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;
  act(() => {
    setter.call(area, value);
    area.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

const demo = project("p1", "demo");

beforeEach(() => {
  useWorkspaceStore.setState(initial_workspace_fields());
  useWorkspaceStore.setState({ view: "memory", project: demo });
  listNotes.mockResolvedValue(["B.md", "a.md"]);
});
afterEach(() => {
  view?.unmount();
  vi.clearAllMocks();
});

describe("MemoryView", () => {
  it("without a project shows only the empty state and calls nothing", async () => {
    useWorkspaceStore.setState({ project: null });
    view = render(<MemoryView />);
    await settle();
    expect(view.container.textContent).toBe("No project openOpen a project before creating project memory.");
    expect(listNotes).not.toHaveBeenCalled();
  });

  it("lists the notes, opens one into the editor and starts a new one", async () => {
    readNote.mockResolvedValue("# a\n");
    view = render(<MemoryView />);
    await settle();
    expect(listNotes).toHaveBeenCalledWith("/work/demo", "");
    expect(view.container.textContent).toContain("Project memory");
    expect(listed()).toEqual(["B.md", "a.md"]);

    click(button("a.md"));
    await settle();
    expect(readNote).toHaveBeenCalledWith("/work/demo", "a.md");
    expect(titleField().value).toBe("a.md");
    expect(textArea().value).toBe("# a\n");
    expect(button("a.md").getAttribute("aria-current")).toBe("true");

    click(button("New"));
    expect(titleField().value).toBe(NEW_NOTE_TITLE);
    expect(textArea().value).toBe(NEW_NOTE_TEXT);
    expect(writeNote).not.toHaveBeenCalled();
  });

  it("applies only the answer to the latest list request", async () => {
    const slow = deferred<string[]>();
    const fast = deferred<string[]>();
    listNotes.mockReset();
    listNotes.mockReturnValueOnce(slow.promise).mockReturnValueOnce(fast.promise);
    view = render(<MemoryView />);
    type_into(search(), "me");
    expect(listNotes).toHaveBeenLastCalledWith("/work/demo", "me");
    await act(async () => fast.resolve(["memo.md"]));
    await act(async () => slow.resolve(["B.md", "a.md", "memo.md"]));
    expect(listed()).toEqual(["memo.md"]);

    // A failed refresh keeps the list.
    listNotes.mockRejectedValueOnce("gone");
    type_into(search(), "mem");
    await settle();
    expect(listed()).toEqual(["memo.md"]);
  });

  it("saves under the returned name, shows it and lists again", async () => {
    view = render(<MemoryView />);
    await settle();
    expect(button("Save").disabled).toBe(true);
    type_into(titleField(), "   ");
    expect(button("Save").disabled).toBe(true);

    writeNote.mockResolvedValue("My-Note.md");
    listNotes.mockResolvedValue(["B.md", "My-Note.md", "a.md"]);
    type_into(titleField(), "My Note");
    type_text(textArea(), "remember this");
    click(button("Save"));
    await settle();
    expect(writeNote).toHaveBeenCalledWith("/work/demo", "My Note", "remember this");
    expect(titleField().value).toBe("My-Note.md");
    expect(status()).toBe("Saved My-Note.md");
    expect(listed()).toEqual(["B.md", "My-Note.md", "a.md"]);
  });

  it("says why a note could not be opened and keeps no other note's text or status", async () => {
    writeNote.mockResolvedValue("B.md");
    view = render(<MemoryView />);
    await settle();
    type_into(titleField(), "B.md");
    type_text(textArea(), "text of B");
    click(button("Save"));
    await settle();
    expect(status()).toBe("Saved B.md");

    readNote.mockRejectedValue("stream did not contain valid UTF-8");
    click(button("a.md"));
    await settle();
    expect(textArea().value).toBe("");
    expect(status()).toBeNull();
    expect(alert()).toBe("Could not open a.md: stream did not contain valid UTF-8");
    // Nothing is left for Save to write over the unreadable note.
    expect(titleField().value).toBe("");
    expect(button("Save").disabled).toBe(true);
  });

  it("fills the editor from the latest open only, and Save waits for it", async () => {
    const first = deferred<string>();
    const second = deferred<string>();
    readNote.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    view = render(<MemoryView />);
    await settle();
    type_text(textArea(), "draft");

    click(button("B.md"));
    expect(textArea().value).toBe("");
    expect(button("Save").disabled).toBe(true);
    click(button("a.md"));
    await act(async () => second.resolve("text of a"));
    await act(async () => first.resolve("text of B"));
    expect(titleField().value).toBe("a.md");
    expect(textArea().value).toBe("text of a");
    expect(button("Save").disabled).toBe(false);

    writeNote.mockResolvedValue("a.md");
    click(button("Save"));
    await settle();
    expect(writeNote).toHaveBeenCalledWith("/work/demo", "a.md", "text of a");
  });

  // The answer to a save of B.md is held until another note is on screen.
  it.each([
    ["another note is opened", () => click(button("a.md")), "a.md", "text of a"],
    ["a new note is started", () => click(button("New")), NEW_NOTE_TITLE, NEW_NOTE_TEXT],
  ])("a save answered after %s changes nothing on screen, and the next Save writes the open note", async (_, switchNote, openTitle, openText) => {
    readNote.mockImplementation(async (_path, name) => `text of ${name.replace(".md", "")}`);
    view = render(<MemoryView />);
    await settle();
    click(button("B.md"));
    await settle();
    type_text(textArea(), "text of B, edited");
    const held = deferred<string>();
    writeNote.mockReturnValueOnce(held.promise);
    click(button("Save"));
    expect(writeNote).toHaveBeenLastCalledWith("/work/demo", "B.md", "text of B, edited");

    switchNote();
    await settle();
    listNotes.mockResolvedValue(["B-saved.md", "B.md", "a.md"]);
    await act(async () => held.resolve("B-saved.md"));
    await settle();
    expect(titleField().value).toBe(openTitle);
    expect(textArea().value).toBe(openText);
    expect(status()).toBeNull();
    expect(alert()).toBeNull();
    expect(listed()).toEqual(["B-saved.md", "B.md", "a.md"]);

    writeNote.mockResolvedValueOnce(openTitle);
    click(button("Save"));
    await settle();
    expect(writeNote).toHaveBeenLastCalledWith("/work/demo", openTitle, openText);
    expect(status()).toBe(`Saved ${openTitle}`);
  });

  it("tells a save's failure after a switch under the saved note's name, and keeps the open note", async () => {
    readNote.mockResolvedValue("text of a");
    view = render(<MemoryView />);
    await settle();
    type_into(titleField(), "B.md");
    type_text(textArea(), "draft of B");
    const held = deferred<string>();
    writeNote.mockReturnValueOnce(held.promise);
    click(button("Save"));
    click(button("a.md"));
    await settle();
    await act(async () => held.reject("Permission denied"));
    await settle();
    expect(alert()).toBe("Could not save B.md: Permission denied");
    expect(titleField().value).toBe("a.md");
    expect(textArea().value).toBe("text of a");
  });

  it("says why a save failed, and a project change keeps the editor", async () => {
    view = render(<MemoryView />);
    await settle();
    type_into(titleField(), "B.md");
    type_text(textArea(), "draft");
    writeNote.mockRejectedValue("Permission denied");
    click(button("Save"));
    await settle();
    expect(titleField().value).toBe("B.md");
    expect(status()).toBeNull();
    expect(alert()).toBe("Could not save B.md: Permission denied");

    listNotes.mockResolvedValue(["other.md"]);
    act(() => useWorkspaceStore.setState({ project: project("p2", "other") }));
    await settle();
    expect(listNotes).toHaveBeenLastCalledWith("/work/other", "");
    expect(listed()).toEqual(["other.md"]);
    expect(titleField().value).toBe("B.md");
    expect(textArea().value).toBe("draft");
  });
});
