// What a pane's output costs the back-end's flow window, counted as the back-end counts it
// (src/terminal/output_flow.hpp): its UTF-16 code units, and LINE_FEED_UNITS more for each line
// feed, since scrolling a line costs the emulator about as much as parsing that many characters.
export const LINE_FEED_UNITS = 64;

export function output_units(text: string): number {
  let lineFeeds = 0;
  for (let at = text.indexOf("\n"); at !== -1; at = text.indexOf("\n", at + 1)) lineFeeds += 1;
  return text.length + lineFeeds * LINE_FEED_UNITS;
}
