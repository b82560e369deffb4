// The one table of the main window's views (store field `view` -> component) and the other
// components that land with later work. A view id without a component leaves the main area empty.
import type { ComponentType } from "react";

import type { ViewId } from "../store/types";
import { WelcomeView } from "./WelcomeView";
import { OpenProjectView } from "../projects/OpenProjectView";
import { WorkspaceView } from "../workspace/WorkspaceView";
import { LaunchLayoutView } from "../agents/LaunchLayoutView";
import { AgentsView } from "../agents/AgentsView";
import { SettingsPage } from "../settings/SettingsPage";
import { VoiceOverlayView } from "../voice/VoiceOverlayView";
import { VoiceAssistantPanel } from "../voice/VoiceAssistantPanel";
import { TaskBoardView } from "../tasks/TaskBoardView";
import { ReviewView } from "../review/ReviewView";
import { SidePanel, type SidePanelProps } from "../sidePanel/SidePanel";
import { MemoryView } from "../memory/MemoryView";

export const VIEW_COMPONENTS: Partial<Record<ViewId | (string & {}), ComponentType>> = {
  welcome: WelcomeView,
  open: OpenProjectView,
  layout: LaunchLayoutView,
  agents: AgentsView,
  workspace: WorkspaceView,
  tasks: TaskBoardView,
  review: ReviewView,
  settings: SettingsPage,
  memory: MemoryView,
};

export function view_component(view: string): ComponentType | undefined {
  return Object.prototype.hasOwnProperty.call(VIEW_COMPONENTS, view) ? VIEW_COMPONENTS[view] : undefined;
}

// The whole page of the voice-overlay window; null renders nothing.
export const OVERLAY_VIEW: ComponentType | null = VoiceOverlayView;

// The side panel on the right of the main area; null leaves it out.
export const SIDE_PANEL: ComponentType<SidePanelProps> | null = SidePanel;

// The content of the side panel's Vellin tab (the voice assistant panel); null leaves it empty.
export const VELLIN_PANEL: ComponentType | null = VoiceAssistantPanel;
