// The list of tabs below the pill: select, close, or open a new one.
import { Plus, X } from "lucide-react";

import { display_host } from "./address";
import { SiteMark } from "./SiteMark";
import type { BrowserTab } from "./tabs";

interface Props {
  tabs: BrowserTab[];
  activeId: string | null;
  onSelect(id: string): void;
  onClose(id: string): void;
  onNew(): void;
}

function tab_name(tab: BrowserTab): string {
  return tab.title.trim() || display_host(tab.url) || "New tab";
}

export function BrowserTabsMenu({ tabs, activeId, onSelect, onClose, onNew }: Props) {
  return (
    <div className="browser-sidebar-tabs-popover" role="menu">
      {tabs.length === 0 ? (
        <div className="browser-sidebar-tabs-popover-empty">No open tabs</div>
      ) : (
        <div className="browser-sidebar-tabs-popover-list">
          {tabs.map((tab) => {
            const name = tab_name(tab);
            return (
              <div
                key={tab.id}
                className="browser-sidebar-tabs-popover-item"
                data-active={tab.id === activeId ? "true" : undefined}
                data-loading={tab.isLoading ? "true" : undefined}
              >
                <button
                  type="button"
                  className="browser-sidebar-tabs-popover-select"
                  role="menuitemradio"
                  aria-checked={tab.id === activeId}
                  title={tab.url}
                  onClick={() => onSelect(tab.id)}
                >
                  <SiteMark url={tab.url} className="browser-sidebar-tabs-popover-favicon" fallback="·" />
                  <span className="browser-sidebar-tabs-popover-title">{name}</span>
                </button>
                <button type="button" className="browser-sidebar-tabs-popover-close" aria-label={`Close ${name}`} onClick={() => onClose(tab.id)}>
                  <X size={11} />
                </button>
              </div>
            );
          })}
        </div>
      )}
      <button type="button" className="browser-sidebar-tabs-popover-new" onClick={onNew}>
        <Plus size={13} />
        New tab
      </button>
    </div>
  );
}
