// The one notice of a run whose provider-account secrets could not be read from the keyring (it
// was locked, or did not answer in time), or whose typed values the keyring has not taken yet.
// Kept for the page's life, never saved.
import { create } from "zustand";

export const UNREADABLE_SECRETS_TITLE = "Provider account secrets not loaded";
const UNSAVED_SECRETS_TITLE = "Provider account values not saved yet";

const RETRY_TEXT =
  "To try again, change one of the account's variables (Settings, API keys) or start the program again.";
const UNSAVED_TEXT =
  "Values typed into provider accounts are not in the keyring yet: they are kept with the workspace until it takes them.";

interface SecretsNotice {
  // The notice's title and text, or a null text when there is nothing to say.
  title: string;
  text: string | null;
  // Why a read failed, and whether values wait for the keyring.
  failure: string | null;
  unsaved: boolean;
}

export const useSecretsNotice = create<SecretsNotice>(() => ({
  title: UNREADABLE_SECRETS_TITLE,
  text: null,
  failure: null,
  unsaved: false,
}));

function publish(failure: string | null, unsaved: boolean): void {
  const parts: string[] = [];
  if (failure !== null) {
    const sentence = /[.!?]$/.test(failure) ? failure : `${failure}.`;
    parts.push(sentence, "Their variables show empty values here; what the keyring holds is kept as it was.", RETRY_TEXT);
  }
  if (unsaved) parts.push(UNSAVED_TEXT);
  useSecretsNotice.setState({
    title: failure !== null ? UNREADABLE_SECRETS_TITLE : UNSAVED_SECRETS_TITLE,
    text: parts.length > 0 ? parts.join(" ") : null,
    failure,
    unsaved,
  });
}

export function report_unreadable_secrets(failure: string): void {
  publish(failure, useSecretsNotice.getState().unsaved);
}

// Whether the saved document carries values the keyring has not taken; said only on a change.
export function report_unsaved_secrets(unsaved: boolean): void {
  const notice = useSecretsNotice.getState();
  if (notice.unsaved !== unsaved) publish(notice.failure, unsaved);
}
