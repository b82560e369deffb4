// Text from outside the program (a dropped skill's fields, a dropped path) is typed into a pane as
// plain characters: a line break would run a command, and ESC, BEL and the other C0 and C1 codes
// would reach the process as keys or control sequences. Breaks and tabs become one blank, so words
// stay apart; every other control code is removed.
const BREAKS = /[\t\n\v\f\r\u0085]+/g;
const CONTROLS = /[\u0000-\u001f\u007f-\u009f]/g;

export function terminal_safe_text(text: string): string {
  return text.replace(BREAKS, " ").replace(CONTROLS, "");
}
