// A note as its rich document: the core turns the stored document into Markdown, and the reviews' display
// draws it, so every piece of the note reaches the page as text, never as markup. Images are the note's own
// attachments (nothing is loaded from elsewhere) and a [[title]] opens the record it names.
import { useEffect, useRef, useState } from "react";
import * as api from "../../api";
import type { Entry } from "../../api";
import { entrySelection } from "../../app/selection";
import { toast } from "../../app/toast";
import { MarkdownView } from "../../reviews/MarkdownView";
import "../../reviews/reviews.css";

const ATTACHMENT = /^attachments\/([^/]+)\.jpg$/;

/** The attachment id an image of the document points at, or null for anything else. */
export function attachmentOfImage(src: string): string | null {
  return ATTACHMENT.exec(src)?.[1] ?? null;
}

function DocImage({ attId, alt, onOpen }: { attId: string; alt: string; onOpen?: (attId: string) => void }) {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    api.attachmentUrl(attId).then(
      (u) => live && setUrl(u),
      (e) => console.warn("[viewer] 图片地址读取失败", e),
    );
    return () => {
      live = false;
    };
  }, [attId]);
  return (
    <button type="button" className="viewer-doc-image" aria-label={`查看大图：${alt}`} onClick={() => onOpen?.(attId)}>
      {url ? <img src={url} alt={alt} loading="lazy" /> : <span className="muted">{alt}</span>}
    </button>
  );
}

async function openLinked(title: string, fromId: string) {
  try {
    const target = await api.findLinkTarget(title, fromId);
    if (target) entrySelection.open(target.id);
    else toast(`还没有叫「${title}」的记录`, "warn");
  } catch (e) {
    console.error("[viewer] 链接目标读取失败", e);
    toast("打开失败，请重试", "warn");
  }
}

/**
 * The note's document when it has one; its plain content otherwise (and until the document is ready), so
 * the viewer never shows nothing.
 */
export function NoteDocument({ entry, onOpenImage }: { entry: Entry; onOpenImage?: (attId: string) => void }) {
  const [markdown, setMarkdown] = useState<{ id: string; json: string; text: string } | null>(null);
  const json = typeof entry.content_json === "string" ? entry.content_json : "";
  const openImage = useRef(onOpenImage);
  openImage.current = onOpenImage;

  useEffect(() => {
    if (!json.trim()) return;
    let live = true;
    api.docToMarkdown(json).then(
      (text) => live && setMarkdown({ id: entry.id, json, text }),
      (e) => console.warn("[viewer] 笔记文档读取失败", e),
    );
    return () => {
      live = false;
    };
  }, [entry.id, json]);

  const ready = markdown && markdown.id === entry.id && markdown.json === json ? markdown.text : null;
  if (ready == null || !ready.trim()) {
    const content = entry.content ?? "";
    return content.trim() ? <div className="viewer-content">{content}</div> : <div className="viewer-content muted">（没有正文）</div>;
  }
  return (
    <div className="viewer-doc">
      <MarkdownView
        text={ready}
        hooks={{
          onLink: (title) => void openLinked(title, entry.id),
          image: (src, alt) => {
            const attId = attachmentOfImage(src);
            return attId ? (
              <DocImage attId={attId} alt={alt} onOpen={(id) => openImage.current?.(id)} />
            ) : (
              <span className="muted viewer-doc-missing">[{alt || "图片"}]</span>
            );
          },
        }}
      />
    </div>
  );
}
