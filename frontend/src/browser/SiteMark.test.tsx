import { afterEach, describe, expect, it } from "vitest";

import { createRoot, type Root } from "react-dom/client";

import { act } from "../testing/testDom";
import { SiteMark } from "./SiteMark";

let root: Root | undefined;
let container: HTMLElement | undefined;

afterEach(() => {
  act(() => root?.unmount());
  container?.remove();
  root = undefined;
});

function show(url: string, className?: string) {
  if (!root) {
    container = document.body.appendChild(document.createElement("div"));
    root = createRoot(container);
  }
  act(() => root!.render(<SiteMark url={url} className={className} />));
  return container!;
}

const fail = (c: HTMLElement) => act(() => void c.querySelector("img")!.dispatchEvent(new Event("error")));

describe("SiteMark", () => {
  it.each([
    ["under the icon with a class", "mark", "E", true],
    ["alone without one", undefined, "", false],
  ])("shows the letter %s", (_name, className, letter, letterUnder) => {
    const c = show("https://www.example.com/x", className);
    expect(c.querySelector("img")).not.toBeNull();
    expect(c.textContent).toBe(letter);
    fail(c);
    expect(c.querySelector("img")).toBeNull();
    expect(c.textContent).toBe("E");
    expect(c.querySelector(".mark") !== null).toBe(letterUnder);
  });

  it("tries the icon of the next address after one failed", () => {
    fail(show("https://a.test", "mark"));
    expect(show("https://a.test", "mark").querySelector("img")).toBeNull();
    expect(show("https://b.test", "mark").querySelector("img")).not.toBeNull();
  });
});
