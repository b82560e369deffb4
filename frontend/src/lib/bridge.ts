// The object the program's shell injects into its own windows' pages.
export interface QuillmoorBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: { payload: unknown }) => void): Promise<() => void>;
  label: string;
  window: {
    minimize(): Promise<void>;
    toggleMaximize(): Promise<void>;
    close(): Promise<void>;
  };
}

declare global {
  interface Window {
    __QUILLMOOR__?: QuillmoorBridge;
    // Set by the main window's page; the shell awaits it before a close from the window manager.
    __QUILLMOOR_BEFORE_CLOSE__?: () => Promise<void>;
  }
}

export function bridge(): QuillmoorBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__QUILLMOOR__;
}

// True when the page runs inside one of the program's own windows.
export function is_inside_app(): boolean {
  return bridge() !== undefined;
}

// The label of the window the page runs in; "main" when it cannot be read.
export function current_window_label(): string {
  try {
    const label = bridge()?.label;
    return typeof label === "string" && label ? label : "main";
  } catch {
    return "main";
  }
}

// Subscribes to a back-end event; rejects when there is no program window to subscribe in.
export function listen_event<T>(event: string, handler: (event: { payload: T }) => void): Promise<() => void> {
  const b = bridge();
  if (!b) return Promise.reject(new Error("Quillmoor desktop runtime is required to listen to events."));
  return b.listen(event, handler as (event: { payload: unknown }) => void);
}
