import clsx from "clsx";
import { Bell } from "lucide-react";

import { useSecretsNotice } from "../store/secretsNotice";
import { useWorkspaceStore } from "../store/workspaceStore";
import { summarize_notifications, type NotificationTone } from "./notifications";
import { TitleBarButton } from "./TitleBarButton";
import { useMenuOpen } from "../ui/useOutsidePress";

const DOT_COLOURS: Record<NotificationTone, string> = {
  info: "bg-[#38bdf8]/80",
  warning: "bg-[#fbbf24]/80",
  danger: "bg-[#fb7185]/80",
};

function NotificationRow({ tone, title, body }: { tone: NotificationTone; title: string; body: string }) {
  return (
    <div className="flex items-start gap-2.5 rounded-lg px-2.5 py-2 hover:bg-white/[0.03]">
      <span className={clsx("mt-[5px] h-1.5 w-1.5 shrink-0 rounded-full", DOT_COLOURS[tone])} />
      <div className="min-w-0 flex-1">
        <div className="truncate text-[12px] font-semibold text-white/90">{title}</div>
        <div className="line-clamp-2 text-[11px] text-white/55">{body}</div>
      </div>
    </div>
  );
}

export function NotificationsMenu() {
  const hasProject = useWorkspaceStore((s) => s.project !== null);
  const agents = useWorkspaceStore((s) => s.agents);
  const tasks = useWorkspaceStore((s) => s.tasks);
  const secretsNotice = useSecretsNotice((s) => s.text);
  const secretsNoticeTitle = useSecretsNotice((s) => s.title);
  const { open, setOpen, rootRef } = useMenuOpen();

  const summary = summarize_notifications({ hasProject, agents, tasks, secretsNotice, secretsNoticeTitle });

  return (
    <div ref={rootRef} className="relative">
      <TitleBarButton title="Notifications" aria-expanded={open} active={open} onClick={() => setOpen((was) => !was)}>
        <Bell size={14} />
      </TitleBarButton>
      {summary.badge && (
        <span
          className="pointer-events-none absolute -right-1 -top-1 flex h-3 min-w-3 items-center justify-center rounded-full bg-[#f43f5e] px-[3px] text-[8px] font-bold leading-none text-white"
        >
          {summary.badge}
        </span>
      )}
      {open && (
        <div className="absolute right-0 top-8 z-50 w-[300px] overflow-hidden rounded-xl border border-white/[0.08] bg-[#111114]/95 shadow-[0_16px_40px_-12px_rgba(0,0,0,0.7)] backdrop-blur-md">
          <div className="flex items-center justify-between border-b border-white/[0.06] px-3 py-2.5">
            <span className="text-[12px] font-semibold text-white/90">Notifications</span>
            <span className="text-[11px] text-white/45">{summary.attentionCount} active</span>
          </div>
          <div className="thin-scrollbar max-h-[280px] overflow-y-auto p-1.5">
            {summary.notice && <div className="px-2.5 py-3 text-[12px] text-white/45">{summary.notice}</div>}
            {summary.rows.map((row) => (
              <NotificationRow key={row.key} tone={row.tone} title={row.title} body={row.body} />
            ))}
          </div>
        </div>
      )}
    </div>
  );
}
