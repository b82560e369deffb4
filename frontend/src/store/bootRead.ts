// The page's first read of the settings, made while the back-end may still be opening its
// database, and the outcome of that read where whoever drives the page can see it.
import { get_settings } from "../lib/commands";
import { error_text } from "../lib/errors";

const BOOT_RETRY_DELAY_MS = 250;
const BOOT_RETRY_COUNT = 12;
const DB_INITIALIZING = "Database is still initializing";

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// get_settings, retried while the database is still opening: 12 tries 250 ms apart, then a 13th
// whose answer or failure is final. Any other failure ends it at once.
export async function load_settings_with_retry(): Promise<Record<string, unknown>> {
  for (let attempt = 0; attempt < BOOT_RETRY_COUNT; attempt++) {
    try {
      return await get_settings();
    } catch (error) {
      if (!error_text(error).includes(DB_INITIALIZING)) throw error;
      await sleep(BOOT_RETRY_DELAY_MS);
    }
  }
  return await get_settings();
}

// The outcome of the boot read, on the document element: changes made before it are not saved,
// so whoever drives the page (the end-to-end tests) waits for it.
export function mark_boot(outcome: "restored" | "failed"): void {
  if (typeof document !== "undefined") document.documentElement.dataset.workspaceBoot = outcome;
}
