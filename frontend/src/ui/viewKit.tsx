import clsx from "clsx";
import { X } from "lucide-react";
import type { ButtonHTMLAttributes, HTMLAttributes, ReactNode } from "react";

// Shared look of the view buttons; the colours are kept apart so the primary button can swap them
// instead of fighting them.
const BUTTON_BASE =
  "inline-flex items-center justify-center gap-2 rounded-md border px-3 py-2 text-sm font-medium transition " +
  "focus:outline-none focus:ring-2 focus:ring-accent/30 disabled:cursor-not-allowed disabled:opacity-50";
const BUTTON_COLOURS = "border-line bg-panel text-zinc-100 hover:border-line2 hover:bg-panel2";
const PRIMARY_COLOURS =
  "border-accent bg-accent text-white hover:border-line2 hover:bg-[#3b82f6] " +
  "shadow-[inset_0_1px_0_rgba(255,255,255,0.18),0_6px_16px_rgba(59,130,246,0.22)]";

type UiButtonProps = ButtonHTMLAttributes<HTMLButtonElement>;

export function UiButton({ className, ...props }: UiButtonProps) {
  return <button {...props} className={clsx(BUTTON_BASE, BUTTON_COLOURS, className)} />;
}

export function UiPrimaryButton({ className, ...props }: UiButtonProps) {
  return <button {...props} className={clsx(BUTTON_BASE, PRIMARY_COLOURS, className)} />;
}

// Square buttons that hold only an icon, in the few sizes and colourings the views use.
const ICON_BUTTON_BASE =
  "inline-flex shrink-0 items-center justify-center transition disabled:cursor-not-allowed disabled:opacity-40";
const ICON_BUTTON_SIZES = {
  5: "h-5 w-5 rounded",
  6: "h-6 w-6 rounded-md",
  7: "h-7 w-7 rounded-md",
  8: "h-8 w-8 rounded-md",
} as const;
const ICON_BUTTON_TONES = {
  // On the dark chrome: faint until pointed at; "danger" warns of a removal.
  faint: "text-white/45 enabled:hover:bg-white/[0.06] enabled:hover:text-white",
  danger: "text-white/45 enabled:hover:bg-white/[0.06] enabled:hover:text-red-300",
  chrome: "text-white/55 enabled:hover:bg-white/[0.06] enabled:hover:text-white",
  // A title bar button whose panel or menu is showing.
  selected: "bg-white/[0.08] text-white",
  outlined: "border border-line text-white/70 enabled:hover:border-line2 enabled:hover:text-white",
  // On the themed surfaces of the panels and settings.
  themed: "text-text-muted enabled:hover:bg-surface-hover enabled:hover:text-text-primary",
} as const;

type UiIconButtonSize = keyof typeof ICON_BUTTON_SIZES;
type UiIconButtonTone = keyof typeof ICON_BUTTON_TONES;

// `label` names the button for a screen reader and its tooltip at once; a caller that wants the
// two to differ passes `aria-label` and `title` instead.
export function UiIconButton({
  size = 6,
  tone = "faint",
  label,
  className,
  ...props
}: UiButtonProps & { size?: UiIconButtonSize; tone?: UiIconButtonTone; label?: string }) {
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      {...props}
      className={clsx(ICON_BUTTON_BASE, ICON_BUTTON_SIZES[size], ICON_BUTTON_TONES[tone], className)}
    />
  );
}

// The small close button in the corner of a toast.
export function UiDismissButton({ onClick }: { onClick(): void }) {
  return (
    <UiIconButton size={5} label="Dismiss" onClick={onClick}>
      <X size={12} />
    </UiIconButton>
  );
}

export function UiPanel({ className, children, ...props }: HTMLAttributes<HTMLElement>) {
  return (
    <section
      {...props}
      className={clsx("rounded-md border border-line bg-panel shadow-[0_12px_32px_-20px_rgba(0,0,0,0.9)]", className)}
    >
      {children}
    </section>
  );
}

type UiBadgeTone = "neutral" | "blue" | "green" | "red" | "amber";

const BADGE_TONES: Record<UiBadgeTone, string> = {
  neutral: "border-zinc-700 bg-zinc-900 text-zinc-300",
  blue: "border-blue-500/40 bg-blue-500/10 text-blue-200",
  green: "border-emerald-500/40 bg-emerald-500/10 text-emerald-200",
  red: "border-red-500/40 bg-red-500/10 text-red-200",
  amber: "border-amber-500/40 bg-amber-500/10 text-amber-200",
};

export function UiBadge({ children, tone = "neutral" }: { children?: ReactNode; tone?: UiBadgeTone }) {
  return (
    <span className={clsx("rounded border px-2 py-0.5 text-xs font-medium", BADGE_TONES[tone] ?? BADGE_TONES.neutral)}>
      {children}
    </span>
  );
}

export function UiEmptyState({ title, body }: { title?: ReactNode; body?: ReactNode }) {
  return (
    <div className="flex min-h-48 flex-col items-center justify-center rounded-md border border-dashed border-line bg-panel p-8 text-center">
      <div className="text-sm font-medium text-zinc-100">{title}</div>
      <p className="mt-2 max-w-md text-sm text-zinc-400">{body}</p>
    </div>
  );
}
