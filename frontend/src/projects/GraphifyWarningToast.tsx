// The warning of an automatic graphify set-up whose tool did not run, in full, until dismissed.
import { AlertTriangle } from "lucide-react";

import { UiDismissButton } from "../ui";

import { useGraphifyWarning } from "./graphifyWarning";

export function GraphifyWarningToast() {
  const text = useGraphifyWarning((s) => s.text);
  const dismiss = useGraphifyWarning((s) => s.dismiss);
  if (text === null) return null;
  return (
    <div
      role="alert"
      data-tone="warning"
      className="fixed bottom-4 right-4 z-40 flex w-[360px] items-start gap-2 rounded-xl border border-warning/30 bg-[#111114]/95 p-3 text-[12px] text-warning shadow-[0_16px_40px_-12px_rgba(0,0,0,0.7)] backdrop-blur-md"
    >
      <AlertTriangle size={14} aria-hidden="true" className="mt-0.5 shrink-0" />
      <p className="min-w-0 flex-1 whitespace-pre-wrap break-words leading-relaxed">{text}</p>
      <UiDismissButton onClick={dismiss} />
    </div>
  );
}
