// What the browser shows with no active tab: a new-tab button and the recently opened sites.
import { Clock, Globe, Plus } from "lucide-react";
import { useState } from "react";

import { display_host } from "./address";
import { SiteMark } from "./SiteMark";
import { read_recent_sites } from "./tabs";

export function BrowserStartPage({ onOpen }: { onOpen(url?: string): void }) {
  const [recent] = useState(read_recent_sites);
  return (
    <div className="browser-sidebar-empty">
      <div className="browser-sidebar-empty-inner">
        <div className="browser-sidebar-empty-icon">
          <Globe size={20} strokeWidth={1.5} />
        </div>
        <h2 className="browser-sidebar-empty-title">Browser</h2>
        <p className="browser-sidebar-empty-body">
          Preview <code>localhost</code>, pin docs, or open any URL — all without leaving Wendlow.
        </p>
        <button type="button" className="browser-sidebar-empty-cta" onClick={() => onOpen()}>
          <Plus size={13} />
          New tab
        </button>
        {recent.length > 0 && (
          <div className="browser-sidebar-empty-quicklinks">
            <div className="browser-sidebar-empty-quicklinks-label">
              <Clock size={9} />
              Recently opened
            </div>
            {recent.map((site) => (
              <button key={site.url} type="button" className="browser-sidebar-empty-quicklink" title={site.url} onClick={() => onOpen(site.url)}>
                <span className="browser-sidebar-empty-quicklink-icon">
                  <SiteMark url={site.url} />
                </span>
                <span className="browser-sidebar-empty-quicklink-text">
                  <span className="browser-sidebar-empty-quicklink-title">{site.title || display_host(site.url)}</span>
                  <span className="browser-sidebar-empty-quicklink-host">{display_host(site.url)}</span>
                </span>
              </button>
            ))}
          </div>
        )}
        <div className="browser-sidebar-empty-meta" aria-hidden="true">
          ⌘L focus url · ⌘⇧B toggle
        </div>
      </div>
    </div>
  );
}
