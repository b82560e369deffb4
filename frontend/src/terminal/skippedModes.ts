// What a program's output sets in its terminal that outlasts the text itself: the screen buffer,
// the keys' and the mouse's modes, bracketed paste, origin mode, the scroll margins, the charsets,
// the cursor's style and the title. An emulator that drops output it has not parsed scans the
// dropped text with `scan_modes` and parses `restore_modes` in its place, so the rest of the output
// draws in the right buffer with the right modes. The scan follows the emulator's own parser: a
// sequence may be cut anywhere, and its rest comes with the next text.

// Where the parser stands between two texts.
const enum At {
  Ground,
  Escape,
  EscapeIntermediate,
  Csi,
  CsiIgnore,
  Osc,
  Dcs, // a device control string, ended by ESC or ST
  String, // SOS, PM, APC: ended by ST only
}

type Buffer = "unknown" | "normal" | "alt";

export interface ModeScan {
  at: At;
  // The CSI's parameters and intermediates, the escape's intermediates or the OSC's text so far.
  collected: string;
  // The sequence is longer than any this scan keeps, and is passed over.
  overlong: boolean;
  // A full reset came: nothing before it counts.
  reset: boolean;
  // The buffer the text started in, as its first switch tells, and the one it ends in.
  start: Buffer;
  buffer: Buffer;
  // The private mode numbers that switched to the alternate buffer and back last.
  entry: number;
  exit: number;
  // Scroll margins ("" for the whole screen) set in a buffer: in the one the text started in while
  // no switch told which, in the normal one, in the alternate one since it was entered.
  margins: Partial<Record<Buffer, string>>;
  // Private modes that stand alone, by number, and the two ANSI ones the emulator keeps.
  privateModes: Map<number, boolean>;
  ansiModes: Map<number, boolean>;
  // The mouse's protocol (0 for none, else the mode that chose it) and encoding (0 for the default).
  mouse?: number;
  encoding?: number;
  // Designations by charset slot (the escape that made them), and the slot shifted in.
  charsets: Map<number, string>;
  shift?: number;
  cursorStyle?: number;
  title?: string;
}

export function empty_mode_scan(): ModeScan {
  return {
    at: At.Ground,
    collected: "",
    overlong: false,
    reset: false,
    start: "unknown",
    buffer: "unknown",
    entry: 1049,
    exit: 1049,
    margins: {},
    privateModes: new Map(),
    ansiModes: new Map(),
    charsets: new Map(),
  };
}

function copy_scan(scan: ModeScan): ModeScan {
  return {
    ...scan,
    margins: { ...scan.margins },
    privateModes: new Map(scan.privateModes),
    ansiModes: new Map(scan.ansiModes),
    charsets: new Map(scan.charsets),
  };
}

const ESC = 0x1b;
const CAN = 0x18;
const SUB = 0x1a;
const BEL = 0x07;
const ST = 0x9c;
// A sequence whose text is longer than this sets nothing here (no title or parameter list is that long).
const MOST_COLLECTED = 4096;

const STANDALONE_MODES = new Set([1, 6, 7, 12, 25, 45, 66, 1004, 2004]);
const MOUSE_MODES = new Set([9, 1000, 1002, 1003]);
const ENCODING_MODES = new Set([1006, 1016]);
const ALT_MODES = new Set([47, 1047, 1049]);
const ANSI_MODES = new Set([4, 20]);
const CHARSET_SLOTS: Record<string, number> = { "(": 0, ")": 1, "-": 1, "*": 2, ".": 2, "+": 3 };
const CHARSET_FINALS = "0AB4C5RQKYE6ZH7=";
const SHIFT_ESCAPES: Record<string, number> = { n: 2, o: 3, "|": 3, "}": 2, "~": 1 };
// What a soft reset (DECSTR) sets.
const SOFT_RESET_MODES: Array<[number, boolean]> = [[25, true], [1, false], [66, false], [2004, false], [6, false], [45, false], [1004, false], [7, true]];

// Code points that start or end something in the ground state.
const GROUND_STOPS = /[\x0e\x0f\x1b\x90\x98\x9b\x9d\x9e\x9f]/g;

// Numbers of a CSI's parameters; an empty one is 0, sub-parameters are left out.
function params_of(text: string): number[] {
  return text.split(";").map((part) => Number.parseInt(part.split(":")[0], 10) || 0);
}

function switch_buffer(scan: ModeScan, mode: number, enter: boolean): void {
  if (scan.buffer === "unknown") {
    scan.start = enter ? "normal" : "alt";
    // Margins set before a first entry were the normal buffer's; those before a first exit were
    // the alternate buffer's, which the exit clears.
    if (enter && scan.margins.unknown !== undefined) scan.margins.normal = scan.margins.unknown;
    delete scan.margins.unknown;
  } else if ((scan.buffer === "alt") === enter) {
    return; // already there
  }
  scan.buffer = enter ? "alt" : "normal";
  delete scan.margins.alt; // an alternate buffer entered or left is a new one
  if (enter) scan.entry = mode;
  else scan.exit = mode;
}

function set_private_mode(scan: ModeScan, mode: number, on: boolean): void {
  if (STANDALONE_MODES.has(mode)) scan.privateModes.set(mode, on);
  else if (MOUSE_MODES.has(mode)) scan.mouse = on ? mode : 0;
  else if (ENCODING_MODES.has(mode)) scan.encoding = on ? mode : 0;
  else if (ALT_MODES.has(mode)) switch_buffer(scan, mode, on);
  else if (mode === 2 && on) set_default_charsets(scan);
}

function set_default_charsets(scan: ModeScan): void {
  for (const [flag, slot] of [["(", 0], [")", 1], ["*", 2], ["+", 3]] as const) scan.charsets.set(slot, `\x1b${flag}B`);
}

function soft_reset(scan: ModeScan): void {
  for (const [mode, on] of SOFT_RESET_MODES) scan.privateModes.set(mode, on);
  scan.ansiModes.set(4, false);
  scan.margins[scan.buffer] = "";
  set_default_charsets(scan);
  scan.shift = 0;
}

function full_reset(scan: ModeScan): void {
  Object.assign(scan, { ...empty_mode_scan(), reset: true, start: "normal", buffer: "normal" });
}

function dispatch_csi(scan: ModeScan, collected: string, final: string): void {
  if (scan.overlong) return;
  const prefix = /^[<=>?]/.test(collected) ? collected[0] : "";
  const intermediates = collected.replace(/^[<=>?]/, "").replace(/[\d;:]/g, "");
  const params = params_of(collected.slice(prefix.length).replace(/[^\d;:]/g, ""));
  if ((final === "h" || final === "l") && intermediates === "") {
    for (const mode of params) {
      if (prefix === "?") set_private_mode(scan, mode, final === "h");
      else if (prefix === "" && ANSI_MODES.has(mode)) scan.ansiModes.set(mode, final === "h");
    }
  } else if (final === "r" && prefix === "" && intermediates === "") {
    const [top = 0, bottom = 0] = params;
    // The emulator leaves the margins as they were when the bottom is not below the top.
    if (bottom === 0 || bottom > Math.max(top, 1)) scan.margins[scan.buffer] = params.length < 2 && top === 0 ? "" : `${top};${bottom}`;
  } else if (final === "p" && prefix === "" && intermediates === "!") {
    soft_reset(scan);
  } else if (final === "q" && prefix === "" && intermediates === " ") {
    scan.cursorStyle = params[0];
    scan.privateModes.delete(12); // the style sets the blink as well
  }
}

function dispatch_escape(scan: ModeScan, collected: string, final: string): void {
  if (scan.overlong) return;
  if (collected === "") {
    if (final === "c") full_reset(scan);
    else if (final === "=" || final === ">") scan.privateModes.set(66, final === "=");
    else if (final in SHIFT_ESCAPES) scan.shift = SHIFT_ESCAPES[final];
  } else if (collected === "%" && (final === "@" || final === "G")) {
    scan.charsets.set(0, "\x1b(B");
    scan.shift = 0;
  } else if (collected.length === 1 && collected in CHARSET_SLOTS && CHARSET_FINALS.includes(final)) {
    scan.charsets.set(CHARSET_SLOTS[collected], `\x1b${collected}${final}`);
  }
}

function dispatch_osc(scan: ModeScan, text: string): void {
  if (scan.overlong) return;
  const semicolon = text.indexOf(";");
  const ident = semicolon === -1 ? text : text.slice(0, semicolon);
  if (ident === "0" || ident === "2") scan.title = semicolon === -1 ? "" : text.slice(semicolon + 1);
}

// Starts the sequence that `code` (ESC or a C1 control) introduces; false when it introduces none.
function enter_sequence(scan: ModeScan, code: number): boolean {
  const next = code === ESC ? At.Escape : code === 0x9b ? At.Csi : code === 0x9d ? At.Osc : code === 0x90 ? At.Dcs : code === 0x98 || code === 0x9e || code === 0x9f ? At.String : undefined;
  if (next === undefined) return false;
  scan.at = next;
  scan.collected = "";
  scan.overlong = false;
  return true;
}

function collect(scan: ModeScan, char: string): void {
  if (scan.collected.length < MOST_COLLECTED) scan.collected += char;
  else scan.overlong = true;
}

// C0 controls run inside escapes and CSIs; of them only the shifts keep anything.
function execute(scan: ModeScan, code: number): void {
  if (code === 0x0e) scan.shift = 1;
  else if (code === 0x0f) scan.shift = 0;
}

const ESCAPE_STARTS: Record<string, number> = { "[": 0x9b, "]": 0x9d, P: 0x90, X: 0x98, "^": 0x9e, _: 0x9f };

function step_escape(scan: ModeScan, code: number, char: string): void {
  if (code < 0x20) execute(scan, code);
  else if (code <= 0x2f) {
    collect(scan, char);
    scan.at = At.EscapeIntermediate;
  } else if (scan.at === At.Escape && char in ESCAPE_STARTS) enter_sequence(scan, ESCAPE_STARTS[char]);
  else if (code <= 0x7e) {
    dispatch_escape(scan, scan.collected, char);
    scan.at = At.Ground;
  } else if (code !== 0x7f) scan.at = At.Ground;
}

function step_csi(scan: ModeScan, code: number, char: string): void {
  if (code < 0x20) execute(scan, code);
  else if (code >= 0x40 && code <= 0x7e) {
    if (scan.at === At.Csi) dispatch_csi(scan, scan.collected, char);
    scan.at = At.Ground;
  } else if (scan.at === At.CsiIgnore || code === 0x7f) {
    // ignored until the final byte
  } else if (code > 0x7f) scan.at = At.Ground;
  else if (code <= 0x2f) collect(scan, char); // an intermediate
  else if (/[ -/]/.test(scan.collected) || (code >= 0x3c && scan.collected !== "")) scan.at = At.CsiIgnore;
  else collect(scan, char); // a parameter, or the prefix first
}

function step_osc(scan: ModeScan, code: number, char: string): void {
  if (code === BEL) {
    dispatch_osc(scan, scan.collected);
    scan.at = At.Ground;
  } else if (code >= 0x20) collect(scan, char);
}

// One code unit outside the ground state, or one that stops the ground state's skip.
function step(scan: ModeScan, code: number, char: string): void {
  if (code === CAN || code === SUB) {
    scan.at = At.Ground; // aborts the sequence
  } else if (code === ESC || (code >= 0x80 && code <= 0x9f)) {
    // Ends a string (ESC as the start of its terminator), and starts what it introduces.
    if (scan.at === At.Osc && (code === ESC || code === ST)) dispatch_osc(scan, scan.collected);
    if (!enter_sequence(scan, code)) scan.at = At.Ground;
  } else if (scan.at === At.Ground) {
    execute(scan, code);
  } else if (scan.at === At.Escape || scan.at === At.EscapeIntermediate) {
    step_escape(scan, code, char);
  } else if (scan.at === At.Csi || scan.at === At.CsiIgnore) {
    step_csi(scan, code, char);
  } else if (scan.at === At.Osc) {
    step_osc(scan, code, char);
  }
  // Device control strings and the other strings hold nothing that stays.
}

// Code points that end a string.
const STRING_STOPS = /[\x18\x1a\x1b\x80-\x9f]/g;

function scan_into(scan: ModeScan, text: string, untilGround: boolean): number {
  let at = 0;
  while (at < text.length) {
    if (scan.at === At.Ground || scan.at === At.Dcs || scan.at === At.String) {
      if (scan.at === At.Ground && untilGround) return at;
      const stops = scan.at === At.Ground ? GROUND_STOPS : STRING_STOPS;
      stops.lastIndex = at;
      const found = stops.exec(text);
      if (!found) return text.length;
      at = found.index;
    }
    step(scan, text.charCodeAt(at), text[at]);
    at += 1;
  }
  return text.length;
}

// The scan after `text` has followed what `previous` scanned.
export function scan_modes(text: string, previous: ModeScan = empty_mode_scan()): ModeScan {
  const scan = copy_scan(previous);
  scan_into(scan, text, false);
  return scan;
}

// True while the scanned text ends inside a sequence.
export function inside_sequence(scan: ModeScan): boolean {
  return scan.at !== At.Ground;
}

// How many code units of `text` finish the sequence the scan stands inside (all of it when it does
// not end there; none when the scan stands between sequences).
export function sequence_rest_length(scan: ModeScan, text: string): number {
  return scan_into(copy_scan(scan), text, true);
}

const csi = (body: string) => `\x1b[${body}`;
const private_mode = (mode: number, on: boolean) => csi(`?${mode}${on ? "h" : "l"}`);

// The sequences that set in an emulator what the scanned text set, written where that text would
// have been.
export function restore_modes(scan: ModeScan): string {
  const out: string[] = [];
  let buffer: Buffer = scan.start;
  if (scan.reset) out.push("\x1bc");
  const margins = (which: Buffer) => {
    const set = scan.margins[which];
    if (set !== undefined) out.push(csi(`${set}r`));
  };
  if (buffer === "unknown") {
    margins("unknown");
  } else {
    if (scan.margins.normal !== undefined) {
      if (buffer === "alt") out.push(private_mode(1047, false));
      buffer = "normal";
      margins("normal");
    }
    if (scan.buffer === "alt") {
      // An alternate buffer left and entered again within the text starts empty.
      if (buffer === "alt") out.push(private_mode(1047, false));
      out.push(private_mode(scan.entry, true));
      margins("alt");
    } else if (buffer === "alt") {
      out.push(private_mode(scan.exit, false));
    }
  }
  if (scan.mouse !== undefined) out.push(scan.mouse === 0 ? private_mode(1000, false) : private_mode(scan.mouse, true));
  if (scan.encoding !== undefined) out.push(scan.encoding === 0 ? private_mode(1006, false) : private_mode(scan.encoding, true));
  if (scan.cursorStyle !== undefined) out.push(csi(`${scan.cursorStyle} q`));
  for (const [mode, on] of scan.privateModes) out.push(mode === 66 ? (on ? "\x1b=" : "\x1b>") : private_mode(mode, on));
  for (const [mode, on] of scan.ansiModes) out.push(csi(`${mode}${on ? "h" : "l"}`));
  for (const designation of scan.charsets.values()) out.push(designation);
  if (scan.shift !== undefined) out.push(["\x0f", "\x0e", "\x1bn", "\x1bo"][scan.shift]);
  if (scan.title !== undefined) out.push(`\x1b]2;${scan.title}\x07`);
  return out.join("");
}

// The line a pane shows where its output was skipped.
function skipped_line(chars: number): string {
  return `\r\n[skipped ${chars.toLocaleString("en-US")} characters of output]\r\n`;
}

// What an emulator parses in place of skipped output: first the end of whatever sequence it stands
// inside (one whose start it parsed before the cut), then the line, then the modes.
export function skipped_output_text(scan: ModeScan, chars: number): string {
  return `\x18${skipped_line(chars)}${restore_modes(scan)}`;
}
