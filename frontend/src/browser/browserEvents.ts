// The page events the browser panel listens to: the keyboard shortcuts raise them.
export const BROWSER_FOCUS_URL_EVENT = "ovl:browser-focus-url";
export const BROWSER_NAV_EVENT = "ovl:browser-nav";
