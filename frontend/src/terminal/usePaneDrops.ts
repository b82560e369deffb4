// Drops on a pane, wired to the view: the text each drop types (paneDrops.ts) goes at once into a
// running process, else after starting it.
import { useState, type DragEvent } from "react";

import { error_text } from "../lib/errors";
import { skillDragMimeType } from "../lib/skillPrompts";
import { useWorkspaceStore } from "../store/workspaceStore";
import type { Agent, Pane } from "../store/types";
import { drop_kind, filePathDragMimeType, path_drop_text, plainTextMimeType, skill_drop_text, type DropKind } from "./paneDrops";
import { TerminalService } from "./terminalService";

const DROP_TYPE_DELAY_MS = 800;

interface PaneDropTarget {
  paneId: string;
  // The latest render's values, read when a drop comes.
  latest: { current: { agent: Agent | undefined; displayTitle: string } };
  currentPane(): Pane;
  // Starts the pane's process; true when it started.
  startPane(): Promise<boolean>;
  setError(error: string): void;
}

interface PaneDrops {
  // What is dragged over the pane, while it is.
  drag: DropKind | null;
  handlers: {
    onDragEnter(event: DragEvent): void;
    onDragOver(event: DragEvent): void;
    onDragLeave(event: DragEvent): void;
    onDrop(event: DragEvent): void;
  };
}

export function usePaneDrops({ paneId, latest, currentPane, startPane, setError }: PaneDropTarget): PaneDrops {
  const [drag, setDrag] = useState<DropKind | null>(null);

  // A start that failed has shown its error, and nothing is typed.
  const typeIntoPane = (text: string) => {
    setError("");
    const write = () => {
      TerminalService.write(paneId, text).catch((failure) => setError(error_text(failure)));
    };
    if (currentPane().status === "running") {
      write();
      return;
    }
    void startPane().then((started) => {
      if (started) setTimeout(write, DROP_TYPE_DELAY_MS);
    });
  };

  const dropSkill = (data: string) => {
    const drop = skill_drop_text(data, latest.current.agent?.cliType);
    if (!drop) return;
    useWorkspaceStore.getState().recordPrompt({ source: "skill", prompt: drop.prompt, target: latest.current.displayTitle });
    typeIntoPane(drop.text);
  };

  const dropPath = (pathData: string, plainText: string) => {
    const text = path_drop_text(pathData, plainText);
    if (text) typeIntoPane(text);
  };

  const onDragEnter = (event: DragEvent) => {
    const kind = drop_kind(event.dataTransfer?.types);
    if (!kind) return;
    event.preventDefault();
    setDrag(kind);
  };
  const onDragOver = (event: DragEvent) => {
    if (!drop_kind(event.dataTransfer?.types)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = "copy";
  };
  const onDragLeave = (event: DragEvent) => {
    const to = event.relatedTarget;
    if (to instanceof Node && event.currentTarget.contains(to)) return;
    setDrag(null);
  };
  const onDrop = (event: DragEvent) => {
    const kind = drop_kind(event.dataTransfer?.types);
    if (!kind) return;
    event.preventDefault();
    event.stopPropagation();
    setDrag(null);
    useWorkspaceStore.getState().setActivePane(paneId);
    const data = event.dataTransfer;
    if (kind === "skill") dropSkill(data.getData(skillDragMimeType));
    else dropPath(data.getData(filePathDragMimeType), data.getData(plainTextMimeType));
  };

  return { drag, handlers: { onDragEnter, onDragOver, onDragLeave, onDrop } };
}
