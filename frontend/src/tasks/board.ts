// The task board's rules: its six status columns and what a card shows of its agent.
import type { Agent, Task } from "../store/types";

const TASK_COLUMNS = ["Backlog", "Ready", "Running", "Needs Review", "Complete", "Failed"] as const;
export type TaskColumn = (typeof TASK_COLUMNS)[number];

// The drag data type that carries a card's task id.
export const TASK_ID_DRAG_TYPE = "text/task-id";

interface BoardColumn {
  status: TaskColumn;
  tasks: Task[];
}

// Each column with its tasks in store order; a task of any other status is in no column.
export function board_columns(tasks: readonly Task[]): BoardColumn[] {
  return TASK_COLUMNS.map((status) => ({ status, tasks: tasks.filter((task) => task.status === status) }));
}

// The name of the task's agent among `agents`, the word agent when it is not there, nothing when
// the task has no agent.
export function assigned_agent_label(task: Task, agents: readonly Agent[]): string | null {
  if (!task.assignedAgentId) return null;
  return agents.find((agent) => agent.id === task.assignedAgentId)?.name ?? "agent";
}
