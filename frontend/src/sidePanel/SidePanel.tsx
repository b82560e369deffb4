// The resizable column at the right of the main window: Browser, Editor, Vellin and Skills tabs.
import { FileCode2, Globe, Info, MessageSquare, Sparkles, type LucideIcon } from "lucide-react";
import { useEffect, useRef, useState, type ComponentType } from "react";

import { BrowserPanel } from "../browser/BrowserPanel";
import { SkillsPanel } from "../skills/SkillsPanel";
import { EditorPlaceholder } from "./EditorPlaceholder";
import type { SidePanelTab } from "./panelTabs";
import { clamp_panel_width } from "./panelWidth";

export interface SidePanelProps {
  view: SidePanelTab;
  onChangeView(view: SidePanelTab): void;
  hasWorkspace: boolean;
  width: number;
  onResize(width: number): void;
  // The Vellin tab's content; empty until the voice assistant fills it.
  vellin?: ComponentType | null;
}

interface TabInfo {
  id: SidePanelTab;
  label: string;
  icon: LucideIcon;
  tooltip: string;
  noWorkspaceTooltip?: string;
}

const TABS: TabInfo[] = [
  { id: "browser", label: "Browser", icon: Globe, tooltip: "Browser" },
  { id: "editor", label: "Editor", icon: FileCode2, tooltip: "Editor", noWorkspaceTooltip: "Open a workspace to use Editor" },
  { id: "vellin", label: "Vellin", icon: MessageSquare, tooltip: "Vellin", noWorkspaceTooltip: "Open a workspace to use Vellin" },
  { id: "skills", label: "Skills", icon: Sparkles, tooltip: "Skills — drag onto a terminal to paste" },
];

export function SidePanel({ view, onChangeView, hasWorkspace, width, onResize, vellin: Vellin = null }: SidePanelProps) {
  const [dragging, setDragging] = useState(false);
  const drag = useRef<{ x: number; width: number } | null>(null);
  const onResizeRef = useRef(onResize);
  onResizeRef.current = onResize;

  useEffect(() => {
    if (!dragging) return;
    const end = () => {
      drag.current = null;
      setDragging(false);
    };
    const onMove = (e: MouseEvent) => {
      const start = drag.current;
      if (!start) return;
      // A release that the window never saw (over another view) leaves no button held.
      if (e.buttons === 0) {
        end();
        return;
      }
      onResizeRef.current(clamp_panel_width(start.width + (start.x - e.clientX)));
    };
    window.addEventListener("mousemove", onMove);
    window.addEventListener("mouseup", end);
    window.addEventListener("blur", end);
    return () => {
      window.removeEventListener("mousemove", onMove);
      window.removeEventListener("mouseup", end);
      window.removeEventListener("blur", end);
    };
  }, [dragging]);

  const tab = TABS.find((t) => t.id === view) ?? TABS[0];
  const locked = (t: TabInfo) => !!t.noWorkspaceTooltip && !hasWorkspace;
  return (
    <aside className="browser-sidebar" data-view={view} aria-label="Right panel" style={{ width: `${width}px` }}>
      <div
        className="browser-sidebar-resize-handle"
        role="separator"
        aria-orientation="vertical"
        aria-label="Resize right panel"
        title="Drag to resize"
        data-dragging={dragging ? "true" : undefined}
        onMouseDown={(e) => {
          e.preventDefault();
          drag.current = { x: e.clientX, width };
          setDragging(true);
        }}
      />
      <div className="browser-sidebar-view-tabs" role="tablist" aria-label="Right panel view">
        {TABS.map((t) => {
          const Icon = t.icon;
          const selected = t.id === view;
          return (
            <div key={t.id}>
              <button
                type="button"
                role="tab"
                className="browser-sidebar-view-tab"
                aria-selected={selected}
                data-active={selected ? "true" : "false"}
                data-variant={t.id}
                data-no-workspace={locked(t) ? "true" : undefined}
                title={locked(t) ? t.noWorkspaceTooltip : t.tooltip}
                onClick={() => {
                  if (!locked(t)) onChangeView(t.id);
                }}
              >
                <span className="browser-sidebar-view-tab-icon">
                  <Icon size={14} strokeWidth={1.75} />
                </span>
                <span className="browser-sidebar-view-tab-label">{t.label}</span>
              </button>
            </div>
          );
        })}
      </div>
      {!hasWorkspace && (view === "editor" || view === "vellin") && (
        <div className="browser-sidebar-no-workspace-tip" role="status" aria-live="polite">
          <Info size={12} strokeWidth={1.75} />
          {tab.noWorkspaceTooltip}
        </div>
      )}
      <div className="browser-sidebar-webview-slot overflow-hidden">
        {/* While dragging, a cover keeps frames from swallowing the mouse. */}
        {dragging && <div className="absolute inset-0 z-10" data-drag-cover="true" />}
        <div className="flex min-h-0 min-w-0 flex-1 flex-col" key={view}>
          {view === "browser" && <BrowserPanel covered={dragging} />}
          {view === "editor" && <EditorPlaceholder />}
          {view === "vellin" && Vellin && <Vellin />}
          {view === "skills" && <SkillsPanel />}
        </div>
      </div>
    </aside>
  );
}
