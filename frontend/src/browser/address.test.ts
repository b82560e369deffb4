import { describe, expect, it } from "vitest";

import { display_host, favicon_url, is_restorable_address, normalize_browser_input } from "./address";
import { FAVICON_ORIGIN, SEARCH_ORIGIN } from "./hosts";

const search = (q: string) => `${SEARCH_ORIGIN}/search?q=${encodeURIComponent(q)}`;

describe("normalize_browser_input", () => {
  it.each([
    ["   ", ""],
    ["", ""],
    ["example.com/docs", "https://example.com/docs"],
    ["  example.com  ", "https://example.com"],
    ["localhost:5173", "http://localhost:5173"],
    ["LOCALHOST", "http://LOCALHOST"],
    ["localhost/app?x=1", "http://localhost/app?x=1"],
    ["127.0.0.1:8080/path", "http://127.0.0.1:8080/path"],
    ["10.0.0.1", "http://10.0.0.1"],
    ["HTTPS://Example.com/A", "HTTPS://Example.com/A"],
    ["http://x", "http://x"],
    ["react", search("react")],
    ["devbox:3000", search("devbox:3000")],
    ["how to center a div", search("how to center a div")],
    ["node.js streams guide", "https://node.js streams guide"],
    ["localhost:abc", search("localhost:abc")],
    [".hidden", search(".hidden")],
    ["a.", search("a.")],
  ])("%j gives %j", (typed, expected) => {
    expect(normalize_browser_input(typed)).toBe(expected);
  });
});

describe("display_host and favicon_url", () => {
  it.each([
    ["https://www.example.com/a", "example.com", `${FAVICON_ORIGIN}/s2/favicons?domain=www.example.com&sz=32`],
    ["http://localhost:5173/", "localhost", `${FAVICON_ORIGIN}/s2/favicons?domain=localhost&sz=32`],
    ["https://www.www.example.com", "www.example.com", `${FAVICON_ORIGIN}/s2/favicons?domain=www.www.example.com&sz=32`],
    ["not an address", "not an address", null],
    ["", "", null],
  ])("%j", (address, host, icon) => {
    expect(display_host(address)).toBe(host);
    expect(favicon_url(address)).toBe(icon);
  });
});

describe("is_restorable_address", () => {
  it.each([
    ["", true],
    ["https://example.com", true],
    ["HTTP://localhost:1", true],
    ["javascript:alert(1)", false],
    ["quillmoor://localhost/", false],
    ["file:///etc/passwd", false],
    ["about:blank", false],
    ["data:text/html,x", false],
    [42, false],
    [null, false],
  ])("%j", (address, ok) => {
    expect(is_restorable_address(address)).toBe(ok);
  });
});
