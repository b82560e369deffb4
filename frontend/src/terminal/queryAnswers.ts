// The queries a program sends to learn about its terminal (device attributes, cursor position,
// modes, status strings, colours, sizes), which the emulator answers by typing into the program.
// Only output that arrives live from the program is answered: the same query in text written
// again (the pane's kept output, replayed into a new emulator) would reach the program as if the
// user had typed the answer.
import type { IDisposable, IFunctionIdentifier, IParser } from "@xterm/xterm";

type CsiParams = Array<number | number[]>;

// Every sequence the emulator answers; `answers` tells a query from the sequence's other uses.
const CSI_QUERIES: Array<{ id: IFunctionIdentifier; answers?: (params: CsiParams) => boolean }> = [
  { id: { final: "c" } }, // primary device attributes
  { id: { prefix: ">", final: "c" } }, // secondary device attributes
  { id: { final: "n" } }, // device status, cursor position
  { id: { prefix: "?", final: "n" } }, // private device status, cursor position
  { id: { intermediates: "$", final: "p" } }, // ANSI mode
  { id: { prefix: "?", intermediates: "$", final: "p" } }, // private mode
  { id: { final: "t" }, answers: (params) => [14, 16, 18].includes(Number(params[0])) }, // sizes
];
const DCS_QUERIES: IFunctionIdentifier[] = [{ intermediates: "$", final: "q" }]; // status string
const COLOUR_QUERY_OSCS = [4, 10, 11, 12];

const asks_colour = (data: string) => data.split(";").includes("?");

// A handler that answers true takes the sequence, so the emulator's own (which answers) never runs.
export function hold_query_answers(parser: IParser, live: () => boolean): IDisposable {
  const held: IDisposable[] = [
    ...CSI_QUERIES.map(({ id, answers }) =>
      parser.registerCsiHandler(id, (params) => !live() && (answers?.(params) ?? true)),
    ),
    ...DCS_QUERIES.map((id) => parser.registerDcsHandler(id, () => !live())),
    ...COLOUR_QUERY_OSCS.map((ident) => parser.registerOscHandler(ident, (data) => !live() && asks_colour(data))),
  ];
  return { dispose: () => held.forEach((one) => one.dispose()) };
}
