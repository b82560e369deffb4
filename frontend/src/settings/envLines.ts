// A provider account's variables as "NAME=value" lines, and the rows the settings page edits.

// Lines end at LF or CR LF; blank lines, "#" lines and lines without a name before "=" are
// skipped; a later line with the same name wins.
export function parse_env_lines(text: string): Record<string, string> {
  const env: Record<string, string> = {};
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim();
    if (line === "" || line.startsWith("#")) continue;
    const eq = line.indexOf("=");
    if (eq <= 0) continue;
    const name = line.slice(0, eq).trim();
    if (name === "") continue;
    env[name] = line.slice(eq + 1).trim();
  }
  return env;
}

export interface EnvRow {
  name: string;
  value: string;
}

export function env_rows(env: Record<string, string>): EnvRow[] {
  return Object.entries(env).map(([name, value]) => ({ name, value }));
}

// What a variable's name field holds once `text` was typed or pasted into it: `NAME=value` is
// split into the name and the (masked) value, several such lines make one row each. Null when
// the text is a plain name. A secret never stays in the clear in a name.
export function rows_from_name_text(row: EnvRow, text: string): EnvRow[] | null {
  if (!/[=\r\n]/.test(text)) return null;
  const lines = text.split(/\r?\n|\r/).filter((line) => line.trim() !== "" && !line.trim().startsWith("#"));
  if (lines.length === 0) return [{ ...row, name: "" }];
  return lines.map((line) => {
    const eq = line.indexOf("=");
    if (eq < 0) return { name: line.trim(), value: lines.length === 1 ? row.value : "" };
    const value = line.slice(eq + 1).trim();
    return { name: line.slice(0, eq).trim(), value: value === "" && lines.length === 1 ? row.value : value };
  });
}

// The variables the rows stand for, by the same rules as the lines they would make.
export function env_of_rows(rows: EnvRow[]): Record<string, string> {
  return parse_env_lines(rows.map((row) => `${row.name}=${row.value}`).join("\n"));
}

export function same_env(a: Record<string, string>, b: Record<string, string>): boolean {
  const keys = Object.keys(a);
  return keys.length === Object.keys(b).length && keys.every((key) => Object.hasOwn(b, key) && a[key] === b[key]);
}
