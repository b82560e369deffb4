// The voice assistant panel's model: its status texts and transcript.
export type AssistantStatus = "idle" | "listening" | "thinking" | "speaking";

export const STATUS_TEXT: Record<AssistantStatus, { code: string; label: string }> = {
  idle: { code: "Standby", label: "Tap to activate" },
  listening: { code: "Listening", label: "Listening…" },
  thinking: { code: "Thinking", label: "Thinking…" },
  speaking: { code: "Speaking", label: "Speaking…" },
};

export interface TranscriptLine {
  id: string;
  role: "corvane" | "user";
  text: string;
}

export const GREETING: TranscriptLine = {
  id: "corvane-welcome",
  role: "corvane",
  text: "Hey, I'm here. What are we working on?",
};

// The orb: idle starts listening, any other status goes back to idle.
export function toggled_status(status: AssistantStatus): AssistantStatus {
  return status === "idle" ? "listening" : "idle";
}

// The transcript with the typed message appended, or unchanged when the message is blank.
export function with_message(transcript: TranscriptLine[], typed: string, now: number): TranscriptLine[] {
  const text = typed.trim();
  if (!text) return transcript;
  return [...transcript, { id: `user-${now}`, role: "user", text }];
}

export function line_number(index: number): string {
  return String(index + 1).padStart(2, "0");
}

export function role_label(line: TranscriptLine): string {
  return line.role === "user" ? "You" : "Vellin";
}
