export const MIN_PANEL_WIDTH = 320;
const MAX_PANEL_WIDTH = 720;

export function clamp_panel_width(width: number): number {
  return Math.min(MAX_PANEL_WIDTH, Math.max(MIN_PANEL_WIDTH, width));
}
