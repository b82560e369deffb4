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

// The variables the rows stand for, by the same rules as the lines they would make.
export function env_of_rows(rows: EnvRow[]): Record<string, string> {
  return parse_env_lines(rows.map((row) => `${row.name}=${row.value}`).join("\n"));
}

export function same_env(a: Record<string, string>, b: Record<string, string>): boolean {
  const keys = Object.keys(a);
  return keys.length === Object.keys(b).length && keys.every((key) => Object.hasOwn(b, key) && a[key] === b[key]);
}
