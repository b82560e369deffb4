// The side panel's tabs, in the order they are drawn.
export const SIDE_PANEL_TABS = ["browser", "editor", "vellin", "skills"] as const;
export type SidePanelTab = (typeof SIDE_PANEL_TABS)[number];
