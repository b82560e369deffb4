import { useCallback, useEffect, useRef, useState, type RefObject } from "react";

// Calls onOutside for a mouse press outside the element while `active` holds.
export function useOutsidePress(active: boolean, ref: RefObject<HTMLElement | null>, onOutside: () => void): void {
  useEffect(() => {
    if (!active) return;
    const onPress = (event: MouseEvent) => {
      const root = ref.current;
      if (root && event.target instanceof Node && root.contains(event.target)) return;
      onOutside();
    };
    document.addEventListener("mousedown", onPress);
    return () => document.removeEventListener("mousedown", onPress);
  }, [active, ref, onOutside]);
}

// A title bar menu's open state, closed by a press outside the element that `rootRef` marks.
export function useMenuOpen() {
  const [open, setOpen] = useState(false);
  const rootRef = useRef<HTMLDivElement>(null);
  const close = useCallback(() => setOpen(false), []);
  useOutsidePress(open, rootRef, close);
  return { open, setOpen, rootRef };
}
