import type { Entry } from "../../api";
import { dayHeading } from "../../app/dates";
import { openEditor } from "../../app/store";
import { snippet } from "../../app/snippet";
import { Button } from "../../app/Button";
import { Empty } from "./Empty";
import { Marked } from "./Marked";
import { snippetAround } from "./marks";
import { countChars, MOOD_COLOURS } from "./model";

export interface DiaryBookProps {
  entries: Entry[];
  hasMore: boolean;
  loading: boolean;
  onMore: () => void;
  moreLabel: string;
  marks: string[];
}

export function DiaryBook({ entries, hasMore, loading, onMore, moreLabel, marks }: DiaryBookProps) {
  const diaries = entries.filter((e) => e.kind === "diary");
  if (diaries.length === 0) return <Empty title="还没有日记" hint="今天想记点什么？一句话也算" />;
  return (
    <div className="tl-diaries">
      {diaries.map((e) => {
        const mood = typeof e.mood === "number" && e.mood >= 1 && e.mood <= 5 ? e.mood : null;
        const body = marks.length ? snippetAround(e.content, marks, 90) : snippet(e.content, 90);
        return (
          <button key={e.id} type="button" className="card-soft tl-diary" onClick={() => openEditor(e.day_key)}>
            <span className="tl-diary-head">
              <span className="tl-diary-day">{dayHeading(e.day_key)}</span>
              {mood && (
                <span className="tl-mood" aria-label={`心情 ${mood}`}>
                  {[1, 2, 3, 4, 5].map((i) => (
                    <span
                      key={i}
                      className="tl-mood-dot"
                      style={i <= mood ? { background: MOOD_COLOURS[mood - 1], borderColor: "transparent" } : undefined}
                    />
                  ))}
                </span>
              )}
              <span className="muted num tl-diary-count">{countChars(e.content)} 字</span>
            </span>
            {e.title?.trim() && (
              <span className="font-serif tl-diary-title">
                <Marked text={e.title} terms={marks} />
              </span>
            )}
            <span className={`font-serif tl-diary-body${body ? "" : " muted"}`}>{body ? <Marked text={body} terms={marks} /> : "（没有正文）"}</span>
          </button>
        );
      })}
      {hasMore && (
        <div className="tl-more">
          <Button variant="ghost" size="sm" loading={loading} onClick={onMore}>
            {moreLabel}
          </Button>
        </div>
      )}
    </div>
  );
}
