import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { act, by_text, click, key_down, render, type Rendered } from "../testing/testDom";
import { VoiceAssistantPanel } from "./VoiceAssistantPanel";
import { VoiceOverlayView } from "./VoiceOverlayView";
import { VoiceSettingsSection } from "./VoiceSettingsSection";
import { faster, slower, speed_label } from "./voiceSpeed";

let mounted: Rendered | undefined;
const mount = (node: React.ReactNode) => (mounted = render(node));
afterEach(() => {
  mounted?.unmount();
  mounted = undefined;
  delete window.__QUILLMOOR__;
});

const settle = () => act(async () => await new Promise((resolve) => setTimeout(resolve, 0)));

describe("VoiceOverlayView", () => {
  let handlers: Map<string, (event: { payload: unknown }) => void>;
  let unlistened: string[];
  beforeEach(() => {
    handlers = new Map();
    unlistened = [];
    window.__QUILLMOOR__ = {
      invoke: vi.fn(),
      listen: vi.fn(async (event: string, handler: (event: { payload: unknown }) => void) => {
        handlers.set(event, handler);
        return () => unlistened.push(event);
      }),
      label: "voice-overlay",
      window: { minimize: vi.fn(), toggleMaximize: vi.fn(), close: vi.fn() },
    };
  });
  const emit = (payload: unknown) => act(() => handlers.get("voice-overlay-state")!({ payload }));
  const card = () => mounted!.container.querySelector(".voice-overlay-window .voice-overlay-card");

  it.each([
    [{ active: true, text: "  hello \n" }, "hello"],
    [{ active: true }, "Speak now"],
    [{ active: true, text: "   " }, "Speak now"],
    [{ active: true, text: 42 }, "Speak now"],
    [{ active: false, text: "hello" }, null],
    [{ text: "hello" }, null],
  ])("payload %j shows %s", async (payload, line) => {
    mount(<VoiceOverlayView />);
    await settle();
    emit(payload);
    if (line === null) {
      expect(mounted!.container.innerHTML).toBe("");
      return;
    }
    expect(card()?.querySelector(".voice-overlay-orb")?.getAttribute("aria-hidden")).toBe("true");
    expect(card()?.querySelector(".voice-live-dot")).not.toBeNull();
    expect(card()?.textContent).toBe(`Listening${line}`);
  });

  it("follows the last event, marks the document while mounted and unsubscribes on unmount", async () => {
    mount(<VoiceOverlayView />);
    await settle();
    expect(document.documentElement.classList.contains("voice-overlay-document")).toBe(true);
    expect(mounted!.container.innerHTML).toBe("");
    emit({ active: true, text: "first" });
    emit({ active: true, text: "second" });
    expect(card()?.textContent).toBe("Listeningsecond");
    emit({ active: false });
    expect(card()).toBeNull();

    mounted!.unmount();
    mounted = undefined;
    expect(unlistened).toEqual(["voice-overlay-state"]);
    expect(document.documentElement.classList.contains("voice-overlay-document")).toBe(false);
  });

  it("renders nothing and stays quiet when the subscription fails", async () => {
    delete window.__QUILLMOOR__;
    mount(<VoiceOverlayView />);
    await settle();
    expect(mounted!.container.innerHTML).toBe("");
  });
});

describe("VoiceAssistantPanel", () => {
  const root = () => mounted!.container.querySelector<HTMLElement>(".cvp")!;
  const button = (label: string) => root().querySelector<HTMLButtonElement>(`button[aria-label="${label}"]`);
  const textarea = () => root().querySelector<HTMLTextAreaElement>("textarea")!;
  const lines = () =>
    Array.from(root().querySelectorAll(".cvp-line")).map((line) =>
      [".cvp-line-index", ".cvp-line-role", ".cvp-line-text"].map((c) => line.querySelector(c)!.textContent),
    );
  const type = (text: string) => {
    const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;
    act(() => {
      setter.call(textarea(), text);
      textarea().dispatchEvent(new Event("input", { bubbles: true }));
    });
  };
  const greeting = ["01", "Vellin", "Hey, I'm here. What are we working on?"];

  it("starts idle with the greeting, the empty task dock and its texts", () => {
    mount(<VoiceAssistantPanel />);
    expect(root().getAttribute("role")).toBe("region");
    expect(root().getAttribute("aria-label")).toBe("Vellin voice assistant");
    expect(root().dataset.status).toBe("idle");
    expect(root().querySelector(".cvp-status-led--on")).toBeNull();
    expect(root().querySelector(".cvp-header-name")!.textContent).toBe("◆ Vellin");
    expect(root().querySelector(".cvp-readout")!.textContent).toBe("StandbyTap to activate");
    expect(root().querySelector(".cvp-sphere-logo")!.getAttribute("src")).toBe("/brand/wendlow-symbol.png");
    const dock = root().querySelector<HTMLElement>(".cvp-task-dock .vellin-task-panel")!;
    expect(dock.dataset.empty).toBe("true");
    expect(dock.textContent).toBe(
      'TasksNo tasks yetAsk Vellin to plan something — "help me wire up the auth refactor", "make a list of the bugs in the swarm runner", "let\'s ship the sidebar" — and the steps will show up here as Vellin works.',
    );
    expect(root().querySelector(".cvp-transcript-title")!.textContent).toBe("Transmission log");
    expect(lines()).toEqual([greeting]);
    expect(button("New conversation")!.title).toBe("New conversation — clears history and unsticks Vellin");
    expect(button("Attach files")!.title).toBe("Attach files (or drag & drop / paste an image)");
    expect(textarea().getAttribute("aria-label")).toBe("Type a message to Vellin");
  });

  it.each([
    // orb presses, status, readout, orb label, placeholder, send label, send tooltip
    [0, "idle", "StandbyTap to activate", "Start listening", "Message Vellin…", "Send message", "Send"],
    [1, "listening", "ListeningListening…", "Stop listening", "Vellin is busy — your message will queue", "Queue message", "Vellin is busy — sending will queue this message"],
    [2, "idle", "StandbyTap to activate", "Start listening", "Message Vellin…", "Send message", "Send"],
  ])("after %i orb presses the panel is %s", (presses, status, readout, orb, placeholder, send, tooltip) => {
    mount(<VoiceAssistantPanel />);
    for (let i = 0; i < presses; i++) click(root().querySelector(".cvp-orb-btn"));
    expect(root().dataset.status).toBe(status);
    expect(root().querySelector(".cvp-status-led--on") !== null).toBe(status !== "idle");
    expect(root().querySelector(".cvp-readout")!.textContent).toBe(readout);
    expect(root().querySelector(".cvp-orb-btn")!.getAttribute("aria-label")).toBe(orb);
    expect(textarea().placeholder).toBe(placeholder);
    const sendButton = root().querySelector<HTMLButtonElement>(".cvp-input-send")!;
    expect([sendButton.getAttribute("aria-label"), sendButton.title]).toEqual([send, tooltip]);
  });

  it("appends trimmed messages from Enter and the send button, never blank ones, also while listening", () => {
    vi.spyOn(Date, "now").mockReturnValue(1700000000000);
    mount(<VoiceAssistantPanel />);
    const sendButton = () => root().querySelector<HTMLButtonElement>(".cvp-input-send")!;

    type("   ");
    expect(sendButton().disabled).toBe(true);
    key_down(textarea(), "Enter");
    expect(lines()).toEqual([greeting]);

    type("  first  ");
    expect(sendButton().disabled).toBe(false);
    const shifted = key_down(textarea(), "Enter", { shiftKey: true });
    expect(shifted.defaultPrevented).toBe(false);
    expect(lines()).toEqual([greeting]);
    const enter = key_down(textarea(), "Enter");
    expect(enter.defaultPrevented).toBe(true);
    expect(textarea().value).toBe("");

    click(root().querySelector(".cvp-orb-btn"));
    type("second");
    click(sendButton());
    expect(lines()).toEqual([greeting, ["02", "You", "first"], ["03", "You", "second"]]);
    expect(sendButton().disabled).toBe(true);
    vi.restoreAllMocks();
  });

  it("new conversation leaves only the greeting; mute toggles its label", () => {
    mount(<VoiceAssistantPanel />);
    for (const text of ["one", "two", "three"]) {
      type(text);
      key_down(textarea(), "Enter");
    }
    expect(lines()).toHaveLength(4);
    click(button("New conversation"));
    expect(lines()).toEqual([greeting]);

    click(button("Mute Vellin"));
    expect(button("Mute Vellin")).toBeNull();
    click(button("Unmute Vellin"));
    expect(button("Mute Vellin")).not.toBeNull();
  });

  it("starts afresh each time it is mounted", () => {
    mount(<VoiceAssistantPanel />);
    click(root().querySelector(".cvp-orb-btn"));
    type("kept?");
    key_down(textarea(), "Enter");
    mounted!.unmount();
    mount(<VoiceAssistantPanel />);
    expect(root().dataset.status).toBe("idle");
    expect(lines()).toEqual([greeting]);
  });
});

describe("VoiceSettingsSection", () => {
  it.each([
    // start, presses of − (negative) or + (positive), speed after
    [1.0, -1, 0.9],
    [1.0, -5, 0.5],
    [1.0, -6, 0.5],
    [1.0, 3, 1.3],
    [1.0, 10, 2.0],
    [1.0, 11, 2.0],
    [0.5, 15, 2.0],
  ])("from %s, %i steps give %s", (start, steps, expected) => {
    let speed = start;
    for (let i = 0; i < Math.abs(steps); i++) speed = steps < 0 ? slower(speed) : faster(speed);
    expect(speed).toBe(expected);
  });

  it("shows its texts and keeps its controls to itself", () => {
    mount(<VoiceSettingsSection />);
    const root = mounted!.container;
    expect(root.querySelector("h1")!.textContent).toBe("Vellin");
    expect(root.textContent).toContain(
      "Voice agent for your workspace. Push-to-talk captures audio while the mic button or shortcut is held.",
    );
    for (const text of [
      "Voice preferences",
      "Push-to-talk key",
      "Hold this keyboard shortcut while the Vellin panel is open to start listening. Release it to send your voice turn.",
      "Speaking speed",
      "Playback rate for Vellin replies. Faster speeds slightly raise pitch.",
      "Speech recognition language",
      "Primary language hint for xAI STT. Auto-detect works for most users.",
      "English (US)",
      "Microphone",
      "Saved device is no longer connected. Vellin will fall back to the system default until you pick another.",
      "Verify the selected device is capturing your voice. The test auto-stops after 10 seconds and releases the mic.",
    ]) {
      expect(root.textContent).toContain(text);
    }
    expect(Array.from(root.querySelectorAll("kbd")).map((k) => k.textContent)).toEqual(["Ctrl", "Space"]);
    expect(Array.from(root.querySelectorAll("option")).map((o) => o.textContent)).toEqual([
      "System default",
      "Built-in Microphone",
      "Headset",
    ]);

    const toggle = root.querySelector<HTMLButtonElement>('[role="switch"][aria-label="Toggle push to talk"]')!;
    expect(toggle.getAttribute("aria-checked")).toBe("true");
    click(toggle);
    expect(toggle.getAttribute("aria-checked")).toBe("false");

    const speed = () => Array.from(root.querySelectorAll("span")).find((s) => /^\d\.\d×$/.test(s.textContent ?? ""))?.textContent;
    expect(speed()).toBe("1.0×");
    click(by_text(root, "button", "−"));
    expect(speed()).toBe("0.9×");
    for (let i = 0; i < 12; i++) click(by_text(root, "button", "+"));
    expect(speed()).toBe(speed_label(2));
    expect(by_text(root, "button", "Refresh devices")).toBeDefined();
    expect(by_text(root, "button", "Test")).toBeDefined();
  });
});
