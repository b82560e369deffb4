import { bridge } from "./bridge";

// The system clipboard's text ("" when it holds none). Inside the program the shell reads it: the
// web view refuses a page's own clipboard reads.
export async function read_clipboard_text(): Promise<string> {
  const b = bridge();
  if (!b) return navigator.clipboard.readText();
  const text = await b.invoke("plugin:clipboard-manager|read_text");
  return typeof text === "string" ? text : "";
}
