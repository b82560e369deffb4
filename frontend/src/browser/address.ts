// Typed text to addresses, and addresses to what the browser shows of them.
import { FAVICON_ORIGIN, SEARCH_ORIGIN } from "./hosts";

const HAS_WEB_SCHEME = /^https?:\/\//i;
const LOCALHOST = /^localhost(:\d+)?(\/.*)?$/is;
const IPV4_START = /^\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}(:\d+)?/;
const DOTTED_HOST_START = /^[^\s.]+\.\S/;

// Typed text to the address to open; the empty text when there is nothing to open.
export function normalize_browser_input(text: string): string {
  const input = text.trim();
  if (!input) return "";
  if (HAS_WEB_SCHEME.test(input)) return input;
  if (LOCALHOST.test(input) || IPV4_START.test(input)) return `http://${input}`;
  if (DOTTED_HOST_START.test(input)) return `https://${input}`;
  return `${SEARCH_ORIGIN}/search?q=${encodeURIComponent(input)}`;
}

function parse(address: string): URL | null {
  try {
    return new URL(address);
  } catch {
    return null;
  }
}

// The host name without one leading "www."; the input itself when it is no address.
export function display_host(address: string): string {
  const url = parse(address);
  if (!url) return address;
  return url.hostname.replace(/^www\./, "");
}

// The address of the site's icon, or null when the address does not parse.
export function favicon_url(address: string): string | null {
  const url = parse(address);
  if (!url) return null;
  return `${FAVICON_ORIGIN}/s2/favicons?domain=${encodeURIComponent(url.hostname)}&sz=32`;
}

// Whether a stored tab's address may be shown again: a web address or none.
export function is_restorable_address(address: unknown): boolean {
  return address === "" || (typeof address === "string" && HAS_WEB_SCHEME.test(address) && parse(address) !== null);
}
