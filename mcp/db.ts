// The server's own store: notes that the agents of one project share, kept in a SQLite file
// inside the project's .quillmoor folder so every agent launched there sees the same notes.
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

export class NotesDb {
  private readonly db: Database.Database;

  constructor(file: string) {
    this.db = new Database(file);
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
