// The rich-text editor as the note editor configures it: the node and mark types of the stored document
// tree, pictures by attachment id, the placeholder, and [[title]] runs shown as links.
import { Extension, type AnyExtension } from "@tiptap/core";
import Image from "@tiptap/extension-image";
import { TaskItem, TaskList } from "@tiptap/extension-list";
import { Placeholder } from "@tiptap/extensions";
import { Plugin, PluginKey } from "@tiptap/pm/state";
import { Decoration, DecorationSet } from "@tiptap/pm/view";
import type { Node as PmNode } from "@tiptap/pm/model";
import StarterKit from "@tiptap/starter-kit";

export const PLACEHOLDER = "写点什么…  输入 [[ 可以引用另一条记录";

/**
 * A block picture. Its bytes live in the image store under `attId` (kept in HTML as data-att-id); `src` is
 * only the display address of this launch, emptied when the note is stored. Inline data is refused.
 */
export const NoteImage = Image.extend({
  addAttributes() {
    return {
      src: { default: null },
      alt: { default: null },
      title: { default: null },
      attId: {
        default: null,
        parseHTML: (el: HTMLElement) => el.getAttribute("data-att-id"),
        renderHTML: (attrs: Record<string, unknown>) => (attrs.attId ? { "data-att-id": String(attrs.attId) } : {}),
      },
    };
  },
}).configure({ inline: false, allowBase64: false });

/** The [[title]] runs of a text, as the core reads them: 1 to 80 characters, no "]" or line break inside. */
const LINK_RUN = /\[\[([^\]\n]{1,80})\]\]/g;

export const wikiLinkKey = new PluginKey<DecorationSet>("note-wiki-links");

function wikiLinkDecorations(doc: PmNode): DecorationSet {
  const found: Decoration[] = [];
  doc.descendants((node, pos) => {
    if (!node.isTextblock) return true;
    const text = node.textBetween(0, node.content.size, undefined, "\n");
    for (const m of text.matchAll(LINK_RUN)) {
      const title = m[1].trim();
      if (!title) continue;
      const from = pos + 1 + (m.index ?? 0);
      found.push(Decoration.inline(from, from + m[0].length, { class: "note-wikilink", "data-link-title": title }));
    }
    return false;
  });
  return DecorationSet.create(doc, found);
}

/** Shows [[title]] runs as links; a click with Ctrl (or ⌘) held hands the title to `open`. */
export function WikiLinks(open: (title: string) => void): AnyExtension {
  return Extension.create({
    name: "wikiLinks",
    addProseMirrorPlugins() {
      return [
        new Plugin<DecorationSet>({
          key: wikiLinkKey,
          state: {
            init: (_, state) => wikiLinkDecorations(state.doc),
            apply: (tr, old) => (tr.docChanged ? wikiLinkDecorations(tr.doc) : old),
          },
          props: {
            decorations: (state) => wikiLinkKey.getState(state),
            handleClick: (_view, _pos, event) => {
              if (!(event.ctrlKey || event.metaKey)) return false;
              const el = (event.target as HTMLElement | null)?.closest?.("[data-link-title]");
              const title = el?.getAttribute("data-link-title");
              if (!title) return false;
              open(title);
              return true;
            },
          },
        }),
      ];
    },
  });
}

export function noteExtensions(openLink: (title: string) => void): AnyExtension[] {
  return [
    StarterKit.configure({
      heading: { levels: [1, 2, 3] },
      // Marks outside the stored document's set would be lost on the way to Markdown.
      underline: false,
      link: { openOnClick: false, autolink: true, linkOnPaste: true, defaultProtocol: "https" },
    }),
    TaskList,
    TaskItem.configure({
      nested: true,
      // Screen readers announce the box by this text; the component's own is English.
      a11y: { checkboxLabel: (node, checked) => `${checked ? "已完成" : "待办"}：${node.textContent || "空待办"}` },
    }),
    NoteImage,
    Placeholder.configure({ placeholder: PLACEHOLDER }),
    WikiLinks(openLink),
  ];
}
