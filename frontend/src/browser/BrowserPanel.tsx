// The side panel's small tabbed browser: tabs with history kept in local storage, an address bar,
// and one view per tab (frame first, native child web view as the fallback).
import { useCallback, useEffect, useRef, useState } from "react";

import { listen_event } from "../lib/bridge";
import { BROWSER_FOCUS_URL_EVENT, BROWSER_NAV_EVENT } from "./browserEvents";
import { BrowserStartPage } from "./BrowserStartPage";
import { BrowserTabsMenu } from "./BrowserTabsMenu";
import { BrowserTabView } from "./BrowserTabView";
import { BrowserUrlBar } from "./BrowserUrlBar";
import { frame_document, frame_reported } from "./frameReports";
import {
  close_tab,
  follow_frame,
  go_back,
  go_forward,
  mark_loaded,
  mark_reloading,
  navigate_tab,
  open_tab,
  read_tabs,
  submits_current_address,
  write_tabs,
  type TabsState,
} from "./tabs";

const FRAME_NAVIGATED_EVENT = "browser-frame-navigated";
const FRAME_DOCUMENT_EVENT = "browser-frame-document";

// covered: something of the page lies over the content area (a resize drag of the panel).
export function BrowserPanel({ covered = false }: { covered?: boolean }) {
  const [state, setState] = useState<TabsState>(read_tabs);
  const current = useRef(state);
  const [reloads, setReloads] = useState<Record<string, number>>({});
  const [menuOpen, setMenuOpen] = useState(false);
  const urlInput = useRef<HTMLInputElement | null>(null);

  // Operations run here, not in a state updater: opening and navigating record recent sites, and
  // every change is stored; React may call an updater twice.
  const change = useCallback((next: (s: TabsState) => TabsState) => {
    const was = current.current;
    const now = next(was);
    if (now === was) return;
    current.current = now;
    setState(now);
    write_tabs(now);
  }, []);

  const active = state.tabs.find((t) => t.id === state.activeId) ?? null;
  const activeId = active?.id ?? null;

  const reload = useCallback(
    (id: string) => {
      change((s) => mark_reloading(s, id));
      setReloads((r) => ({ ...r, [id]: (r[id] ?? 0) + 1 }));
    },
    [change],
  );
  const onLoaded = useCallback((id: string) => change((s) => mark_loaded(s, id, false)), [change]);
  const onFailed = useCallback((id: string) => change((s) => mark_loaded(s, id, true)), [change]);
  const onNavigated = useCallback(
    (id: string, requested: string, url: string) => change((s) => follow_frame(s, id, requested, url)),
    [change],
  );

  // The frames' document loads and the documents of the tabs' own frames, told by the shell; the
  // tab views claim the loads that were a tab's.
  useEffect(() => {
    const stops: Array<() => void> = [];
    let gone = false;
    const listen = <T,>(event: string, handler: (payload: T | undefined) => void) => {
      listen_event<T>(event, ({ payload }) => handler(payload))
        .then((unlisten) => (gone ? unlisten() : stops.push(unlisten)))
        .catch(() => {});
    };
    listen<{ requested?: unknown; url?: unknown }>(FRAME_NAVIGATED_EVENT, (payload) => {
      if (typeof payload?.requested === "string" && typeof payload.url === "string") {
        frame_reported({ requested: payload.requested, url: payload.url });
      }
    });
    listen<{ url?: unknown }>(FRAME_DOCUMENT_EVENT, (payload) => {
      if (typeof payload?.url === "string") frame_document(payload.url);
    });
    return () => {
      gone = true;
      for (const stop of stops.splice(0)) stop();
    };
  }, []);

  useEffect(() => {
    const onFocusUrl = () => {
      if (!activeId) return;
      urlInput.current?.focus();
      urlInput.current?.select();
    };
    const onNav = (event: Event) => {
      const action = (event as CustomEvent<{ action?: unknown } | null>).detail?.action;
      if (!activeId) return;
      if (action === "back") change((s) => go_back(s, activeId));
      else if (action === "forward") change((s) => go_forward(s, activeId));
      else if (action === "reload") reload(activeId);
    };
    window.addEventListener(BROWSER_FOCUS_URL_EVENT, onFocusUrl);
    window.addEventListener(BROWSER_NAV_EVENT, onNav);
    return () => {
      window.removeEventListener(BROWSER_FOCUS_URL_EVENT, onFocusUrl);
      window.removeEventListener(BROWSER_NAV_EVENT, onNav);
    };
  }, [activeId, change, reload]);

  const openNew = (text?: string) => change((s) => open_tab(s, text));
  const dismissMenu = useCallback(() => setMenuOpen(false), []);

  if (!active) {
    return (
      <div className="flex h-full min-h-0 flex-col">
        <BrowserStartPage onOpen={openNew} />
      </div>
    );
  }

  return (
    <div className="flex h-full min-h-0 flex-col">
      <BrowserUrlBar
        ref={urlInput}
        tab={active}
        tabCount={state.tabs.length}
        menuOpen={menuOpen}
        menu={
          <BrowserTabsMenu
            tabs={state.tabs}
            activeId={activeId}
            onSelect={(id) => {
              change((s) => ({ ...s, activeId: id }));
              setMenuOpen(false);
            }}
            onClose={(id) => change((s) => close_tab(s, id))}
            onNew={() => {
              setMenuOpen(false);
              openNew();
            }}
          />
        }
        onBack={() => change((s) => go_back(s, active.id))}
        onForward={() => change((s) => go_forward(s, active.id))}
        onReload={() => reload(active.id)}
        onSubmit={(text) => {
          // The frame would not load its own address again, and the tab would wait for ever.
          if (submits_current_address(active, text)) reload(active.id);
          else change((s) => navigate_tab(s, active.id, text));
        }}
        onToggleMenu={() => setMenuOpen((open) => !open)}
        onDismissMenu={dismissMenu}
      />
      {active.isLoading && (
        <div className="browser-sidebar-progress" aria-hidden="true">
          <div className="browser-sidebar-progress-bar" />
        </div>
      )}
      <div className="browser-sidebar-webview-slot relative flex-1">
        {state.tabs
          .filter((t) => t.url)
          .map((t) => (
            <BrowserTabView
              key={`${t.id}:${reloads[t.id] ?? 0}`}
              tab={t}
              visible={t.id === activeId}
              covered={menuOpen || covered}
              onLoaded={onLoaded}
              onFailed={onFailed}
              onNavigated={onNavigated}
            />
          ))}
      </div>
    </div>
  );
}
