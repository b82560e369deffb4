// A site's initial letter with its icon laid over it; the icon hides itself when it cannot load.
import { useState } from "react";

import { display_host, favicon_url } from "./address";

export function SiteMark({ url, className, fallback = "?" }: { url: string; className: string; fallback?: string }) {
  const [broken, setBroken] = useState(false);
  const host = url ? display_host(url) : "";
  const icon = url ? favicon_url(url) : null;
  return (
    <span className={className} aria-hidden="true">
      {host ? host.charAt(0).toUpperCase() : fallback}
      {icon && !broken && (
        <img src={icon} alt="" loading="lazy" decoding="async" referrerPolicy="no-referrer" onError={() => setBroken(true)} />
      )}
    </span>
  );
}

// The icon alone at 12 px, or the initial letter when there is none.
export function SiteIcon({ url }: { url: string }) {
  const [broken, setBroken] = useState(false);
  const icon = favicon_url(url);
  if (icon && !broken) {
    return <img src={icon} alt="" width={12} height={12} loading="lazy" decoding="async" referrerPolicy="no-referrer" onError={() => setBroken(true)} />;
  }
  const host = display_host(url);
  return <span className="text-[10px] font-bold leading-none">{host ? host.charAt(0).toUpperCase() : "?"}</span>;
}
