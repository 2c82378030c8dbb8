import { useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { ArrowLeft, ChevronLeft, ChevronRight, CloudOff, Printer, RefreshCw, Save, Sparkles } from "lucide-react";
import * as api from "../api";
import type { ReviewPeriod, ReviewStats, ReviewType } from "../api";
import { Button } from "../app/Button";
import { registerOverlay } from "../app/overlay";
import { closePanel } from "../app/store";
import { Textarea } from "../app/TextField";
import { toast } from "../app/toast";
import { DensityGrid } from "./DensityGrid";
import { MarkdownView } from "./MarkdownView";
import { MoodCurve } from "./MoodCurve";
import { EarlierYears, YearPixels } from "./YearPixels";
import { exportDate, periodTitle, shiftReference } from "./period";
import "./reviews.css";
import { useFocusTrap } from "../app/focusTrap";

const TYPES: [ReviewType, string][] = [
  ["week", "周报"],
  ["month", "月报"],
  ["year", "年报"],
];

interface Loaded {
  period: ReviewPeriod;
  stats: ReviewStats;
  summary: string;
  photos: string[];
  hasKey: boolean;
  /** The years before this one that have moods (yearly reviews only). */
  earlier: api.MoodYear[];
}

/** A photo wall's attachment ids as displayable addresses; those that cannot be resolved are left out. */
async function photoUrls(type: ReviewType, reference: number): Promise<string[]> {
  const wall = await api.reviewPhotoWall(reference, type);
  const urls = await Promise.all(wall.map((p) => api.attachmentUrl(p.id).catch(() => null)));
  return urls.filter((u): u is string => !!u);
}

/** The review panel: one week, month or year with its figures, charts, draft, AI rewrite, save and print. */
export function ReviewPanel({ type: initialType }: { type: ReviewType }) {
  const trapFocus = useFocusTrap<HTMLElement>();
  const [type, setType] = useState<ReviewType>(initialType);
  const [reference, setReference] = useState(() => Date.now());
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [draft, setDraft] = useState("");
  const [reviewId, setReviewId] = useState<string | null>(null);
  const [editing, setEditing] = useState(false);
  const [aiBusy, setAiBusy] = useState(false);
  const [saving, setSaving] = useState(false);
  // The load (type and reference) the screen shows now; answers for any other are dropped.
  const current = useRef(0);

  useEffect(() => registerOverlay("review", () => closePanel(), 100), []);
  useEffect(() => setType(initialType), [initialType]);

  useEffect(() => {
    const seq = ++current.current;
    setLoaded(null);
    setEditing(false);
    (async () => {
      const [period, stats] = await Promise.all([api.reviewPeriod(type, reference), api.reviewStats(type, reference)]);
      const [summary, saved] = await Promise.all([api.reviewSummaryLine(stats), api.findReview(type, period.start)]);
      const text = saved?.content_md ? saved.content_md : await api.localReviewDraft(stats);
      const photos = type === "year" ? await photoUrls(type, reference) : [];
      const earlier =
        type === "year" ? (await api.reviewMoodYears(reference, 10)).filter((y) => String(y.year) !== period.from.slice(0, 4)) : [];
      const hasKey = await api.hasApiKey();
      if (seq !== current.current) return;
      setDraft(text);
      setReviewId(saved?.content_md ? saved.id : null);
      setLoaded({ period, stats, summary, photos, hasKey, earlier });
    })().catch((e) => {
      // The placeholders stay; the panel can still be closed.
      console.error("[review] 回顾读取失败", e);
    });
  }, [type, reference]);

  const title = loaded ? periodTitle(type, loaded.period.from, loaded.period.to) : "";

  async function localDraft() {
    if (!loaded) return;
    try {
      setDraft(await api.localReviewDraft(loaded.stats));
    } catch (e) {
      console.error("[review] 本地草稿失败", e);
    }
  }

  async function aiDraft() {
    if (!loaded || aiBusy) return;
    const seq = current.current;
    setAiBusy(true);
    try {
      const text = await api.aiReviewDraft(loaded.stats).catch((e) => {
        console.warn("[review] AI 撰写失败，回退本地模板", e);
        return null;
      });
      if (seq !== current.current) return; // another period or type by now
      if (text) {
        setDraft(text);
        toast("AI 草稿已生成，可以改");
      } else {
        toast("AI 没写出来，先用本地草稿", "warn");
      }
    } finally {
      setAiBusy(false);
    }
  }

  async function save() {
    if (!loaded || saving) return;
    const seq = current.current;
    setSaving(true);
    try {
      const row = await api.saveReview({
        type,
        periodStart: loaded.period.start,
        periodEnd: loaded.period.end,
        contentMd: draft,
        statsJson: JSON.stringify(loaded.stats),
        ...(reviewId ? { id: reviewId } : {}),
      });
      if (seq === current.current) setReviewId(row.id);
      toast("已保存为草稿");
    } catch (e) {
      console.error("[review] 保存失败", e);
      toast(e instanceof Error && e.message ? e.message : "保存失败，请重试", "warn");
    } finally {
      setSaving(false);
    }
  }

  const stats = loaded?.stats;
  return (
    <section ref={trapFocus} className="layer animate-fade-in safe-t rv" data-layer="review" aria-label="回顾">
      <header className="rv-head">
        <button type="button" className="icon-btn" aria-label="返回" title="返回" onClick={() => closePanel()}>
          <ArrowLeft size={18} />
        </button>
        <div className="rv-switch" role="tablist" aria-label="回顾类型">
          {TYPES.map(([t, label]) => (
            <button key={t} type="button" role="tab" aria-selected={t === type} className={t === type ? "on" : ""} onClick={() => setType(t)}>
              {label}
            </button>
          ))}
        </div>
        <button type="button" className="icon-btn rv-print" aria-label="打印 / 导出 PDF" title="打印 / 导出 PDF" onClick={() => window.print()}>
          <Printer size={18} />
        </button>
      </header>
      <div className="layer-body scroll-area">
        <div className="rv-body">
          <div className="rv-period">
            <button type="button" className="icon-btn" aria-label="上一期" title="上一期" onClick={() => setReference((r) => shiftReference(type, r, -1))}>
              <ChevronLeft size={18} />
            </button>
            <div className="rv-title-box">
              <h2 className="rv-title">{title || " "}</h2>
              {loaded && <div className="rv-summary num">{loaded.summary}</div>}
            </div>
            <button type="button" className="icon-btn" aria-label="下一期" title="下一期" onClick={() => setReference((r) => shiftReference(type, r, 1))}>
              <ChevronRight size={18} />
            </button>
          </div>

          {!loaded || !stats ? (
            <div className="rv-loading" aria-busy="true" aria-label="正在加载">
              <div className="rv-ph animate-pulse" />
              <div className="rv-ph animate-pulse" />
              <div className="rv-ph rv-ph-tall animate-pulse" />
            </div>
          ) : (
            <>
              <div className="card-soft rv-card">
                <div className="rv-card-head">
                  <span>情绪曲线</span>
                  <span className="muted num">均值 {stats.moodAvg ?? "—"}</span>
                </div>
                <MoodCurve series={stats.moodSeries} />
                <div className="rv-card-head rv-card-head-2">
                  <span>记录密度</span>
                </div>
                <DensityGrid series={stats.moodSeries} />
                {type === "year" && (
                  <>
                    <div className="rv-card-head rv-card-head-2">
                      <span>一年的心情</span>
                    </div>
                    <YearPixels series={stats.moodSeries} />
                    <EarlierYears years={loaded.earlier} />
                  </>
                )}
              </div>

              {type === "year" && loaded.photos.length > 0 && (
                <div className="rv-photos-box">
                  <div className="rv-section">照片墙</div>
                  <div className="rv-photos">
                    {loaded.photos.map((src) => (
                      <img key={src} src={src} alt="" loading="lazy" />
                    ))}
                  </div>
                </div>
              )}

              <div className="rv-draft-head">
                <span className="rv-section">草稿（可直接改，改完记得保存）</span>
                <button type="button" className="rv-toggle" onClick={() => setEditing((v) => !v)}>
                  {editing ? "预览" : "编辑"}
                </button>
              </div>
              {editing ? (
                <Textarea className="rv-editor" value={draft} onValueChange={setDraft} aria-label="草稿" />
              ) : (
                <div className="card-soft rv-preview">
                  <MarkdownView text={draft} />
                </div>
              )}

              <div className="rv-actions">
                <Button variant="soft" size="sm" onClick={() => void localDraft()}>
                  <RefreshCw size={14} />
                  本地重算
                </Button>
                <Button variant="soft" size="sm" loading={aiBusy} onClick={() => void aiDraft()}>
                  {!aiBusy && <Sparkles size={14} />}
                  {loaded.hasKey ? "让 AI 写" : "AI 未配置"}
                </Button>
                <Button variant="primary" size="sm" className="rv-save" loading={saving} onClick={() => void save()}>
                  {!saving && <Save size={14} />}
                  保存草稿
                </Button>
              </div>
              {!loaded.hasKey && (
                <div className="rv-nokey muted">
                  <CloudOff size={14} />
                  <span>没配 Key 也能生成：现在这份就是本地模板，数据都是真的</span>
                </div>
              )}
            </>
          )}
        </div>
      </div>
      {createPortal(
        <div className="print-sheet rv-sheet">
          <h1>{title}</h1>
          {stats && (
            <p className="rv-sheet-stats">
              {`${stats.from} ~ ${stats.to} · 记录 ${stats.recordDays} 天 / ${stats.total} 条 · 日记 ${stats.byKind.diary} 篇 · 共 ${stats.words} 字`}
            </p>
          )}
          <MarkdownView text={draft} />
          {type === "year" && loaded && loaded.photos.length > 0 && (
            <>
              <h2>照片</h2>
              <div>
                {loaded.photos.map((src) => (
                  <img key={src} src={src} alt="" />
                ))}
              </div>
            </>
          )}
          <p className="rv-sheet-foot">禾页 · 导出 {exportDate()}</p>
        </div>,
        document.body,
      )}
    </section>
  );
}
