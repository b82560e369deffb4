// Native child web views of the program's window, laid over a rectangle of the page: the browser's
// fallback for pages that cannot be shown in a frame.
import { bridge, current_window_label } from "../lib/bridge";

export interface PageRect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface NativeWebviewHandle {
  setBounds(rect: PageRect): void;
  setVisible(visible: boolean): void;
  destroy(): void;
}

let creations = 0;

function ratio(): number {
  const r = window.devicePixelRatio;
  return typeof r === "number" && r > 0 ? r : 1;
}

// A view showing url over rect, or null outside the program's window or when it cannot be made.
export async function create_native_webview(url: string, rect: PageRect): Promise<NativeWebviewHandle | null> {
  const b = bridge();
  if (!b) return null;
  const label = `ovl-browser-${Date.now()}-${creations++}`;
  const r = ratio();
  try {
    await b.invoke("plugin:webview|create_webview", {
      windowLabel: current_window_label(),
      options: {
        url,
        x: Math.round(rect.left * r),
        y: Math.round(rect.top * r),
        width: Math.round(rect.width * r),
        height: Math.round(rect.height * r),
        transparent: false,
        focus: false,
        label,
      },
    });
  } catch (error) {
    console.warn("[nativeWebview] create failed", error);
    return null;
  }

  let bounds = rect;
  let hidden = false;
  // The physical rectangle last sent: every scroll of the page asks again, mostly for the same one.
  let placed = "";
  const ignore = () => {};
  const place = (x: number, y: number, width: number, height: number) => {
    const key = `${x},${y},${width},${height}`;
    if (key === placed) return;
    placed = key;
    void b
      .invoke("plugin:webview|set_webview_position", { label, value: { Physical: { x, y } } })
      .then(() => b.invoke("plugin:webview|set_webview_size", { label, value: { Physical: { width, height } } }))
      .catch(() => {
        placed = "";
      });
  };
  const handle: NativeWebviewHandle = {
    setBounds(next) {
      bounds = next;
      if (hidden) return;
      const k = ratio();
      place(
        Math.round(next.left * k),
        Math.round(next.top * k),
        Math.max(1, Math.round(next.width * k)),
        Math.max(1, Math.round(next.height * k)),
      );
    },
    setVisible(visible) {
      hidden = !visible;
      if (visible) {
        handle.setBounds(bounds);
        return;
      }
      placed = "";
      void b
        .invoke("plugin:webview|set_webview_size", { label, value: { Physical: { width: 1, height: 1 } } })
        .then(() => b.invoke("plugin:webview|set_webview_position", { label, value: { Physical: { x: -10000, y: -10000 } } }))
        .catch(ignore);
    },
    destroy() {
      void b.invoke("plugin:webview|webview_close", { label }).catch(ignore);
    },
  };
  return handle;
}
