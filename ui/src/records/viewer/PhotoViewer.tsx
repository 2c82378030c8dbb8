// A record's photos at full size over everything: arrows (buttons, ← →, a sideways swipe) move between
// them, Escape or the close button leaves. It sits on the overlay stack above the sheet it was opened from.
import { useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { ChevronLeft, ChevronRight, X } from "lucide-react";
import * as api from "../../api";
import { registerOverlay } from "../../app/overlay";

/** How far a finger must travel sideways to move to the next photo. */
export const SWIPE_PX = 40;

/** The index after moving `step` from `index` among `count`, going round at either end. */
export function stepPhoto(index: number, step: number, count: number): number {
  return count > 0 ? (((index + step) % count) + count) % count : 0;
}

export function PhotoViewer({ ids, start, onClose }: { ids: string[]; start: number; onClose: () => void }) {
  const [index, setIndex] = useState(start);
  const [urls, setUrls] = useState<Record<string, string | null>>({});
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const swipe = useRef<number | null>(null);
  const swiped = useRef(false);
  const id = ids[index];

  useEffect(() => registerOverlay("photo-viewer", () => closeRef.current(), 300), []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "ArrowLeft") setIndex((i) => stepPhoto(i, -1, ids.length));
      else if (e.key === "ArrowRight") setIndex((i) => stepPhoto(i, 1, ids.length));
      else return;
      e.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [ids.length]);

  useEffect(() => {
    if (!id || id in urls) return;
    let live = true;
    api.attachmentUrl(id).then(
      (u) => live && setUrls((m) => ({ ...m, [id]: u })),
      (e) => {
        console.warn("[viewer] 图片地址读取失败", e);
        if (live) setUrls((m) => ({ ...m, [id]: null }));
      },
    );
    return () => {
      live = false;
    };
  }, [id, urls]);

  const url = id ? urls[id] : null;
  const many = ids.length > 1;
  return createPortal(
    <div
      className="photo-viewer animate-fade-in"
      role="dialog"
      aria-modal="true"
      aria-label="查看图片"
      onPointerDown={(e) => {
        swipe.current = e.clientX;
        swiped.current = false;
      }}
      onPointerUp={(e) => {
        const from = swipe.current;
        swipe.current = null;
        if (from == null) return;
        const moved = e.clientX - from;
        if (Math.abs(moved) < SWIPE_PX) return;
        swiped.current = true;
        if (many) setIndex((i) => stepPhoto(i, moved < 0 ? 1 : -1, ids.length));
      }}
      onClick={(e) => {
        // A swipe ends in a click too; only a tap on the dark around the photo closes.
        if (swiped.current) swiped.current = false;
        else if (e.target === e.currentTarget) closeRef.current();
      }}
    >
      {url ? (
        <img className="photo-viewer-img" src={url} alt={`第 ${index + 1} 张`} draggable={false} />
      ) : (
        <div className="photo-viewer-img animate-pulse" aria-busy="true" />
      )}
      <button type="button" className="photo-viewer-btn photo-viewer-close" aria-label="关闭" onClick={() => closeRef.current()}>
        <X size={20} />
      </button>
      {many && (
        <>
          <button type="button" className="photo-viewer-btn photo-viewer-prev" aria-label="上一张" onClick={() => setIndex((i) => stepPhoto(i, -1, ids.length))}>
            <ChevronLeft size={22} />
          </button>
          <button type="button" className="photo-viewer-btn photo-viewer-next" aria-label="下一张" onClick={() => setIndex((i) => stepPhoto(i, 1, ids.length))}>
            <ChevronRight size={22} />
          </button>
          <div className="photo-viewer-count num" aria-live="polite">
            {index + 1} / {ids.length}
          </div>
        </>
      )}
    </div>,
    document.getElementById("root") ?? document.body,
  );
}
