import type { Backlink } from "../api";
import { dayHeading } from "../app/dates";
import "./viewer.css";

/** The box of records that link to one record ("被 N 条记录引用"); nothing when none do. */
export function Backlinks({ links, onOpen }: { links: Backlink[]; onOpen: (id: string) => void }) {
  if (links.length === 0) return null;
  return (
    <div className="viewer-backlinks">
      <div className="viewer-backlinks-head">{`被 ${links.length} 条记录引用`}</div>
      {links.map((b) => (
        <button key={b.id} type="button" className="viewer-backlink" onClick={() => onOpen(b.id)}>
          {`· ${b.title?.trim() || b.alias || ""}（${dayHeading(b.day_key)}）`}
        </button>
      ))}
    </div>
  );
}
