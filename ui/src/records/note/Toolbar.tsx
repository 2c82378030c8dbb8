import type { ReactNode } from "react";
import type { Editor } from "@tiptap/core";
import { useEditorState } from "@tiptap/react";
import {
  Bold,
  CalendarPlus,
  Code,
  Heading2,
  ImagePlus,
  Italic,
  Link,
  List,
  ListOrdered,
  ListTodo,
  Minus,
  Quote,
  Strikethrough,
} from "lucide-react";

export interface ToolbarProps {
  editor: Editor;
  onImage: () => void;
  onLink: () => void;
  onSchedule: () => void;
}

function Tool({ hint, on, onPress, children }: { hint: string; on?: boolean; onPress: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      className={`note-tool${on ? " is-on" : ""}`}
      aria-label={hint}
      title={hint}
      aria-pressed={on === undefined ? undefined : on}
      // The text keeps the focus and its selection: the command acts on them.
      onMouseDown={(e) => e.preventDefault()}
      onClick={onPress}
    >
      {children}
    </button>
  );
}

export function Toolbar({ editor, onImage, onLink, onSchedule }: ToolbarProps) {
  const on = useEditorState({
    editor,
    selector: ({ editor: e }) => ({
      bold: e.isActive("bold"),
      italic: e.isActive("italic"),
      strike: e.isActive("strike"),
      code: e.isActive("code"),
      heading: e.isActive("heading", { level: 2 }),
      bulletList: e.isActive("bulletList"),
      orderedList: e.isActive("orderedList"),
      taskList: e.isActive("taskList"),
      blockquote: e.isActive("blockquote"),
      link: e.isActive("link"),
    }),
  });
  const run = () => editor.chain().focus();
  return (
    <div className="note-toolbar" role="toolbar" aria-label="格式">
      <Tool hint="加粗" on={on.bold} onPress={() => run().toggleBold().run()}>
        <Bold size={16} />
      </Tool>
      <Tool hint="斜体" on={on.italic} onPress={() => run().toggleItalic().run()}>
        <Italic size={16} />
      </Tool>
      <Tool hint="删除线" on={on.strike} onPress={() => run().toggleStrike().run()}>
        <Strikethrough size={16} />
      </Tool>
      <Tool hint="行内代码" on={on.code} onPress={() => run().toggleCode().run()}>
        <Code size={16} />
      </Tool>
      <span className="note-tool-divider" aria-hidden="true" />
      <Tool hint="小标题" on={on.heading} onPress={() => run().toggleHeading({ level: 2 }).run()}>
        <Heading2 size={16} />
      </Tool>
      <Tool hint="无序列表" on={on.bulletList} onPress={() => run().toggleBulletList().run()}>
        <List size={16} />
      </Tool>
      <Tool hint="有序列表" on={on.orderedList} onPress={() => run().toggleOrderedList().run()}>
        <ListOrdered size={16} />
      </Tool>
      <Tool hint="待办" on={on.taskList} onPress={() => run().toggleTaskList().run()}>
        <ListTodo size={16} />
      </Tool>
      <Tool hint="引用" on={on.blockquote} onPress={() => run().toggleBlockquote().run()}>
        <Quote size={16} />
      </Tool>
      <Tool hint="分割线" onPress={() => run().setHorizontalRule().run()}>
        <Minus size={16} />
      </Tool>
      <span className="note-tool-divider" aria-hidden="true" />
      <Tool hint="插入图片" onPress={onImage}>
        <ImagePlus size={16} />
      </Tool>
      <Tool hint="插入链接" on={on.link} onPress={onLink}>
        <Link size={16} />
      </Tool>
      <Tool hint="选中行设为日程" onPress={onSchedule}>
        <CalendarPlus size={16} />
      </Tool>
    </div>
  );
}
