// The web view's local storage for the page's own preferences ("ovl-" keys). A read that fails
// gives null; a write that fails is dropped (the page keeps its value for this run).

export function read_pref(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

// null removes the key.
export function write_pref(key: string, value: string | null): void {
  try {
    if (value === null) window.localStorage.removeItem(key);
    else window.localStorage.setItem(key, value);
  } catch {
    // storage full or unavailable
  }
}
