// Which tab's frame a document load belongs to. The shell tells the address every frame load was
// asked for and the one it ended at, but not which frame it was, nor whether it was a tab's frame
// or one embedded in the tab's page (an ad, a video, a sign-in widget); a script of the shell in
// every frame tells apart the documents of the tabs' own frames. A load is a tab's once such a
// document was told for the address it ended at, in either order; the others never move a tab.
// Which tab it was, the page knows: a load a tab asked for carries the address the tab gave its
// frame, and any other load (a link or a script in the page) belongs to the frame whose "load"
// event came without a load of its own pending.
export interface FrameReport {
  requested: string;
  url: string;
}

interface Frame {
  // The address the page gave the frame, while that load has not been told.
  asked: string | null;
  // The "load" event of the load the page asked for is still to come (a refused page fires it too,
  // but is never told).
  ownLoadPending: boolean;
  // A "load" of the frame's own making came first; its report is still to come.
  waiting: boolean;
  onReport(report: FrameReport): void;
}

const KEPT = 8;
// Loads and tab documents that still wait for the other half; embedded frames' loads stay here
// until newer ones push them out.
const UNMATCHED_KEPT = 32;
const frames = new Map<string, Frame>();
let unclaimed: FrameReport[] = [];
let unmatched_loads: FrameReport[] = [];
let unmatched_documents: string[] = [];
// Addresses of asked loads whose "load" event came but whose report had not when their frame was
// asked for another address or went away: a report of one of them is late and goes nowhere, or it
// would be taken for a later load of the same address, or for the frame's next link.
let left_behind: string[] = [];

// The address without its fragment: a document's address keeps the one it was asked with.
function document_address(url: string): string {
  const hash = url.indexOf("#");
  return hash < 0 ? url : url.slice(0, hash);
}

export function watch_frame(id: string, onReport: (report: FrameReport) => void): () => void {
  const frame: Frame = { asked: null, ownLoadPending: false, waiting: false, onReport };
  frames.set(id, frame);
  return () => {
    if (frames.get(id) !== frame) return;
    leave_behind(frame);
    frames.delete(id);
  };
}

function leave_behind(frame: Frame): void {
  if (frame.asked !== null && !frame.ownLoadPending) left_behind = [...left_behind, frame.asked].slice(-KEPT);
}

// The page gives the frame an address to load.
export function frame_asked(id: string, url: string): void {
  const frame = frames.get(id);
  if (!frame) return;
  leave_behind(frame);
  frame.asked = url;
  frame.ownLoadPending = true;
  frame.waiting = false;
  // Its report may have come already.
  const index = unclaimed.findIndex((r) => r.requested === url);
  if (index >= 0) give(frame, unclaimed.splice(index, 1)[0]);
}

// The frame's "load" event: a load of the frame's own making when the page asked for none.
export function frame_loaded(id: string): void {
  const frame = frames.get(id);
  if (!frame) return;
  if (frame.ownLoadPending) {
    frame.ownLoadPending = false;
    return;
  }
  const report = unclaimed.pop();
  if (report) frame.onReport(report);
  else frame.waiting = true;
}

// The shell: a frame's document load got its answer.
export function frame_reported(report: FrameReport): void {
  const address = document_address(report.url);
  const index = unmatched_documents.indexOf(address);
  if (index < 0) {
    unmatched_loads = [...unmatched_loads, report].slice(-UNMATCHED_KEPT);
    return;
  }
  unmatched_documents.splice(index, 1);
  tab_frame_loaded(report);
}

// The shell: a document began in a tab's own frame (not in one embedded in its page).
export function frame_document(url: string): void {
  const address = document_address(url);
  const index = unmatched_loads.findIndex((r) => document_address(r.url) === address);
  if (index < 0) {
    unmatched_documents = [...unmatched_documents, address].slice(-UNMATCHED_KEPT);
    return;
  }
  tab_frame_loaded(unmatched_loads.splice(index, 1)[0]);
}

function tab_frame_loaded(report: FrameReport): void {
  const late = left_behind.indexOf(report.requested);
  if (late >= 0) {
    left_behind.splice(late, 1);
    return;
  }
  const all = [...frames.values()];
  const owner = all.find((f) => f.asked === report.requested) ?? all.find((f) => f.waiting);
  if (owner) give(owner, report);
  else unclaimed = [...unclaimed, report].slice(-KEPT);
}

function give(frame: Frame, report: FrameReport): void {
  if (frame.asked === report.requested) frame.asked = null;
  frame.waiting = false;
  frame.onReport(report);
}

// For tests: forget every frame and report.
export function reset_frame_reports(): void {
  frames.clear();
  unclaimed = [];
  unmatched_loads = [];
  unmatched_documents = [];
  left_behind = [];
}
