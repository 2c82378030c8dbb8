import { useCallback, useEffect, useRef, useState } from "react";
import { ArrowLeft, Check, Plus, Target } from "lucide-react";
import * as api from "../api";
import type { GoalCard } from "../api";
import { Button } from "../app/Button";
import { todayKey } from "../app/dates";
import { registerOverlay } from "../app/overlay";
import { closePanel } from "../app/store";
import { toast } from "../app/toast";
import { EMPTY_DRAFT, NewGoalSheet, type GoalDraft } from "./NewGoalSheet";
import { ProgressRing } from "./ProgressRing";
import "./goals.css";
import { useFocusTrap } from "../app/focusTrap";

function failureText(e: unknown, fallback: string): string {
  return e instanceof Error && e.message ? e.message : fallback;
}

/** The goals panel: active goals with their rings and check-in buttons, then the finished and paused ones. */
export function GoalsPanel() {
  const trapFocus = useFocusTrap<HTMLElement>();
  const [cards, setCards] = useState<GoalCard[] | null>(null);
  const [sheetOpen, setSheetOpen] = useState(false);
  // What was typed stays while the panel is open, even when the sheet is closed unsaved.
  const [draft, setDraft] = useState<GoalDraft>(EMPTY_DRAFT);
  const busy = useRef(new Set<string>());
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const reload = useCallback(async () => {
    try {
      const next = await api.listGoalCards();
      if (alive.current) setCards(next);
    } catch (e) {
      console.error("[app] 目标读取失败", e);
      if (alive.current) setCards((c) => c ?? []);
    }
  }, []);

  useEffect(() => {
    void reload();
  }, [reload]);

  useEffect(() => registerOverlay("goals", () => closePanel(), 100), []);

  async function checkIn(card: GoalCard) {
    const id = card.goal.id;
    // A second tap while the first is still writing would only repeat it.
    if (busy.current.has(id)) return;
    busy.current.add(id);
    try {
      const today = todayKey();
      const [latest] = await api.listCheckins(id, 1);
      if (latest?.date === today) {
        toast("今天已经打过卡了", "info");
        return;
      }
      await api.checkinGoal(id, today, 1);
      await reload();
      toast("已打卡");
    } catch (e) {
      console.error("[app] 打卡失败", e);
      toast(failureText(e, "打卡失败，请重试"), "warn");
    } finally {
      busy.current.delete(id);
    }
  }

  async function restore(card: GoalCard) {
    try {
      await api.updateGoal(card.goal.id, { status: "active" });
      await reload();
    } catch (e) {
      console.error("[app] 恢复目标失败", e);
      toast(failureText(e, "恢复失败，请重试"), "warn");
    }
  }

  async function create(): Promise<boolean> {
    const title = draft.title.trim();
    if (!title) {
      toast("先写个目标", "warn");
      return false;
    }
    const why = draft.why.trim();
    const typed = draft.target.trim();
    const target = typed === "" ? NaN : Number(typed);
    try {
      await api.createGoal({
        title,
        ...(why ? { why } : {}),
        // A text that is not a number gives no target.
        ...(Number.isFinite(target) ? { targetValue: target } : {}),
        cadence: draft.cadence,
      });
    } catch (e) {
      console.error("[app] 创建目标失败", e);
      toast(failureText(e, "创建失败，请重试"), "warn");
      return false;
    }
    setDraft((d) => ({ ...EMPTY_DRAFT, cadence: d.cadence }));
    setSheetOpen(false);
    await reload();
    toast("目标已创建");
    return true;
  }

  const active = cards?.filter((c) => c.goal.status === "active") ?? [];
  const others = cards?.filter((c) => c.goal.status !== "active") ?? [];

  return (
    <section ref={trapFocus} className="layer animate-fade-in safe-t gp" data-layer="goals" aria-label="目标">
      <header className="gp-head">
        <button type="button" className="icon-btn" aria-label="返回" title="返回" onClick={() => closePanel()}>
          <ArrowLeft size={18} />
        </button>
        <h2 className="gp-title">目标</h2>
        <button type="button" className="gp-new" onClick={() => setSheetOpen(true)}>
          <Plus size={15} />
          新建
        </button>
      </header>
      <div className="layer-body scroll-area">
        <div className="gp-body" aria-busy={cards == null}>
          {cards != null && cards.length === 0 && (
            <div className="gp-empty">
              <Target className="gp-empty-icon" size={36} strokeWidth={1.5} />
              <div className="gp-empty-title">还没有目标</div>
              <div className="gp-empty-hint muted">写一个能每周看到进展的小目标，比写十个宏大的更管用</div>
              <Button variant="soft" onClick={() => setSheetOpen(true)}>
                加一个
              </Button>
            </div>
          )}

          {active.length > 0 && (
            <div className="gp-cards">
              {active.map((card) => (
                <article key={card.goal.id} className="card-soft gp-card" data-goal-id={card.goal.id} aria-label={card.goal.title}>
                  <ProgressRing percent={card.progress} />
                  <div className="gp-card-text">
                    <div className="gp-card-title" title={card.goal.title}>
                      {card.goal.title}
                    </div>
                    <div className="gp-card-info num">
                      <span>{card.figures}</span>
                      {card.stalled && <span className="gp-stalled">{`停 ${card.idleDays} 天`}</span>}
                      <span className="muted">{card.lastCheckin ? `上次 ${card.lastCheckin.slice(5)}` : "还没打卡"}</span>
                    </div>
                    {card.goal.why && <div className="gp-card-why muted">{card.goal.why}</div>}
                  </div>
                  <button type="button" className="gp-checkin" aria-label="打卡" title="打卡" onClick={() => void checkIn(card)}>
                    <Check size={20} strokeWidth={2.5} />
                  </button>
                </article>
              ))}
            </div>
          )}

          {others.length > 0 && (
            <section className="gp-others" aria-label="已结束 / 暂停">
              <div className="gp-others-head muted">已结束 / 暂停</div>
              <div className="card-soft">
                {others.map((card) => (
                  <div key={card.goal.id} className="gp-other" data-goal-id={card.goal.id}>
                    <span className="gp-other-title muted">{card.goal.title}</span>
                    <span className="gp-other-status muted">{card.goal.status === "done" ? "已完成" : "暂停"}</span>
                    <button type="button" className="gp-restore" onClick={() => void restore(card)}>
                      恢复
                    </button>
                  </div>
                ))}
              </div>
            </section>
          )}
        </div>
      </div>
      <NewGoalSheet open={sheetOpen} draft={draft} onDraft={setDraft} onCreate={create} onClose={() => setSheetOpen(false)} />
    </section>
  );
}
