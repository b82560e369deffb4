import clsx from "clsx";
import { Columns2, PanelLeft, PanelRight, Settings } from "lucide-react";
import type { MouseEvent, ReactNode } from "react";

import { useWorkspaceStore } from "../store/workspaceStore";
import { BRAND_SYMBOL_SRC } from "./brand";
import { close_main_window } from "./closeWindow";
import { NavigateMenu } from "./NavigateMenu";
import { NotificationsMenu } from "./NotificationsMenu";
import { TitleBarButton } from "./TitleBarButton";
import { run_window_action, type WindowAction } from "./windowActions";

// The shell starts a window move on a press directly on an element with this attribute and
// toggles maximize on a double press; presses on its children do not drag.
const DRAG_REGION = { "data-quillmoor-drag-region": "" } as const;

interface TitleBarProps {
  sidebarShown: boolean;
  onToggleSidebar(): void;
  sidePanelOpen: boolean;
  onToggleSidePanel(): void;
  sidePanelDisabled: boolean;
}

export function TitleBar({ sidebarShown, onToggleSidebar, sidePanelOpen, onToggleSidePanel, sidePanelDisabled }: TitleBarProps) {
  const view = useWorkspaceStore((s) => s.view);
  const project = useWorkspaceStore((s) => s.project);
  const terminalLayout = useWorkspaceStore((s) => s.terminalLayout);
  const setView = useWorkspaceStore((s) => s.setView);
  const cycleTerminalLayout = useWorkspaceStore((s) => s.cycleTerminalLayout);
  const onWelcome = view === "welcome";

  return (
    <div
      {...DRAG_REGION}
      className="flex h-9 w-full shrink-0 items-center justify-between border-b border-white/[0.06] bg-[#0a0a0b] px-3"
    >
      <div {...DRAG_REGION} className="flex min-w-0 items-center gap-2 self-stretch">
        <TitleBarButton
          title={sidebarShown ? "Hide sidebar" : "Show sidebar"}
          disabled={onWelcome}
          onClick={onToggleSidebar}
          className={sidebarShown ? "!text-white" : "!text-white/60"}
        >
          <PanelLeft size={14} />
        </TitleBarButton>
        <img src={BRAND_SYMBOL_SRC} alt="" draggable={false} className="h-4 w-4 shrink-0 select-none" />
        <span className="select-none text-[12px] font-semibold text-white/85">Ostravel</span>
        {project && (
          <>
            <span className="select-none text-white/25">·</span>
            <span className="max-w-[24ch] select-none truncate text-[11px] text-white/55">{project.name}</span>
          </>
        )}
      </div>
      <div className="flex items-center gap-1">
        <NavigateMenu disabled={onWelcome} />
        <NotificationsMenu />
        <TitleBarButton title="Settings" active={view === "settings"} onClick={() => setView("settings")}>
          <Settings size={14} />
        </TitleBarButton>
        <TitleBarButton
          title={sidePanelOpen ? "Hide side panel" : "Show side panel"}
          active={sidePanelOpen}
          disabled={sidePanelDisabled}
          onClick={onToggleSidePanel}
        >
          <PanelRight size={14} />
        </TitleBarButton>
        <TitleBarButton
          title={`Cycle terminal layout (${terminalLayout})`}
          disabled={!project || view !== "workspace"}
          onClick={cycleTerminalLayout}
        >
          <Columns2 size={14} />
        </TitleBarButton>
        <div className="mx-1 h-4 w-px bg-white/10" />
        <WindowButton action="minimize" label="Minimize">
          <path d="M1 5h8" />
        </WindowButton>
        <WindowButton action="toggleMaximize" label="Maximize">
          <rect x="1.5" y="1.5" width="7" height="7" />
        </WindowButton>
        <WindowButton action="close" label="Close" danger>
          <path d="M1.5 1.5l7 7M8.5 1.5l-7 7" />
        </WindowButton>
      </div>
    </div>
  );
}

function WindowButton({
  action,
  label,
  danger = false,
  children,
}: {
  action: WindowAction;
  label: string;
  danger?: boolean;
  children: ReactNode;
}) {
  const onClick = (event: MouseEvent) => {
    event.stopPropagation();
    if (action === "close") void close_main_window();
    else run_window_action(action);
  };
  return (
    <button
      type="button"
      aria-label={label}
      data-window-action={action}
      onClick={onClick}
      className={clsx(
        "inline-flex h-7 w-9 items-center justify-center rounded-md text-white/55 transition-colors",
        danger ? "hover:bg-[#dc2626] hover:text-white" : "hover:bg-white/[0.08] hover:text-white",
      )}
    >
      <svg width="10" height="10" viewBox="0 0 10 10" fill="none" stroke="currentColor" strokeWidth="1" aria-hidden="true">
        {children}
      </svg>
    </button>
  );
}
