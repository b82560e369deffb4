// A site's icon, and its initial letter where the icon cannot load. With a class, the letter lies
// under the icon (the address bar, the tabs menu); without, the icon stands alone at 12 px.
import { useState } from "react";

import { display_host, favicon_url } from "./address";

export function SiteMark({ url, className, fallback = "?" }: { url: string; className?: string; fallback?: string }) {
  // The icon that failed, so another address gets its own try.
  const [broken, setBroken] = useState<string | null>(null);
  const host = url ? display_host(url) : "";
  const letter = host ? host.charAt(0).toUpperCase() : fallback;
  const icon = url ? favicon_url(url) : null;
  const size = className ? undefined : 12;
  const image = icon && icon !== broken && (
    <img src={icon} alt="" width={size} height={size} loading="lazy" decoding="async" referrerPolicy="no-referrer" onError={() => setBroken(icon)} />
  );
  if (!className) return image || <span className="text-[10px] font-bold leading-none">{letter}</span>;
  return (
    <span className={className} aria-hidden="true">
      {letter}
      {image}
    </span>
  );
}
