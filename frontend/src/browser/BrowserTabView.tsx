// One tab's page: first in a frame; when the frame errs, does not load within 6 s, or its page
// refuses to be framed, in a native child web view laid over the same area. The shell tells the
// address every document load of the frame ends at, so the tab follows links and redirects in it.
import { useEffect, useLayoutEffect, useRef, useState } from "react";

import { listen_event } from "../lib/bridge";
import { frame_asked, frame_loaded, watch_frame } from "./frameReports";
import { create_native_webview, type NativeWebviewHandle, type PageRect } from "./nativeWebview";
import type { BrowserTab } from "./tabs";

const FRAME_TIMEOUT_MS = 6000;
const FRAME_REFUSED_EVENT = "browser-frame-refused";
const SANDBOX = "allow-scripts allow-same-origin allow-forms allow-popups allow-popups-to-escape-sandbox allow-downloads allow-modals";
const ALLOW = "clipboard-read; clipboard-write; fullscreen; geolocation *; camera *; microphone *";

interface Props {
  tab: BrowserTab;
  visible: boolean;
  // The native view is moved away while something of the page lies over it (the tabs menu).
  covered: boolean;
  onLoaded(id: string): void;
  onFailed(id: string): void;
  // The frame answered a document load of `url`, asked for as `requested`.
  onNavigated?(id: string, requested: string, url: string): void;
}


function rect_of(element: HTMLElement): PageRect {
  const r = element.getBoundingClientRect();
  return { left: r.left, top: r.top, width: r.width, height: r.height };
}

export function BrowserTabView({ tab, visible, covered, onLoaded, onFailed, onNavigated }: Props) {
  const native = !!tab.loadFailed;
  const loadedUrl = useRef<string | null>(null);
  // The address the frame shows now, for answers that arrive after the tab moved on.
  const frameUrl = useRef(tab.url);
  frameUrl.current = tab.url;
  // The address the frame has or is loading: the tab's address when it was told to the frame, or
  // the one the frame went to by itself. A tab address that is not it is loaded into the frame.
  const showing = useRef(tab.url);
  // The last address the frame went to by itself.
  const followed = useRef<string | null>(null);
  const frame = useRef<HTMLIFrameElement | null>(null);
  const [firstSrc] = useState(tab.url);
  const handle = useRef<NativeWebviewHandle | null>(null);
  const area = useRef<HTMLDivElement | null>(null);
  const [ready, setReady] = useState(false);
  const shown = visible && !covered;
  const shownRef = useRef(shown);
  shownRef.current = shown;

  // A new address for the frame, and its time-out; none for an address the frame went to itself.
  useEffect(() => {
    if (tab.url === followed.current) return;
    if (tab.url !== showing.current) {
      showing.current = tab.url;
      followed.current = null;
      // Set each time, also to the attribute's old value: after a link the frame shows another page.
      frame_asked(tab.id, tab.url);
      frame.current?.setAttribute("src", tab.url);
    }
    loadedUrl.current = null;
    const timer = window.setTimeout(() => {
      if (loadedUrl.current !== tab.url) onFailed(tab.id);
    }, FRAME_TIMEOUT_MS);
    return () => window.clearTimeout(timer);
  }, [tab.id, tab.url, onFailed]);

  // A page that refuses framing fires "load" on the frame and then has its load cancelled; the
  // shell tells the address of every frame load cancelled so. One cancelled before any "load" is a
  // frame that went away or moved on (a reload while loading), not a refusal.
  useEffect(() => {
    if (native) return;
    let stop: (() => void) | null = null;
    let gone = false;
    listen_event<{ url?: string }>(FRAME_REFUSED_EVENT, (e) => {
      const url = frameUrl.current;
      if (e.payload?.url === url && loadedUrl.current === url) onFailed(tab.id);
    })
      .then((unlisten) => (gone ? unlisten() : (stop = unlisten)))
      .catch(() => {});
    return () => {
      gone = true;
      stop?.();
    };
  }, [native, tab.id, onFailed]);

  // The frame's document loads, the ones it made itself included.
  useLayoutEffect(() => {
    if (native) return;
    const stop = watch_frame(tab.id, ({ requested, url }) => {
      if (url === showing.current) return;
      showing.current = url;
      followed.current = url;
      onNavigated?.(tab.id, requested, url);
    });
    frame_asked(tab.id, showing.current);
    return stop;
  }, [native, tab.id, onNavigated]);

  // Native mode: one view per address, following the area.
  useEffect(() => {
    if (!native || !area.current) return;
    const element = area.current;
    let gone = false;
    let stopWatching = () => {};
    setReady(false);
    void create_native_webview(tab.url, rect_of(element)).then((view) => {
      if (!view) return;
      if (gone) {
        view.destroy();
        return;
      }
      handle.current = view;
      setReady(true);
      const follow = () => view.setBounds(rect_of(element));
      const observer = new ResizeObserver(follow);
      observer.observe(element);
      window.addEventListener("resize", follow);
      window.addEventListener("scroll", follow, true);
      stopWatching = () => {
        observer.disconnect();
        window.removeEventListener("resize", follow);
        window.removeEventListener("scroll", follow, true);
      };
      view.setVisible(shownRef.current);
    });
    return () => {
      gone = true;
      stopWatching();
      handle.current?.destroy();
      handle.current = null;
    };
  }, [native, tab.url]);

  useEffect(() => {
    handle.current?.setVisible(native && shown);
  }, [native, shown, ready]);

  return (
    <div className="absolute inset-0" style={{ display: visible ? "block" : "none" }} data-tab-id={tab.id}>
      {native ? (
        <div ref={area} className="flex h-full w-full items-center justify-center bg-black" data-native-area="true">
          {!ready && <span className="text-[12px] text-text-muted">Loading native browser…</span>}
        </div>
      ) : (
        <iframe
          ref={frame}
          className="h-full w-full border-0 bg-white"
          src={firstSrc}
          title={tab.title}
          sandbox={SANDBOX}
          referrerPolicy="no-referrer-when-downgrade"
          allow={ALLOW}
          onLoad={() => {
            frame_loaded(tab.id);
            loadedUrl.current = tab.url;
            onLoaded(tab.id);
          }}
          onError={() => onFailed(tab.id)}
        />
      )}
    </div>
  );
}
