// The one notice of a run whose provider-account secrets could not be read from the keyring (it
// was locked, or did not answer in time). Kept for the page's life, never saved.
import { create } from "zustand";

export const UNREADABLE_SECRETS_TITLE = "Provider account secrets not loaded";

interface SecretsNotice {
  // The failure's text, with what it means for the accounts.
  text: string | null;
}

export const useSecretsNotice = create<SecretsNotice>(() => ({ text: null }));

export function report_unreadable_secrets(failure: string): void {
  const sentence = /[.!?]$/.test(failure) ? failure : `${failure}.`;
  useSecretsNotice.setState({
    text: `${sentence} Their variables show empty values here; what the keyring holds is kept as it was.`,
  });
}
