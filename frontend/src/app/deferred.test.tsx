import { afterEach, describe, expect, it, vi } from "vitest";

import { deferred } from "./deferred";
import { act, by_text, click, render, type Rendered } from "../testing/testDom";
import { UiErrorBoundary } from "./UiErrorBoundary";

let rendered: Rendered | undefined;
afterEach(() => {
  rendered?.unmount();
  rendered = undefined;
  vi.restoreAllMocks();
});

const Greeting = ({ name }: { name: string }) => <p>hello {name}</p>;

// Lets a test decide when the chunk arrives, and whether it does.
function chunk() {
  const loads: Array<{ resolve: () => void; reject: (error: Error) => void }> = [];
  const load = vi.fn(
    () =>
      new Promise<typeof Greeting>((resolve, reject) => {
        loads.push({ resolve: () => resolve(Greeting), reject });
      }),
  );
  return { load, loads };
}

describe("deferred", () => {
  it("shows its component at the first render once preloaded, and loads the chunk once", async () => {
    const { load, loads } = chunk();
    const Deferred = deferred(load);
    const preloaded = Deferred.preload();
    loads[0].resolve();
    await preloaded;
    rendered = render(
      <>
        <Deferred name="a" />
        <Deferred name="b" />
      </>,
    );
    expect(rendered.container.textContent).toBe("hello ahello b");
    await Deferred.preload();
    expect(load).toHaveBeenCalledTimes(1);
  });

  it("shows nothing until its chunk arrives, then the component, with the siblings shown all along", async () => {
    const { load, loads } = chunk();
    const Deferred = deferred(load);
    rendered = render(
      <>
        <span>frame</span>
        <Deferred name="late" />
      </>,
    );
    expect(rendered.container.textContent).toBe("frame");
    expect(load).toHaveBeenCalledTimes(1);
    await act(async () => loads[0].resolve());
    expect(rendered.container.textContent).toBe("framehello late");
  });

  it("gives a chunk that fails to the error boundary, every time, without fetching it again", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const silence = (event: ErrorEvent) => event.preventDefault();
    window.addEventListener("error", silence);
    const { load, loads } = chunk();
    const Deferred = deferred(load);
    rendered = render(
      <UiErrorBoundary>
        <Deferred name="again" />
      </UiErrorBoundary>,
    );
    await act(async () => loads[0].reject(new Error("chunk missing")));
    expect(rendered.container.querySelector("pre")?.textContent).toBe("chunk missing");
    click(by_text(rendered.container, "button", "Try again"));
    expect(rendered.container.querySelector("pre")?.textContent).toBe("chunk missing");
    expect(load).toHaveBeenCalledTimes(1);
    window.removeEventListener("error", silence);
  });
});
