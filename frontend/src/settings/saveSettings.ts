// "Save changes" of the settings page: the working copy goes into the store, then every member is
// written as a settings row of its own. Provider-account values never enter a row: the store's
// persistence keeps them in the credential store.
import { update_settings } from "../lib/commands";
import { error_text } from "../lib/errors";
import { provider_accounts_without_secrets } from "../store/normalize";
import type { AppSettings } from "../store/types";
import type { SettingsMessage } from "./TerminalBehaviorSettingsSection";

const SETTINGS_SAVED = "Settings saved.";

// The rows Save writes, one per own member of the copy, in the copy's member order.
function settings_rows(copy: AppSettings): Array<[string, unknown]> {
  return Object.keys(copy).map((key) => [
    key,
    key === "providerAccounts" ? provider_accounts_without_secrets(copy.providerAccounts) : (copy as unknown as Record<string, unknown>)[key],
  ]);
}

function failed_writes_text(failures: Array<{ key: string; error: unknown }>): string {
  const what = failures.length === 1 ? failures[0].key : `${failures.length} settings`;
  return `Could not save ${what}: ${error_text(failures[0].error)}`;
}

// All rows are written at once; the message tells whether every one of them was stored.
export async function save_settings(
  copy: AppSettings,
  updateSettings: (patch: Partial<AppSettings>) => void,
  write: (key: string, value: unknown) => Promise<unknown> = update_settings,
): Promise<SettingsMessage> {
  try {
    updateSettings(copy);
    const rows = settings_rows(copy);
    const results = await Promise.allSettled(rows.map(([key, value]) => write(key, value)));
    const failures = results.flatMap((result, i) =>
      result.status === "rejected" ? [{ key: rows[i][0], error: result.reason }] : [],
    );
    if (failures.length > 0) return { tone: "error", text: failed_writes_text(failures) };
    return { tone: "success", text: SETTINGS_SAVED };
  } catch (error) {
    return { tone: "error", text: error_text(error) };
  }
}
