// Whether the page is drawn. A minimized or hidden window's page is drawn rarely if at all, so
// its emulators would hold every pane's program to that pace: while it is not drawn, no pane is
// paced by its emulator (see outputAcks.ts and the pane view).

export function page_drawn(): boolean {
  return typeof document === "undefined" || document.visibilityState !== "hidden";
}

// Calls back with the new state whenever the page starts or stops being drawn.
export function on_page_drawn_change(callback: (drawn: boolean) => void): () => void {
  if (typeof document === "undefined") return () => {};
  const onChange = () => callback(page_drawn());
  document.addEventListener("visibilitychange", onChange);
  return () => document.removeEventListener("visibilitychange", onChange);
}
