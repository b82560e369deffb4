// The "tasks" view: the store's tasks as cards in six status columns. Moving a card (its buttons
// or a drop on a column) only changes the task's status.
import clsx from "clsx";
import { Bot, Play, RotateCcw } from "lucide-react";
import type { DragEvent } from "react";

import { useWorkspaceStore } from "../store/workspaceStore";
import type { Agent, Task } from "../store/types";
import { UiBadge, UiEmptyState } from "../ui";
import { assigned_agent_label, board_columns, TASK_ID_DRAG_TYPE, type TaskColumn } from "./board";

export function TaskBoardView() {
  const tasks = useWorkspaceStore((s) => s.tasks);
  const agents = useWorkspaceStore((s) => s.agents);
  const updateTask = useWorkspaceStore((s) => s.updateTask);
  const move = (taskId: string, status: TaskColumn) => updateTask(taskId, { status });

  if (tasks.length === 0) {
    return (
      <div className="h-full w-full bg-[#0a0a0b] p-8">
        <UiEmptyState title="No tasks yet" body="Create a mission from Commander to populate the execution board." />
      </div>
    );
  }

  return (
    <div className="thin-scrollbar h-full w-full overflow-auto bg-[#0a0a0b] p-6">
      <div className="grid min-w-[1200px] grid-cols-6 gap-3">
        {board_columns(tasks).map((column) => (
          <BoardColumnView key={column.status} status={column.status} tasks={column.tasks} agents={agents} onMove={move} />
        ))}
      </div>
    </div>
  );
}

interface ColumnProps {
  status: TaskColumn;
  tasks: Task[];
  agents: Agent[];
  onMove(taskId: string, status: TaskColumn): void;
}

function BoardColumnView({ status, tasks, agents, onMove }: ColumnProps) {
  const drop = (event: DragEvent) => {
    event.preventDefault();
    const taskId = event.dataTransfer.getData(TASK_ID_DRAG_TYPE);
    if (taskId) onMove(taskId, status);
  };
  return (
    <section
      data-column={status}
      onDragOver={(event) => event.preventDefault()}
      onDrop={drop}
      className="flex min-h-[320px] flex-col rounded-md border border-line bg-panel/60"
    >
      <header className="flex items-center justify-between gap-2 border-b border-line px-3 py-2.5">
        <h2 className="m-0 truncate text-[12.5px] font-semibold text-white/85">{status}</h2>
        <UiBadge>{tasks.length}</UiBadge>
      </header>
      <div className="flex flex-col gap-2 p-2">
        {tasks.map((task) => (
          <TaskCard key={task.id} task={task} agentLabel={assigned_agent_label(task, agents)} onMove={onMove} />
        ))}
      </div>
    </section>
  );
}

interface CardProps {
  task: Task;
  agentLabel: string | null;
  onMove(taskId: string, status: TaskColumn): void;
}

function TaskCard({ task, agentLabel, onMove }: CardProps) {
  return (
    <article
      data-task-id={task.id}
      draggable
      onDragStart={(event) => event.dataTransfer.setData(TASK_ID_DRAG_TYPE, task.id)}
      className="cursor-grab rounded-md border border-line bg-panel p-3 shadow-sm transition-colors hover:border-line2 active:cursor-grabbing"
    >
      <div className="flex items-start justify-between gap-2">
        <h3 className="m-0 min-w-0 flex-1 break-words text-[12.5px] font-semibold text-white">{task.title}</h3>
        <UiBadge tone={task.priority === "high" ? "amber" : "neutral"}>{task.priority}</UiBadge>
      </div>
      {task.description && <p className="mt-1.5 line-clamp-3 text-[11.5px] text-white/55">{task.description}</p>}
      <div className="mt-2 flex flex-wrap items-center gap-1.5">
        <UiBadge>{task.type}</UiBadge>
        {agentLabel !== null && (
          <span className="inline-flex min-w-0 items-center gap-1 text-[11px] text-white/55">
            <Bot size={12} aria-hidden="true" />
            <span className="truncate">{agentLabel}</span>
          </span>
        )}
      </div>
      <div className="mt-2.5 flex gap-1.5">
        <CardButton onClick={() => onMove(task.id, "Ready")} icon={<RotateCcw size={12} aria-hidden="true" />} label="Retry" />
        <CardButton onClick={() => onMove(task.id, "Running")} icon={<Play size={12} aria-hidden="true" />} label="Run" />
      </div>
    </article>
  );
}

function CardButton({ onClick, icon, label }: { onClick(): void; icon: JSX.Element; label: string }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className={clsx(
        "inline-flex h-7 items-center gap-1.5 rounded-md border border-line bg-panel2 px-2.5 text-[11.5px] font-medium text-white/80",
        "transition-colors hover:border-line2 hover:text-white",
      )}
    >
      {icon}
      {label}
    </button>
  );
}
