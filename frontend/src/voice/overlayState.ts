// The listening card's state from the payloads of `voice-overlay-state`.
export const VOICE_OVERLAY_EVENT = "voice-overlay-state";

export interface VoiceOverlayState {
  active: boolean;
  text?: string;
}

interface OverlayCard {
  active: boolean;
  text: string;
}

export const HIDDEN_CARD: OverlayCard = { active: false, text: "" };

// Each event replaces the card: its `active`, and its text trimmed (empty when absent).
export function overlay_card(payload: VoiceOverlayState | null | undefined): OverlayCard {
  const text = typeof payload?.text === "string" ? payload.text.trim() : "";
  return { active: payload?.active === true, text };
}

export function overlay_line(card: OverlayCard): string {
  return card.text || "Speak now";
}
