// Small operations on a note's document tree that the editor page needs while it loads.
import type { DocNode } from "../../api";

/**
 * The document with every picture that has an `attId` given its display address of this launch (the stored
 * document keeps `src` empty). A picture whose bytes are not on this device gets an empty `src`.
 */
export async function restoreImageSources(doc: DocNode, urlOf: (attId: string) => Promise<string | null>): Promise<DocNode> {
  const ids = new Set<string>();
  const collect = (n: DocNode) => {
    if (n.type === "image" && typeof n.attrs?.attId === "string" && n.attrs.attId) ids.add(n.attrs.attId);
    n.content?.forEach(collect);
  };
  collect(doc);
  if (ids.size === 0) return doc;
  const urls = new Map<string, string>();
  await Promise.all(
    [...ids].map(async (id) => {
      try {
        urls.set(id, (await urlOf(id)) ?? "");
      } catch (e) {
        console.warn("[app] 图片地址读取失败", id, e);
        urls.set(id, "");
      }
    }),
  );
  const fill = (n: DocNode): DocNode => {
    const attId = n.attrs?.attId;
    const filled = n.type === "image" && typeof attId === "string" && urls.has(attId) ? { ...n, attrs: { ...n.attrs, src: urls.get(attId) } } : n;
    return filled.content ? { ...filled, content: filled.content.map(fill) } : filled;
  };
  return fill(doc);
}

/** The stored document followed by what was typed before it arrived (nothing added when `typed` is null). */
export function withTyped(stored: DocNode, typed: DocNode | null): DocNode {
  if (!typed?.content?.length) return stored;
  return { ...stored, content: [...(stored.content ?? []), ...typed.content] };
}
