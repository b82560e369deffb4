// An emulator out of sight draws nothing. xterm pauses its drawing while its element is not in
// view, but its DOM renderer draws every row again whenever the selection is redrawn, and xterm
// asks for that at every scroll: an unseen pane that printed drew all its rows each frame. Such a
// redraw is held back while drawing is paused; the full refresh that ends the pause applies the
// selection as it then stands.
import type { Terminal } from "@xterm/xterm";

type Selection = [number, number] | undefined;

// The members of xterm's render service this reaches (xterm keeps them private).
interface RenderService {
  _isPaused: boolean;
  _needsSelectionRefresh: boolean;
  _selectionState: { start: Selection; end: Selection; columnSelectMode: boolean };
  handleSelectionChanged(start: Selection, end: Selection, columnSelectMode: boolean): void;
}

function render_service(term: Terminal): RenderService | null {
  const service = (term as unknown as { _core?: { _renderService?: Partial<RenderService> } })._core?._renderService;
  const usable =
    service && typeof service.handleSelectionChanged === "function" && typeof service._isPaused === "boolean" && service._selectionState;
  return usable ? (service as RenderService) : null;
}

// Call once the emulator is open; an emulator without these members is left as it is.
export function hold_unseen_selection_redraws(term: Terminal): void {
  const service = render_service(term);
  if (!service) return;
  const redraw = service.handleSelectionChanged.bind(service);
  service.handleSelectionChanged = (start, end, columnSelectMode) => {
    if (!service._isPaused) {
      redraw(start, end, columnSelectMode);
      return;
    }
    service._selectionState.start = start;
    service._selectionState.end = end;
    service._selectionState.columnSelectMode = columnSelectMode;
    service._needsSelectionRefresh = true;
  };
}
