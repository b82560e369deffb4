// The side panel's Vellin tab: an orb that switches listening on and off, a task dock, the
// transcript and a message field. Interface only: it calls nothing, listens to nothing and keeps
// its state while mounted.
import clsx from "clsx";
import { ArrowUp, Mic, MicOff, Paperclip, RotateCcw } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";

import {
  GREETING,
  line_number,
  role_label,
  STATUS_TEXT,
  toggled_status,
  with_message,
  type AssistantStatus,
  type TranscriptLine,
} from "./assistantPanel";

const TASK_HINT =
  'Ask Vellin to plan something — "help me wire up the auth refactor", "make a list of the bugs in the swarm runner", "let\'s ship the sidebar" — and the steps will show up here as Vellin works.';

export function VoiceAssistantPanel() {
  const [status, setStatus] = useState<AssistantStatus>("idle");
  const [muted, setMuted] = useState(false);
  const [transcript, setTranscript] = useState<TranscriptLine[]>([GREETING]);
  const [typed, setTyped] = useState("");
  const transcriptEnd = useRef<HTMLDivElement>(null);

  const idle = status === "idle";
  const readout = STATUS_TEXT[status];

  useEffect(() => {
    transcriptEnd.current?.scrollIntoView?.({ behavior: "smooth", block: "end" });
  }, [transcript.length]);

  const send = () => {
    setTranscript((lines) => with_message(lines, typed, Date.now()));
    if (typed.trim()) setTyped("");
  };
  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== "Enter" || event.shiftKey) return;
    event.preventDefault();
    send();
  };

  return (
    <section className="cvp" role="region" aria-label="Vellin voice assistant" data-status={status}>
      <header className="cvp-header">
        <div className="cvp-header-left">
          <span className={clsx("cvp-status-led", !idle && "cvp-status-led--on")} aria-hidden="true" />
          <span className="cvp-header-name">
            <span className="cvp-header-name-glyph" aria-hidden="true">
              ◆
            </span>{" "}
            Vellin
          </span>
        </div>
        <div className="cvp-header-spacer" />
        <div className="cvp-header-right">
          <button
            type="button"
            className="cvp-icon-btn"
            aria-label={muted ? "Unmute Vellin" : "Mute Vellin"}
            onClick={() => setMuted((was) => !was)}
          >
            {muted ? <MicOff size={14} /> : <Mic size={14} />}
          </button>
          <button
            type="button"
            className="cvp-icon-btn"
            aria-label="New conversation"
            title="New conversation — clears history and unsticks Vellin"
            onClick={() => setTranscript([GREETING])}
          >
            <RotateCcw size={14} />
          </button>
        </div>
      </header>

      <div className="cvp-stage">
        <div className="cvp-orb-group">
          <button
            type="button"
            className="cvp-orb-btn"
            aria-label={status === "listening" ? "Stop listening" : "Start listening"}
            onClick={() => setStatus(toggled_status)}
          >
            <span className="cvp-orb-halo" aria-hidden="true" />
            <span className="cvp-orb-halo cvp-orb-halo--inner" aria-hidden="true" />
            <span className="cvp-sphere">
              <img className="cvp-sphere-logo" src="/brand/wendlow-symbol.png" alt="" />
            </span>
          </button>
          <div className="cvp-readout">
            <span className="cvp-readout-code">{readout.code}</span>
            <span className="cvp-readout-sep" aria-hidden="true" />
            <span className="cvp-readout-label">{readout.label}</span>
          </div>
        </div>
      </div>

      <div className="cvp-task-dock">
        <div className="vellin-task-panel" data-empty="true">
          <div className="vellin-task-panel-header">
            <span className="vellin-task-panel-title">Tasks</span>
          </div>
          <div className="vellin-task-panel-empty">
            <div className="vellin-task-panel-empty-title">No tasks yet</div>
            <div className="vellin-task-panel-empty-body">{TASK_HINT}</div>
          </div>
        </div>
      </div>

      <div className="cvp-transcript">
        <div className="cvp-transcript-header">
          <span className="cvp-transcript-rule" />
          <span className="cvp-transcript-title">Transmission log</span>
          <span className="cvp-transcript-rule" />
        </div>
        {transcript.length === 0 ? (
          <div className="cvp-transcript-empty">Awaiting input</div>
        ) : (
          transcript.map((line, index) => (
            // Two messages sent within one millisecond share an id.
            <div className="cvp-line" key={`${index}-${line.id}`} data-role={line.role}>
              <div className="cvp-line-gutter">
                <span className="cvp-line-index">{line_number(index)}</span>
                <span className="cvp-line-spine" />
              </div>
              <div className="cvp-line-body">
                <span className="cvp-line-role">{role_label(line)}</span>
                <span className="cvp-line-text">{line.text}</span>
              </div>
            </div>
          ))
        )}
        <div ref={transcriptEnd} />
      </div>

      <div className="cvp-input-dock">
        <div className="cvp-input">
          <textarea
            className="cvp-input-textarea"
            rows={1}
            value={typed}
            placeholder={idle ? "Message Vellin…" : "Vellin is busy — your message will queue"}
            aria-label="Type a message to Vellin"
            onChange={(event) => setTyped(event.target.value)}
            onKeyDown={onKeyDown}
          />
          <button
            type="button"
            className="cvp-input-attach"
            aria-label="Attach files"
            title="Attach files (or drag & drop / paste an image)"
          >
            <Paperclip size={15} />
          </button>
          <button
            type="button"
            className="cvp-input-send"
            aria-label={idle ? "Send message" : "Queue message"}
            title={idle ? "Send" : "Vellin is busy — sending will queue this message"}
            disabled={!typed.trim()}
            onClick={send}
          >
            <ArrowUp size={16} />
          </button>
        </div>
      </div>
    </section>
  );
}
