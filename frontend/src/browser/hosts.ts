// The outside services the browser names: where typed words are searched and where site icons
// come from. Only these two hosts; change them here.
export const SEARCH_ORIGIN = "https://www.google.com";
export const FAVICON_ORIGIN = "https://www.google.com";
