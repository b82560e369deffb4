import { useCallback, useEffect, useState, type ReactNode } from "react";

import { GraphifyWarningToast } from "../projects/GraphifyWarningToast";
import type { SidePanelTab } from "../sidePanel/panelTabs";
import { useWorkspaceStore } from "../store/workspaceStore";
import { TerminalService } from "../terminal/terminalService";
import {
  read_sidebar_shown,
  read_side_panel_open,
  read_side_panel_tab,
  read_side_panel_width,
  write_sidebar_shown,
  write_side_panel_open,
  write_side_panel_tab,
  write_side_panel_width,
} from "./layoutPrefs";
import { handle_global_shortcut, TOGGLE_SIDE_PANEL_EVENT, type ShortcutEnv } from "./shortcuts";
import { ThemesToast } from "./ThemesToast";
import { TitleBar } from "./TitleBar";
import { SIDE_PANEL, VELLIN_PANEL } from "./views";
import { toggle_window_maximize } from "./windowActions";
import { WorkspaceSidebar } from "./WorkspaceSidebar";

const SHORTCUT_ENV: ShortcutEnv = {
  getState: () => useWorkspaceStore.getState(),
  destroyPane: (paneId) => TerminalService.destroy(paneId),
  toggleMaximize: toggle_window_maximize,
  dispatch: (event) => window.dispatchEvent(event),
};

export function AppFrame({ children }: { children?: ReactNode }) {
  const view = useWorkspaceStore((s) => s.view);
  const hasProject = useWorkspaceStore((s) => s.project !== null);
  const [sidebarShown, setSidebarShown] = useState(read_sidebar_shown);
  const [sidePanelOpen, setSidePanelOpen] = useState(read_side_panel_open);
  const [sidePanelTab, setSidePanelTab] = useState<SidePanelTab>(read_side_panel_tab);
  const [sidePanelWidth, setSidePanelWidth] = useState(read_side_panel_width);
  const onWelcome = view === "welcome";

  const toggleSidebar = useCallback(() => {
    setSidebarShown((was) => {
      write_sidebar_shown(!was);
      return !was;
    });
  }, []);

  const toggleSidePanel = useCallback(() => {
    setSidePanelOpen((was) => {
      write_side_panel_open(!was);
      return !was;
    });
  }, []);

  const changeSidePanelTab = useCallback((tab: SidePanelTab) => {
    setSidePanelTab(tab);
    write_side_panel_tab(tab);
  }, []);

  const changeSidePanelWidth = useCallback((width: number) => {
    setSidePanelWidth(width);
    write_side_panel_width(width);
  }, []);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => handle_global_shortcut(event, SHORTCUT_ENV);
    window.addEventListener("keydown", onKeyDown);
    window.addEventListener(TOGGLE_SIDE_PANEL_EVENT, toggleSidePanel);
    return () => {
      window.removeEventListener("keydown", onKeyDown);
      window.removeEventListener(TOGGLE_SIDE_PANEL_EVENT, toggleSidePanel);
    };
  }, [toggleSidePanel]);

  const SidePanel = SIDE_PANEL;
  return (
    <div className="flex h-screen w-screen flex-col overflow-hidden bg-[#0a0a0b] text-zinc-100">
      <TitleBar
        sidebarShown={sidebarShown}
        onToggleSidebar={toggleSidebar}
        sidePanelOpen={sidePanelOpen}
        onToggleSidePanel={toggleSidePanel}
        sidePanelDisabled={onWelcome}
      />
      <div className="flex min-h-0 flex-1">
        {!onWelcome && sidebarShown && <WorkspaceSidebar />}
        <main className="relative min-w-0 flex-1 overflow-hidden">{children}</main>
        {!onWelcome && sidePanelOpen && SidePanel && (
          <SidePanel
            view={sidePanelTab}
            onChangeView={changeSidePanelTab}
            hasWorkspace={hasProject}
            width={sidePanelWidth}
            onResize={changeSidePanelWidth}
            vellin={VELLIN_PANEL}
          />
        )}
      </div>
      <ThemesToast />
      <GraphifyWarningToast />
    </div>
  );
}
