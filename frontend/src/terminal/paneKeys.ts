// Keys the pane view takes for itself instead of passing them to the program.

// Ctrl+Shift+C, the terminal convention for copying the selection.
export function is_copy_keys(event: Pick<KeyboardEvent, "ctrlKey" | "shiftKey" | "altKey" | "metaKey" | "key" | "code">): boolean {
  return event.ctrlKey && event.shiftKey && !event.altKey && !event.metaKey && (event.code === "KeyC" || event.key.toLowerCase() === "c");
}
