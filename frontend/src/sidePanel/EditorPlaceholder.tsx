// The Editor tab: a fixed notice, no action.
import { Folder } from "lucide-react";

export function EditorPlaceholder() {
  return (
    <div className="flex h-full items-center justify-center p-6">
      <div className="flex max-w-[24rem] flex-col items-center gap-2 text-center">
        <div
          className="flex h-10 w-10 items-center justify-center rounded-lg"
          style={{ background: "color-mix(in srgb, rgb(var(--ovl-info)) 12%, transparent)" }}
        >
          <Folder size={18} className="text-info" />
        </div>
        <div className="text-sm font-semibold">No folder open</div>
        <p className="text-[12px] text-text-muted">Pick a folder to browse files and preview code right here, alongside your terminals.</p>
        <p className="text-[12px] text-text-muted">Select a file from the tree to preview it here.</p>
      </div>
    </div>
  );
}
