// The one table of the main window's views (store field `view` -> component) and the side panel's
// parts. A view id without a component leaves the main area empty. Only the welcome view, the
// first one shown, comes with the main window's code; every other view and the side panel are
// chunks of their own, fetched when first shown (the frame wraps them in Suspense boundaries).
import type { ComponentType } from "react";

import type { SidePanelProps } from "../sidePanel/SidePanel";
import type { ViewId } from "../store/types";
import { deferred } from "./deferred";
import { WelcomeView } from "./WelcomeView";

const VIEW_COMPONENTS: Partial<Record<ViewId | (string & {}), ComponentType>> = {
  welcome: WelcomeView,
  open: deferred(() => import("../projects/OpenProjectView").then((m) => m.OpenProjectView)),
  layout: deferred(() => import("../agents/LaunchLayoutView").then((m) => m.LaunchLayoutView)),
  agents: deferred(() => import("../agents/AgentsView").then((m) => m.AgentsView)),
  workspace: deferred(() => import("../workspace/WorkspaceView").then((m) => m.WorkspaceView)),
  tasks: deferred(() => import("../tasks/TaskBoardView").then((m) => m.TaskBoardView)),
  review: deferred(() => import("../review/ReviewView").then((m) => m.ReviewView)),
  settings: deferred(() => import("../settings/SettingsPage").then((m) => m.SettingsPage)),
  memory: deferred(() => import("../memory/MemoryView").then((m) => m.MemoryView)),
};

export function view_component(view: string): ComponentType | undefined {
  return Object.prototype.hasOwnProperty.call(VIEW_COMPONENTS, view) ? VIEW_COMPONENTS[view] : undefined;
}

// The side panel on the right of the main area; null leaves it out.
export const SIDE_PANEL: ComponentType<SidePanelProps> | null = deferred<SidePanelProps>(() =>
  import("../sidePanel/SidePanel").then((m) => m.SidePanel),
);

// The content of the side panel's Vellin tab (the voice assistant panel); null leaves it empty.
export const VELLIN_PANEL: ComponentType | null = deferred(() =>
  import("../voice/VoiceAssistantPanel").then((m) => m.VoiceAssistantPanel),
);
