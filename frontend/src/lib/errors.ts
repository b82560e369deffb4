// The text to show for a failure: an Error's message, a rejected bridge call's plain text as it is.
export function error_text(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}
