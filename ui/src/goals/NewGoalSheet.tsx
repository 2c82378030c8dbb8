import { useState } from "react";
import type { Cadence } from "../api";
import { Button } from "../app/Button";
import { Sheet } from "../app/Sheet";
import { Input, Textarea } from "../app/TextField";

export interface GoalDraft {
  title: string;
  why: string;
  target: string;
  cadence: Cadence;
}

export const EMPTY_DRAFT: GoalDraft = { title: "", why: "", target: "", cadence: "total" };

const CADENCES: { key: Cadence; label: string }[] = [
  { key: "total", label: "累计" },
  { key: "weekly", label: "每周" },
  { key: "daily", label: "每天" },
];

/** The new-goal sheet. The draft belongs to the panel, so what was typed outlives a close without saving. */
export function NewGoalSheet({
  open,
  draft,
  onDraft,
  onCreate,
  onClose,
}: {
  open: boolean;
  draft: GoalDraft;
  onDraft: (change: (d: GoalDraft) => GoalDraft) => void;
  onCreate: () => Promise<boolean>;
  onClose: () => void;
}) {
  const [saving, setSaving] = useState(false);
  const set = (part: Partial<GoalDraft>) => onDraft((d) => ({ ...d, ...part }));
  const submit = async () => {
    if (saving) return;
    setSaving(true);
    try {
      await onCreate();
    } finally {
      setSaving(false);
    }
  };
  return (
    <Sheet
      open={open}
      onClose={onClose}
      title="新建目标"
      footer={
        <Button className="gp-create" size="lg" loading={saving} onClick={() => void submit()}>
          创建
        </Button>
      }
    >
      <div className="gp-form">
        <Input
          autoFocus
          value={draft.title}
          onValueChange={(title) => set({ title })}
          placeholder="目标，例如：每周跑三次"
          aria-label="目标"
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.nativeEvent.isComposing) void submit();
          }}
        />
        <Textarea
          value={draft.why}
          onValueChange={(why) => set({ why })}
          placeholder="为什么想做成这件事？（可留空，但写了更容易坚持）"
          aria-label="原因"
          rows={3}
        />
        <div className="gp-form-row">
          <Input
            className="gp-target"
            inputMode="decimal"
            value={draft.target}
            onValueChange={(target) => set({ target })}
            placeholder="目标次数（可留空）"
            aria-label="目标次数"
          />
          <div className="gp-cadences" role="group" aria-label="节奏">
            {CADENCES.map((c) => (
              <button
                key={c.key}
                type="button"
                className={`gp-cadence${draft.cadence === c.key ? " is-on" : ""}`}
                aria-pressed={draft.cadence === c.key}
                onClick={() => set({ cadence: c.key })}
              >
                {c.label}
              </button>
            ))}
          </div>
        </div>
      </div>
    </Sheet>
  );
}
