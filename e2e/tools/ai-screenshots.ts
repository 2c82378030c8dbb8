import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "@playwright/test";
import { callBridge } from "../tests/bridge";
import { callCore } from "../tests/cli";
import { startFakeProvider, useFakeProvider } from "../tests/fake-provider";
import { startServe, test, type Served } from "../tests/fixtures";

// Pictures of the AI tab (no key; empty with the day's insight; a streamed answer with chips and an
// unfolded trace; the settings sheet), wide and narrow, light and dark:
//   npx playwright test -c screenshots.config.ts tools/ai-screenshots.ts
const out = resolve(dirname(fileURLToPath(import.meta.url)), "../../build/screenshots");

const SIZES = [
  { name: "wide", width: 1080, height: 760 },
  { name: "narrow", width: 390, height: 800 },
];

async function shoot(page: Page, name: string) {
  await page.waitForTimeout(400); // let the slide-in animations finish
  await page.screenshot({ path: join(out, `ai-${name}.png`) });
}

async function openAi(page: Page, served: Served, theme: string) {
  await callBridge(served, "setMeta", { key: "theme", value: theme });
  await page.goto(served.url);
  await page.locator(".brief-text").waitFor();
  await page.keyboard.press("3");
  await page.getByRole("heading", { name: "AI", exact: true }).waitFor();
}

test("ai screenshots", async ({ page }) => {
  mkdirSync(out, { recursive: true });
  const provider = await startFakeProvider();
  const bare = await startServe(mkdtempSync(join(tmpdir(), "heye-shots-")));
  const keyed = await startServe(mkdtempSync(join(tmpdir(), "heye-shots-")));
  const profile = keyed.served.profile;
  useFakeProvider(profile, provider);
  callCore(profile, "createGoal", { title: "每周读书两小时" });
  callCore(profile, "createEntry", { kind: "note", title: "三月周报", content: "项目上线，周末去爬山。" });
  callCore(profile, "createEntry", { kind: "diary", title: "爬山", content: "和朋友去了香山，风很大。" });
  const conversation = callCore<string>(profile, "currentConversation");
  try {
    for (const size of SIZES) {
      await page.setViewportSize(size);
      for (const theme of ["light", "dark"]) {
        const tag = `${size.name}-${theme}`;
        await openAi(page, bare.served, theme);
        await page.getByText("还没有接入 AI").waitFor();
        await shoot(page, `${tag}-nokey`);

        await callBridge(keyed.served, "clearMessages", { conversationId: conversation });
        await openAi(page, keyed.served, theme);
        await page.getByText("问点什么，它只看你的记录回答").waitFor();
        await page.getByRole("button", { name: "看依据（1）" }).click();
        await shoot(page, `${tag}-empty-insight`);

        await provider.script([
          { toolCalls: [{ name: "search_entries", arguments: { query: "周报", limit: 5 } }] },
          {
            text: [
              "三月你一共写了 4 篇笔记，最主要的是",
              "《三月周报》，里面提到项目上线。",
              "\n周末那篇《爬山》写了和朋友去香山。",
              "\n其余几天没有记录，这部分你没有记录。",
            ],
            delayMs: 60,
          },
        ]);
        await page.getByRole("textbox", { name: "问题" }).fill("三月我都写了什么？");
        await page.getByRole("textbox", { name: "问题" }).press("Enter");
        await page.getByRole("button", { name: "查看了 1 次数据" }).click();
        await page.getByRole("button", { name: "爬山", exact: true }).waitFor();
        await shoot(page, `${tag}-answer`);

        await page.getByRole("button", { name: "AI 设置" }).click();
        await page.getByRole("dialog").getByText("DeepSeek Flash", { exact: true }).waitFor();
        await shoot(page, `${tag}-settings`);
        await page.keyboard.press("Escape");
      }
    }
  } finally {
    await bare.stop();
    await keyed.stop();
    await provider.stop();
  }
});
