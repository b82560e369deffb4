import clsx from "clsx";
import type { ButtonHTMLAttributes, ReactNode } from "react";

const FOCUS_RING = "focus:outline-none focus-visible:ring-2 focus-visible:ring-primary/60";
const DISABLED = "disabled:cursor-not-allowed disabled:opacity-50";

type SettingsButtonVariant = "primary" | "secondary" | "ghost" | "danger";
type SettingsButtonSize = "sm" | "md";

const BUTTON_SIZES: Record<SettingsButtonSize, string> = {
  sm: "h-7 px-2.5 text-[11.5px]",
  md: "h-8 px-3 text-[12.5px]",
};

const BUTTON_VARIANTS: Record<SettingsButtonVariant, string> = {
  primary: "border-white bg-white text-black hover:bg-white/90",
  secondary: "border-border bg-surface text-text-primary hover:border-border-hover hover:bg-surface-hover",
  ghost: "border-transparent bg-transparent text-text-secondary hover:bg-surface/70 hover:text-text-primary",
  danger: "border-danger/40 bg-danger/10 text-danger hover:bg-danger/20",
};

interface SettingsButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: SettingsButtonVariant;
  size?: SettingsButtonSize;
  icon?: ReactNode;
}

export function SettingsButton({
  variant = "secondary",
  size = "sm",
  icon,
  disabled,
  className,
  children,
  ...rest
}: SettingsButtonProps) {
  return (
    <button
      type="button"
      disabled={disabled}
      {...rest}
      className={clsx(
        "inline-flex items-center justify-center gap-1.5 rounded-md border font-medium transition-colors",
        FOCUS_RING,
        DISABLED,
        BUTTON_SIZES[size] ?? BUTTON_SIZES.sm,
        BUTTON_VARIANTS[variant] ?? BUTTON_VARIANTS.secondary,
        className,
      )}
    >
      {icon}
      {children}
    </button>
  );
}

export type SettingsBadgeTone = "neutral" | "primary" | "info" | "success" | "warning" | "danger";

const BADGE_TONES: Record<SettingsBadgeTone, { box: string; dot: string }> = {
  neutral: { box: "border-border bg-surface text-text-secondary", dot: "bg-text-muted" },
  primary: { box: "border-primary/30 bg-primary/10 text-primary", dot: "bg-primary" },
  info: { box: "border-info/30 bg-info/10 text-info", dot: "bg-info" },
  success: { box: "border-success/30 bg-success/10 text-success", dot: "bg-success" },
  warning: { box: "border-warning/30 bg-warning/10 text-warning", dot: "bg-warning" },
  danger: { box: "border-danger/30 bg-danger/10 text-danger", dot: "bg-danger" },
};

export function SettingsBadge({
  tone = "neutral",
  dot = false,
  children,
}: {
  tone?: SettingsBadgeTone;
  dot?: boolean;
  children?: ReactNode;
}) {
  const colours = BADGE_TONES[tone] ?? BADGE_TONES.neutral;
  return (
    <span
      className={clsx(
        "inline-flex items-center gap-1.5 rounded-full border px-2 py-0.5 text-[10.5px] font-semibold",
        colours.box,
      )}
    >
      {dot && <span aria-hidden="true" className={clsx("h-1.5 w-1.5 rounded-full", colours.dot)} />}
      {children}
    </span>
  );
}

export function CodeChip({ children }: { children?: ReactNode }) {
  return (
    <code className="rounded border border-border bg-background px-1.5 py-0.5 font-mono text-[11px] text-text-secondary">
      {children}
    </code>
  );
}

export function ToggleSwitch({
  on,
  onClick,
  ariaLabel,
  disabled,
}: {
  on: boolean;
  onClick?: () => void;
  ariaLabel?: string;
  disabled?: boolean;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={ariaLabel}
      disabled={disabled}
      onClick={onClick}
      className={clsx(
        "relative inline-flex h-5 w-9 shrink-0 items-center rounded-full border transition-colors",
        FOCUS_RING,
        DISABLED,
        on ? "border-primary/40 bg-primary" : "border-border bg-surface-hover",
      )}
    >
      <span
        aria-hidden="true"
        className={clsx(
          "h-3.5 w-3.5 rounded-full transition-transform",
          on ? "translate-x-[18px] bg-background" : "translate-x-0.5 bg-text-muted",
        )}
      />
    </button>
  );
}

export function SectionHeader({
  title,
  description,
  icon,
}: {
  title: ReactNode;
  description?: ReactNode;
  icon?: ReactNode;
}) {
  return (
    <header className="mb-7 border-b border-border/60 pb-6">
      <div className="flex items-start gap-3">
        {icon && (
          <div className="flex h-9 w-9 shrink-0 items-center justify-center rounded-lg border border-border bg-surface text-text-secondary">
            {icon}
          </div>
        )}
        <div className="min-w-0">
          <h1 className="text-[20px] font-semibold leading-tight tracking-tight text-text-primary">{title}</h1>
          {description && (
            <p className="mt-1.5 max-w-2xl text-[12.5px] leading-relaxed text-text-secondary">{description}</p>
          )}
        </div>
      </div>
    </header>
  );
}

export function PreferenceGroup({ label, children }: { label: ReactNode; children?: ReactNode }) {
  return (
    <section className="mb-8">
      <h2 className="mb-3 text-[11px] font-semibold uppercase tracking-[0.08em] text-text-muted">{label}</h2>
      <div className="overflow-hidden rounded-xl border border-border/60 bg-surface/60">{children}</div>
    </section>
  );
}

interface PreferenceRowProps {
  title: ReactNode;
  description?: ReactNode;
  control?: ReactNode;
  align?: "center" | "start";
  children?: ReactNode;
}

export function PreferenceRow({ title, description, control, align = "center", children }: PreferenceRowProps) {
  return (
    <div
      className={clsx(
        "flex gap-4 border-t border-border/40 px-5 py-3.5 first:border-t-0",
        align === "start" ? "items-start" : "items-center",
      )}
    >
      <div className="min-w-0 flex-1">
        <div className="text-[13.5px] font-medium text-text-primary">{title}</div>
        {description ? <div className="mt-1 text-[12px] leading-relaxed text-text-muted">{description}</div> : null}
        {children ? <div className="mt-3">{children}</div> : null}
      </div>
      {control ? <div className="shrink-0">{control}</div> : null}
    </div>
  );
}

// A row with nothing to press: its control is a badge that shows a state or a count.
export function PreferenceBadgeRow({
  badge,
  tone,
  dot,
  ...row
}: Omit<PreferenceRowProps, "control"> & { badge: ReactNode; tone?: SettingsBadgeTone; dot?: boolean }) {
  return (
    <PreferenceRow
      {...row}
      control={
        <SettingsBadge tone={tone} dot={dot}>
          {badge}
        </SettingsBadge>
      }
    />
  );
}

// A count takes its tone only once there is something to count.
export function PreferenceCountRow({
  count,
  tone,
  ...row
}: Pick<PreferenceRowProps, "title" | "description"> & { count: number; tone: SettingsBadgeTone }) {
  return <PreferenceBadgeRow {...row} tone={count > 0 ? tone : "neutral"} badge={count} />;
}

export function KeyCap({ children }: { children?: ReactNode }) {
  return (
    <kbd className="inline-flex min-w-[22px] items-center justify-center rounded border border-border bg-background px-1.5 py-0.5 text-center font-mono text-[11px] font-medium text-text-primary">
      {children}
    </kbd>
  );
}

export function SettingsEmptyState({
  icon,
  title,
  description,
  action,
}: {
  icon?: ReactNode;
  title: ReactNode;
  description?: ReactNode;
  action?: ReactNode;
}) {
  return (
    <div className="rounded-xl border border-border/60 bg-surface/60 px-8 py-10">
      <div className="flex flex-col items-center gap-4 text-center">
        {icon && (
          <div className="flex h-10 w-10 items-center justify-center rounded-lg border border-primary/30 bg-primary/10 text-primary">
            {icon}
          </div>
        )}
        <div>
          <h3 className="mb-1 text-[15px] font-semibold text-text-primary">{title}</h3>
          {description && (
            <p className="mx-auto max-w-sm text-[12.5px] leading-relaxed text-text-secondary">{description}</p>
          )}
        </div>
        {action}
      </div>
    </div>
  );
}
