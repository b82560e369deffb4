import type { ButtonHTMLAttributes } from "react";

import { UiIconButton } from "../ui";

// A 24 x 24 icon button of the title bar, lit while what it opens is showing.
export function TitleBarButton({
  active = false,
  ...props
}: ButtonHTMLAttributes<HTMLButtonElement> & { active?: boolean }) {
  return <UiIconButton {...props} size={6} tone={active ? "selected" : "chrome"} />;
}
