// Back, forward, the address box with reload, and the tabs pill with its menu.
import { ChevronDown, ChevronLeft, ChevronRight, RotateCw, Search } from "lucide-react";
import { forwardRef, useEffect, useRef, useState, type ReactNode } from "react";

import { useOutsidePress } from "../ui/useOutsidePress";
import { SiteMark } from "./SiteMark";
import type { BrowserTab } from "./tabs";

interface Props {
  tab: BrowserTab;
  tabCount: number;
  menuOpen: boolean;
  menu: ReactNode;
  onBack(): void;
  onForward(): void;
  onReload(): void;
  onSubmit(text: string): void;
  onToggleMenu(): void;
  onDismissMenu(): void;
}

export const BrowserUrlBar = forwardRef<HTMLInputElement, Props>(function BrowserUrlBar(
  { tab, tabCount, menuOpen, menu, onBack, onForward, onReload, onSubmit, onToggleMenu, onDismissMenu },
  inputRef,
) {
  const anchor = useRef<HTMLDivElement | null>(null);
  // A press on the pill is the pill's own toggle, not an outside press.
  useOutsidePress(menuOpen, anchor, onDismissMenu);
  const [text, setText] = useState(tab.url);
  const [focused, setFocused] = useState(false);
  useEffect(() => {
    if (!focused) setText(tab.url);
  }, [tab.id, tab.url, focused]);

  const blur = (e: { currentTarget: HTMLInputElement }) => e.currentTarget.blur();
  return (
    <div className="browser-sidebar-chrome-row browser-sidebar-urlbar">
      <button type="button" className="browser-sidebar-nav-btn" title="Back" aria-label="Back" disabled={tab.historyIndex <= 0} onClick={onBack}>
        <ChevronLeft size={13} />
      </button>
      <button
        type="button"
        className="browser-sidebar-nav-btn"
        title="Forward"
        aria-label="Forward"
        disabled={!(tab.historyIndex < tab.history.length - 1)}
        onClick={onForward}
      >
        <ChevronRight size={13} />
      </button>
      <div className="browser-sidebar-url-wrap">
        {!focused && tab.url ? (
          <SiteMark url={tab.url} className="browser-sidebar-url-favicon" />
        ) : (
          <Search size={12} className="browser-sidebar-url-icon" aria-hidden="true" />
        )}
        <input
          ref={inputRef}
          className="browser-sidebar-url-input"
          value={text}
          placeholder={tab.url ? "search or enter url" : "enter a url to open a new tab"}
          spellCheck={false}
          autoCapitalize="off"
          autoCorrect="off"
          aria-label="Address and search bar"
          onChange={(e) => setText(e.target.value)}
          onFocus={(e) => {
            setFocused(true);
            e.currentTarget.select();
          }}
          onBlur={() => setFocused(false)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              const typed = text.trim();
              if (typed) {
                onSubmit(typed);
                blur(e);
              }
            } else if (e.key === "Escape") {
              blur(e);
            }
          }}
        />
        <button
          type="button"
          className="browser-sidebar-url-reload"
          tabIndex={-1}
          disabled={!tab.url}
          title={tab.isLoading ? "Reloading…" : "Reload"}
          aria-label={tab.isLoading ? "Stop loading" : "Reload"}
          onClick={onReload}
        >
          <RotateCw size={12} className={tab.isLoading ? "animate-spin" : undefined} />
        </button>
      </div>
      <div ref={anchor} className="browser-sidebar-tabs-anchor">
        <button
          type="button"
          className="browser-sidebar-tabs-pill"
          data-open={menuOpen ? "true" : "false"}
          aria-expanded={menuOpen}
          aria-haspopup="menu"
          title={`${tabCount} ${tabCount === 1 ? "tab" : "tabs"}`}
          onClick={onToggleMenu}
        >
          <span className="browser-sidebar-tabs-pill-count">{tabCount === 0 ? "+" : tabCount}</span>
          <ChevronDown size={10} />
        </button>
        {menuOpen && menu}
      </div>
    </div>
  );
});
