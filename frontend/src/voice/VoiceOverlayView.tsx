// The whole page of the voice-overlay window: a listening card while the last
// `voice-overlay-state` said active, nothing otherwise.
import { useEffect, useState } from "react";

import { listen_event } from "../lib/bridge";
import { HIDDEN_CARD, overlay_card, overlay_line, VOICE_OVERLAY_EVENT, type VoiceOverlayState } from "./overlayState";

const DOCUMENT_CLASS = "voice-overlay-document";

export function VoiceOverlayView() {
  const [card, setCard] = useState(HIDDEN_CARD);

  useEffect(() => {
    document.documentElement.classList.add(DOCUMENT_CLASS);
    let unlisten: (() => void) | undefined;
    let unmounted = false;
    listen_event<VoiceOverlayState>(VOICE_OVERLAY_EVENT, ({ payload }) => setCard(overlay_card(payload))).then(
      (stop) => {
        if (unmounted) stop();
        else unlisten = stop;
      },
      () => {
        // Without the program's window there is nothing to listen to.
      },
    );
    return () => {
      unmounted = true;
      unlisten?.();
      document.documentElement.classList.remove(DOCUMENT_CLASS);
    };
  }, []);

  if (!card.active) return null;
  return (
    <div className="voice-overlay-window flex h-screen w-screen items-center justify-center bg-transparent p-2">
      <div className="voice-overlay-card">
        <div className="voice-overlay-orb" aria-hidden="true">
          <span />
        </div>
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-1.5">
            <span className="voice-live-dot" aria-hidden="true" />
            <span className="text-[11px] font-semibold uppercase tracking-[0.18em] text-rose-300/90">Listening</span>
          </div>
          <div className="truncate text-[14px] font-medium text-zinc-100">{overlay_line(card)}</div>
        </div>
      </div>
    </div>
  );
}
