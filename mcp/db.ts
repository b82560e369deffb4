// The server's own store: notes that the agents of one project share, kept in a SQLite file
// inside the project's .quillmoor folder so every agent launched there sees the same notes.
import { closeSync, constants, fstatSync, lstatSync, openSync, type Stats } from "node:fs";
import path from "node:path";
import Database from "better-sqlite3";

export interface Note {
  key: string;
  content: string;
  agent: string;
  updatedAt: string;
}

export interface NoteSummary {
  key: string;
  agent: string;
  updatedAt: string;
}

// The names SQLite opens for a database in WAL mode.
const companions = (file: string) => [file, `${file}-wal`, `${file}-shm`];

function lstatOrNone(file: string): Stats | undefined {
  try {
    return lstatSync(file);
  } catch (error) {
    if ((error as NodeJS.ErrnoException).code === "ENOENT") return undefined;
    throw error;
  }
}

// SQLite follows a link at any of the database's names, so a repository that ships one would
// have the server write where it points: each name must be a regular file or nothing.
function refuseLinks(file: string): void {
  for (const name of companions(file)) {
    const found = lstatOrNone(name);
    if (!found || found.isFile()) continue;
    const why = found.isSymbolicLink() ? "it is a symbolic link" : "it is not a regular file";
    throw new Error(`Refusing to open ${path.basename(name)}: ${why}`);
  }
}

// Opens the database only where it stands: the file is made or opened without following a
// link, and the file SQLite opened must still be that one once it has.
function openWithoutLinks(file: string): Database.Database {
  refuseLinks(file);
  const fd = openSync(file, constants.O_RDWR | constants.O_CREAT | constants.O_NOFOLLOW | constants.O_CLOEXEC, 0o644);
  try {
    const held = fstatSync(fd);
    if (!held.isFile()) throw new Error(`Refusing to open ${path.basename(file)}: it is not a regular file`);
    const db = new Database(file);
    const opened = lstatOrNone(file);
    try {
      refuseLinks(file);
      if (!opened || opened.dev !== held.dev || opened.ino !== held.ino) {
        throw new Error(`Refusing to open ${path.basename(file)}: it was replaced while it was opened`);
      }
    } catch (error) {
      db.close();
      throw error;
    }
    return db;
  } finally {
    closeSync(fd);
  }
}

export class NotesDb {
  private readonly db: Database.Database;

  constructor(file: string) {
    this.db = openWithoutLinks(file);
    // Several agents may run their own server on the same file at once.
    this.db.pragma("journal_mode = WAL");
    this.db.pragma("busy_timeout = 5000");
    this.db.exec(
      `CREATE TABLE IF NOT EXISTS notes (
         key TEXT PRIMARY KEY,
         content TEXT NOT NULL,
         agent TEXT NOT NULL DEFAULT '',
         updated_at TEXT NOT NULL
       )`,
    );
  }

  save(key: string, content: string, agent: string): Note {
    const updatedAt = new Date().toISOString();
    this.db
      .prepare(
        `INSERT INTO notes (key, content, agent, updated_at) VALUES (@key, @content, @agent, @updatedAt)
         ON CONFLICT(key) DO UPDATE SET content = @content, agent = @agent, updated_at = @updatedAt`,
      )
      .run({ key, content, agent, updatedAt });
    return { key, content, agent, updatedAt };
  }

  get(key: string): Note | undefined {
    const row = this.db
      .prepare("SELECT key, content, agent, updated_at AS updatedAt FROM notes WHERE key = ?")
      .get(key) as Note | undefined;
    return row;
  }

  list(): NoteSummary[] {
    return this.db
      .prepare("SELECT key, agent, updated_at AS updatedAt FROM notes ORDER BY updated_at DESC, key")
      .all() as NoteSummary[];
  }

  remove(key: string): boolean {
    return this.db.prepare("DELETE FROM notes WHERE key = ?").run(key).changes > 0;
  }

  close(): void {
    this.db.close();
  }
}
