// The skills list of the side panel: the built-in catalogue and the open project's own skills, with
// a search and a detail view whose text can be copied. A project skill is dragged onto a terminal
// with its `Skill` record; the built-in entries have no file and cannot be dragged. It keeps its
// state only while mounted.
import clsx from "clsx";
import { ArrowLeft, Check, Copy, FolderOpen, GripVertical, Lock, Plus, Search, Sparkles } from "lucide-react";
import { useEffect, useRef, useState, type DragEvent, type ReactNode } from "react";

import { list_skills } from "../lib/commands";
import { useWorkspaceStore } from "../store/workspaceStore";
import { UiIconButton } from "../ui";
import {
  builtinSkillCatalogue,
  filter_catalogue,
  project_skill_entry,
  skill_copy_text,
  skill_category_tone,
  type CatalogueSkill,
} from "./catalogue";
import { skillDragMimeType } from "../lib/skillPrompts";

const COPIED_FEEDBACK_MS = 1800;

function CategoryBadge({ category }: { category: string }) {
  return (
    <span
      className={clsx(
        "inline-flex items-center rounded border px-1.5 py-px text-[9.5px] font-semibold uppercase tracking-wide",
        skill_category_tone(category),
      )}
    >
      {category}
    </span>
  );
}

function BuiltinLock() {
  return (
    <span role="img" title="Built-in skill (read-only)" aria-label="Built-in" className="inline-flex shrink-0 text-text-muted">
      <Lock size={12} strokeWidth={1.75} aria-hidden="true" />
    </span>
  );
}

function SkillListItem({ entry, onClick }: { entry: CatalogueSkill; onClick(): void }) {
  const skill = entry.skill;
  const startDrag = (event: DragEvent<HTMLButtonElement>) => {
    if (!skill) return;
    event.dataTransfer.setData(skillDragMimeType, JSON.stringify(skill));
    event.dataTransfer.effectAllowed = "copy";
  };
  return (
    <li>
      <button
        type="button"
        onClick={onClick}
        draggable={skill ? true : undefined}
        onDragStart={skill ? startDrag : undefined}
        title={skill ? `Drag onto a terminal to paste · ${entry.title}` : entry.title}
        className={clsx(
          "group flex w-full items-start gap-2 rounded-md border border-transparent px-2 py-2 text-left transition hover:border-border hover:bg-surface-hover",
          skill ? "cursor-grab active:cursor-grabbing" : "cursor-pointer",
        )}
      >
        {skill && (
          <GripVertical size={14} strokeWidth={1.75} aria-hidden="true" className="mt-0.5 shrink-0 text-text-muted" />
        )}
        <Sparkles size={14} strokeWidth={1.75} aria-hidden="true" className="mt-0.5 shrink-0 text-success" />
        <span className="flex min-w-0 flex-1 flex-col gap-1">
          <span className="flex items-center gap-1.5">
            <span className="truncate text-[12.5px] font-medium text-text-primary">{entry.title}</span>
            {entry.source === "builtin" && <BuiltinLock />}
          </span>
          {entry.description && <span className="line-clamp-2 text-[11.5px] text-text-secondary">{entry.description}</span>}
          {entry.category && (
            <span>
              <CategoryBadge category={entry.category} />
            </span>
          )}
        </span>
      </button>
    </li>
  );
}

function SkillDetailView({ entry, onBack }: { entry: CatalogueSkill; onBack(): void }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>();
  const text = skill_copy_text(entry);

  useEffect(() => () => clearTimeout(timer.current), []);

  const copy = () => {
    navigator.clipboard
      .writeText(text)
      .then(() => {
        setCopied(true);
        clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), COPIED_FEEDBACK_MS);
      })
      .catch(() => {
        // A refused clipboard leaves the button as it was.
      });
  };

  return (
    <div className="flex h-full min-h-0 flex-col bg-background text-text-primary">
      <div className="flex items-center gap-2 border-b border-border px-3 py-2.5">
        <UiIconButton size={7} tone="themed" onClick={onBack} label="Back to skills list">
          <ArrowLeft size={15} strokeWidth={1.75} aria-hidden="true" />
        </UiIconButton>
        <Sparkles size={14} strokeWidth={1.75} aria-hidden="true" className="shrink-0 text-success" />
        <span className="min-w-0 flex-1 truncate text-[13px] font-semibold">{entry.title}</span>
        {entry.source === "builtin" && <BuiltinLock />}
        <button
          type="button"
          onClick={copy}
          className="inline-flex h-7 items-center gap-1.5 rounded-md border border-border bg-surface px-2.5 text-[11.5px] font-medium text-text-primary transition hover:bg-surface-hover"
        >
          {copied ? (
            <Check size={13} strokeWidth={1.75} aria-hidden="true" />
          ) : (
            <Copy size={13} strokeWidth={1.75} aria-hidden="true" />
          )}
          {copied ? "Copied" : "Copy"}
        </button>
      </div>
      <div className="thin-scrollbar flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto px-3 py-3">
        {entry.category && (
          <div>
            <CategoryBadge category={entry.category} />
          </div>
        )}
        {entry.description && <p className="text-[12.5px] leading-relaxed text-text-secondary">{entry.description}</p>}
        <pre className="whitespace-pre-wrap break-words rounded-md border border-border bg-surface p-3 font-mono text-[11.5px] text-text-primary">
          {`${text}\n`}
        </pre>
      </div>
    </div>
  );
}

// The open project's skills, listed anew when the project changes; none while it cannot be read.
function useProjectSkills(): CatalogueSkill[] {
  const projectPath = useWorkspaceStore((s) => s.project?.path);
  const [skills, setSkills] = useState<CatalogueSkill[]>([]);
  useEffect(() => {
    setSkills([]);
    if (projectPath === undefined) return;
    let gone = false;
    list_skills(projectPath).then(
      (listed) => {
        if (!gone) setSkills(listed.map(project_skill_entry));
      },
      () => {
        // a project whose skills cannot be listed shows the catalogue alone
      },
    );
    return () => {
      gone = true;
    };
  }, [projectPath]);
  return skills;
}

function SkillGroup({
  icon,
  label,
  kind,
  entries,
  onSelect,
}: {
  icon: ReactNode;
  label: string;
  kind: string;
  entries: CatalogueSkill[];
  onSelect(entry: CatalogueSkill): void;
}) {
  return (
    <section>
      <h3 className="flex items-center gap-1.5 px-2 py-1.5 text-[10.5px] font-semibold uppercase tracking-wide text-text-muted">
        {icon}
        <span>{label}</span>
        <span className="text-text-secondary">{entries.length}</span>
        <span className="flex-1" />
        <span>{kind}</span>
      </h3>
      <ul className="flex flex-col gap-0.5">
        {entries.map((entry) => (
          <SkillListItem key={entry.id} entry={entry} onClick={() => onSelect(entry)} />
        ))}
      </ul>
    </section>
  );
}

export function SkillsPanel() {
  const [search, setSearch] = useState("");
  const [selected, setSelected] = useState<CatalogueSkill | null>(null);
  const projectSkills = useProjectSkills();

  if (selected) return <SkillDetailView entry={selected} onBack={() => setSelected(null)} />;

  const entries = filter_catalogue(builtinSkillCatalogue, search);
  const ownEntries = filter_catalogue(projectSkills, search);
  return (
    <div className="flex h-full min-h-0 flex-col bg-background text-text-primary">
      <div className="flex items-center gap-2 px-3 pb-2 pt-3">
        <Sparkles size={15} strokeWidth={1.75} aria-hidden="true" className="text-success" />
        <span className="text-[13px] font-semibold">Skills</span>
        <span className="rounded-full border border-border bg-surface px-1.5 text-[10.5px] font-semibold text-text-secondary">
          {builtinSkillCatalogue.length}
        </span>
        <span className="flex-1" />
        <button
          type="button"
          title="Open Quenmarch screen"
          className="inline-flex h-7 items-center gap-1 rounded-md border border-border bg-surface px-2 text-[11.5px] font-medium text-text-primary transition hover:bg-surface-hover"
        >
          <Plus size={13} strokeWidth={1.75} aria-hidden="true" />
          New
        </button>
      </div>
      <div className="px-3">
        <label className="flex h-8 items-center gap-2 rounded-md border border-border bg-surface px-2 focus-within:border-border-hover">
          <Search size={13} strokeWidth={1.75} aria-hidden="true" className="shrink-0 text-text-muted" />
          <input
            type="text"
            value={search}
            onChange={(event) => setSearch(event.target.value)}
            placeholder="Search skills"
            className="min-w-0 flex-1 bg-transparent text-[12px] outline-none placeholder:text-text-muted"
          />
        </label>
        <p className="mt-2 text-[11px] text-text-muted">Drag a skill onto a terminal to paste it. Click to preview.</p>
      </div>
      <div className="thin-scrollbar mt-2 min-h-0 flex-1 overflow-y-auto px-2 pb-3">
        {entries.length === 0 && ownEntries.length === 0 ? (
          <p className="px-2 py-6 text-center text-[12px] text-text-muted">No skills match your search.</p>
        ) : (
          <>
            {entries.length > 0 && (
              <SkillGroup
                icon={<Sparkles size={12} strokeWidth={1.75} aria-hidden="true" />}
                label="Ostravel"
                kind="Built-in"
                entries={entries}
                onSelect={setSelected}
              />
            )}
            {ownEntries.length > 0 && (
              <SkillGroup
                icon={<FolderOpen size={12} strokeWidth={1.75} aria-hidden="true" />}
                label="Workspace"
                kind="Project"
                entries={ownEntries}
                onSelect={setSelected}
              />
            )}
          </>
        )}
      </div>
    </div>
  );
}
