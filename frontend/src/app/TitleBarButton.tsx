import clsx from "clsx";
import type { ButtonHTMLAttributes } from "react";

// A 24 x 24 icon button of the title bar.
export function TitleBarButton({
  active = false,
  className,
  ...props
}: ButtonHTMLAttributes<HTMLButtonElement> & { active?: boolean }) {
  return (
    <button
      type="button"
      {...props}
      className={clsx(
        "inline-flex h-6 w-6 shrink-0 items-center justify-center rounded-md transition-colors",
        "disabled:cursor-not-allowed disabled:opacity-40",
        active ? "bg-white/[0.08] text-white" : "text-white/55 enabled:hover:bg-white/[0.06] enabled:hover:text-white",
        className,
      )}
    />
  );
}
