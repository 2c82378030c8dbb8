import { describe, expect, it } from "vitest";
import { parseMarkdownBlocks, renderInline, type MarkdownBlock } from "../src/reviews/markdown";

describe("parseMarkdownBlocks", () => {
  const cases: [string, string, MarkdownBlock[]][] = [
    ["headings of one to four #", "# 一\n## 二\n### 三\n#### 四", [
      { kind: "h", level: 1, text: "一" },
      { kind: "h", level: 2, text: "二" },
      { kind: "h", level: 3, text: "三" },
      { kind: "h", level: 4, text: "四" },
    ]],
    ["five # or # without a blank are paragraphs", "##### 五\n#话题", [
      { kind: "p", text: "##### 五" },
      { kind: "p", text: "#话题" },
    ]],
    ["an empty heading", "## ", [{ kind: "h", level: 2, text: "" }]],
    ["blank lines only separate; text lines are not merged", "第一行\n第二行\n\n  \t\n第三行", [
      { kind: "p", text: "第一行" },
      { kind: "p", text: "第二行" },
      { kind: "p", text: "第三行" },
    ]],
    ["a bullet list gathers its lines, - and * alike, indented or not", "- 甲\n* 乙\n  - 丙\n正文", [
      { kind: "ul", items: ["甲", "乙", "丙"] },
      { kind: "p", text: "正文" },
    ]],
    ["a bare marker with a blank is an empty item", "- ", [{ kind: "ul", items: [""] }]],
    ["two numbered lines make one list; the numbers are dropped", "3. 甲\n10. 乙", [{ kind: "ol", items: ["甲", "乙"] }]],
    ["a blank line ends a list", "1. 甲\n\n2. 乙", [
      { kind: "ol", items: ["甲"] },
      { kind: "ol", items: ["乙"] },
    ]],
    ["quote lines join with blanks", "> 一句\n>两句\n正文", [
      { kind: "quote", text: "一句 两句" },
      { kind: "p", text: "正文" },
    ]],
    ["rules: three or more -, blanks around allowed", "---\n  -----  \n--", [{ kind: "hr" }, { kind: "hr" }, { kind: "p", text: "--" }]],
    ["a code block keeps its lines as written", "```js\n# 不是标题\n\n- 不是列表\n```\n后文", [
      { kind: "code", text: "# 不是标题\n\n- 不是列表" },
      { kind: "p", text: "后文" },
    ]],
    ["an unclosed code block runs to the end", "```\na\nb", [{ kind: "code", text: "a\nb" }]],
    ["CRLF line breaks", "# 标题\r\n正文\r\n", [
      { kind: "h", level: 1, text: "标题" },
      { kind: "p", text: "正文" },
    ]],
    ["markup stays text", "<script>alert(1)</script>\n<img src=x onerror=alert(1)>", [
      { kind: "p", text: "<script>alert(1)</script>" },
      { kind: "p", text: "<img src=x onerror=alert(1)>" },
    ]],
    ["task items, done or not, apart from the bullets after them", "- [ ] 买菜\n- [x] 跑步\n  - [X] 拉伸\n- 清单", [
      { kind: "tasks", items: [{ checked: false, text: "买菜" }, { checked: true, text: "跑步" }, { checked: true, text: "拉伸" }] },
      { kind: "ul", items: ["清单"] },
    ]],
    ["an image alone on its line; one inside text stays text", "![猫](attachments/a1.jpg)\n看 ![猫](x.jpg)\n![空格](a b.jpg)", [
      { kind: "img", alt: "猫", src: "attachments/a1.jpg" },
      { kind: "p", text: "看 ![猫](x.jpg)" },
      { kind: "p", text: "![空格](a b.jpg)" },
    ]],
    ["nothing", "", []],
  ];
  for (const [name, text, blocks] of cases) {
    it(name, () => expect(parseMarkdownBlocks(text)).toEqual(blocks));
  }
});

describe("renderInline", () => {
  const cases: [string, ReturnType<typeof renderInline>][] = [
    ["纯文本", [{ kind: "text", text: "纯文本" }]],
    ["前**重点**后", [
      { kind: "text", text: "前" },
      { kind: "bold", text: "重点" },
      { kind: "text", text: "后" },
    ]],
    ["`跑步` · `读书`", [
      { kind: "code", text: "跑步" },
      { kind: "text", text: " · " },
      { kind: "code", text: "读书" },
    ]],
    ["**a*b** stays", [{ kind: "text", text: "**a*b** stays" }]],
    ["*单* _下_ [链](x) <b>粗</b>", [{ kind: "text", text: "*单* _下_ [链](x) <b>粗</b>" }]],
    ["``空``", [
      { kind: "text", text: "`" },
      { kind: "code", text: "空" },
      { kind: "text", text: "`" },
    ]],
    ["`a**b**`**c`d`**", [
      { kind: "code", text: "a**b**" },
      { kind: "bold", text: "c`d`" },
    ]],
    ["见[[读书笔记]]和[[ 旅行 ]]", [
      { kind: "text", text: "见" },
      { kind: "link", text: "读书笔记" },
      { kind: "text", text: "和" },
      { kind: "link", text: " 旅行 " },
    ]],
    ["[[]] [[a]b]] [[**粗**]]", [
      { kind: "text", text: "[[]] [[a]b]] " },
      { kind: "link", text: "**粗**" },
    ]],
    ["", []],
  ];
  for (const [line, spans] of cases) {
    it(JSON.stringify(line), () => expect(renderInline(line)).toEqual(spans));
  }
});
