// The pane's emulator (the terminal service keeps one per pane, see paneEmulators.ts) attached to
// the view while it is mounted: fitted to its container with each size reported to the process,
// right click pasting, the keyboard focus while the pane is the active one, and a refit when the
// font size changes.
import type { FitAddon } from "@xterm/addon-fit";
import type { Terminal } from "@xterm/xterm";
import { useEffect, useRef, type RefObject } from "react";

import { read_clipboard_text } from "../lib/clipboard";
import { error_text } from "../lib/errors";
import { paneEmulators } from "./paneEmulators";
import { paneSizeCache } from "./paneStart";
import { TerminalService } from "./terminalService";

const REFIT_DELAY_MS = 80;

// Fits the emulator to its container; false when the container has no size to fit to.
function fit_emulator(fit: FitAddon): boolean {
  const proposed = fit.proposeDimensions();
  if (!proposed || !Number.isFinite(proposed.cols) || !Number.isFinite(proposed.rows)) return false;
  fit.fit();
  return true;
}

interface PaneEmulatorView {
  paneId: string;
  containerRef: RefObject<HTMLDivElement | null>;
  isActive: boolean;
  maximizedPaneId: string | undefined;
  fontSize: number;
  setError(error: string): void;
}

// The attached emulator, or null while none is.
export function usePaneEmulator({ paneId, containerRef, isActive, maximizedPaneId, fontSize, setError }: PaneEmulatorView): RefObject<Terminal | null> {
  const termRef = useRef<Terminal | null>(null);
  const fitRef = useRef<FitAddon | null>(null);

  useEffect(() => {
    const container = containerRef.current;
    if (!container) return;
    const cleanups: Array<() => void> = [];
    let frame = 0;
    let refitTimer: ReturnType<typeof setTimeout> | undefined;

    try {
      const { term, fit, attach } = paneEmulators.ensure(paneId);
      cleanups.push(attach(container, setError));
      termRef.current = term;
      fitRef.current = fit;

      const fitNow = () => {
        try {
          if (!fit_emulator(fit)) return;
          const { cols, rows } = term;
          paneSizeCache.set(paneId, { cols, rows });
          TerminalService.resize(paneId, cols, rows).catch(() => {});
        } catch (failure) {
          setError(error_text(failure));
        }
      };
      const scheduleFit = () => {
        cancelAnimationFrame(frame);
        frame = requestAnimationFrame(fitNow);
        clearTimeout(refitTimer);
        refitTimer = setTimeout(fitNow, REFIT_DELAY_MS);
      };
      scheduleFit();
      if (typeof ResizeObserver !== "undefined") {
        const observer = new ResizeObserver(scheduleFit);
        observer.observe(container);
        cleanups.push(() => observer.disconnect());
      }

      // Right click pastes through the emulator's own paste handling, which reaches the process
      // through its input.
      const onContextMenu = (event: MouseEvent) => {
        event.preventDefault();
        read_clipboard_text()
          .then((text) => {
            if (text) termRef.current?.paste(text);
          })
          .catch(() => {});
      };
      container.addEventListener("contextmenu", onContextMenu);
      cleanups.push(() => container.removeEventListener("contextmenu", onContextMenu));
    } catch (failure) {
      setError(error_text(failure));
    }

    return () => {
      for (const cleanup of cleanups) cleanup();
      cancelAnimationFrame(frame);
      clearTimeout(refitTimer);
      termRef.current = null;
      fitRef.current = null;
    };
  }, [paneId]);

  // The keyboard focus follows the active pane: a view that mounts takes it only for the active
  // pane, and a maximize or a restore leaves it there (not on the button that was pressed).
  useEffect(() => {
    if (isActive) termRef.current?.focus();
  }, [isActive, maximizedPaneId, paneId]);

  useEffect(() => {
    const term = termRef.current;
    const fit = fitRef.current;
    if (!term || !fit || term.options.fontSize === fontSize) return;
    term.options.fontSize = fontSize;
    const frame = requestAnimationFrame(() => {
      try {
        if (fit_emulator(fit)) TerminalService.resize(paneId, term.cols, term.rows).catch(() => {});
      } catch (failure) {
        setError(error_text(failure));
      }
    });
    return () => cancelAnimationFrame(frame);
  }, [fontSize, paneId]);

  return termRef;
}
