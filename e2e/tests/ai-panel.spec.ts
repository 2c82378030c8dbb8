import { existsSync } from "node:fs";
import type { Page } from "@playwright/test";
import { callBridge } from "./bridge";
import { fakeProviderPath, startFakeProvider, useFakeProvider, type FakeProvider } from "./fake-provider";
import { expect, test, type Served } from "./fixtures";

// The AI tab as a user meets it, against the fake provider: streamed answers with chips and traces, stop,
// provider failures, the stored conversation, the daily insight and the settings sheet.

const SUGGESTIONS = ["上个月我写了几天？", "这周我做了什么？", "最近关于工作我都记了什么？"];

async function openAi(page: Page, served: Served) {
  await page.goto(served.url);
  await expect(page.locator(".brief-text")).toBeVisible({ timeout: 15_000 });
  await page.keyboard.press("3");
  await expect(page.getByRole("heading", { name: "AI", exact: true })).toBeVisible();
}

const input = (page: Page) => page.getByRole("textbox", { name: "问题" });
const bubbles = (page: Page) => page.locator(".ai-bubble");
const lastAnswer = (page: Page) => page.locator(".ai-bubble-assistant").last();
const toast = (page: Page, text: string) => page.getByRole("status").filter({ hasText: text });

/** Switches tabs through the rail (a shortcut key would be typed into the focused question field). */
const tab = (page: Page, name: string) =>
  page.getByRole("navigation", { name: "导航" }).getByRole("button", { name, exact: true }).click();

async function ask(page: Page, question: string) {
  await input(page).fill(question);
  await input(page).press("Enter");
}

test.describe("AI panel", () => {
  test.skip(!existsSync(fakeProviderPath), "the fake provider is built with the C++ tests");
  test.describe.configure({ timeout: 90_000 });

  let provider: FakeProvider;
  test.beforeEach(async () => {
    provider = await startFakeProvider();
  });
  test.afterEach(async () => {
    await provider.stop();
  });

  test("without a key: the card, a disabled input and no insight; saving a key opens the conversation", async ({ page, served }) => {
    // A goal never checked in would give an insight; without a key none shows.
    await callBridge(served, "createGoal", { title: "每天跑步" });
    await openAi(page, served);
    await expect(page.getByText("还没有接入 AI")).toBeVisible();
    await expect(page.getByText("不配置也完全不影响记东西 —— 记录、时间轴、导出都是本地的。")).toBeVisible();
    await expect(input(page)).toBeDisabled();
    await expect(input(page)).toHaveAttribute("placeholder", "配置 Key 后可用");
    await expect(page.getByRole("button", { name: "发送" })).toBeDisabled();
    await expect(page.getByText("问点什么，它只看你的记录回答")).toHaveCount(0);
    await expect(page.getByRole("button", { name: "不再提示" })).toHaveCount(0);

    await page.getByRole("button", { name: "配置 Key" }).click();
    const sheet = page.getByRole("dialog");
    await expect(sheet.getByText("AI 设置", { exact: true })).toBeVisible();
    await sheet.getByLabel("DeepSeek API Key").fill("sk-typed");
    await sheet.getByLabel("接口地址").fill(provider.baseUrl);
    await sheet.getByRole("button", { name: "保存" }).click();
    await expect(toast(page, "已保存到本机")).toBeVisible();
    await expect(sheet).toBeHidden();

    await expect(page.getByText("还没有接入 AI")).toHaveCount(0);
    await expect(input(page)).toBeEnabled();
    await expect(input(page)).toHaveAttribute("placeholder", "问点什么…");
    await expect(page.getByText("查不到会直说，不会编")).toBeVisible();
    for (const q of SUGGESTIONS) await expect(page.getByRole("button", { name: q })).toBeVisible();
    await expect(page.getByText("「每天跑步」还没开始打卡，要不要今天先做一次最小的？")).toBeVisible();

    // The stored key is never shown again, only that there is one.
    await page.getByRole("button", { name: "AI 设置" }).click();
    await expect(sheet.getByLabel("DeepSeek API Key")).toHaveValue("");
    await expect(sheet.getByLabel("DeepSeek API Key")).toHaveAttribute("placeholder", /已保存/);
    await expect(sheet.getByLabel("接口地址")).toHaveValue(provider.baseUrl);
    expect(await page.content()).not.toContain("sk-typed");

    // A suggestion is sent at once, with the key that was typed.
    await page.keyboard.press("Escape");
    await expect(sheet).toBeHidden();
    await page.getByRole("button", { name: "这周我做了什么？" }).click();
    await expect(lastAnswer(page)).toHaveText("好的。");
    const [request] = await provider.requests();
    expect(request.authorization).toBe("Bearer sk-typed");
    expect(request.body.messages.at(-1)).toMatchObject({ role: "user", content: "这周我做了什么？" });
  });

  test("an answer streams in, cites records as chips and unfolds its tool trace", async ({ page, served }) => {
    useFakeProvider(served.profile, provider);
    const weekly = await callBridge<{ id: string }>(served, "createEntry", {
      kind: "note",
      title: "三月周报",
      content: "写完了",
      occurred_at: new Date(2026, 2, 15, 12).getTime(),
    });
    const long = "很".repeat(41);
    await provider.script([
      { toolCalls: [{ name: "search_entries", arguments: { from: "2026-03-01", to: "2026-03-31" }, pieces: 2 }] },
      { text: ["三月你写了", "《三月周报》，", `还有《${long}》。`, "\n<b>就这些</b>"] },
    ]);
    await openAi(page, served);
    await expect(page.getByText("问点什么，它只看你的记录回答")).toBeVisible();
    await ask(page, "三月写了什么？");
    await expect(input(page)).toHaveValue("");

    const answer = lastAnswer(page);
    await expect(answer).toContainText("三月你写了三月周报，");
    await expect(answer.getByRole("button", { name: "三月周报" })).toBeVisible();
    // Too long for a chip, and markup in the answer stays text.
    await expect(answer).toContainText(`还有《${long}》。`);
    await expect(answer.locator(".ai-cite")).toHaveCount(1);
    await expect(answer).toContainText("<b>就这些</b>");
    await expect(answer.locator("b")).toHaveCount(0);
    await expect(page.getByRole("button", { name: "发送" })).toBeVisible();

    const toggle = answer.getByRole("button", { name: "查看了 1 次数据" });
    await toggle.click();
    await expect(answer.locator(".ai-trace-name")).toHaveText("search_entries");
    await expect(answer.locator(".ai-trace-args")).toContainText('"from":"2026-03-01"');
    await expect(answer.locator(".ai-trace-result")).not.toBeEmpty();
    await answer.getByRole("button", { name: "收起" }).click();
    await expect(answer.locator(".ai-trace")).toHaveCount(0);

    await answer.getByRole("button", { name: "三月周报" }).click();
    await expect(page.locator(`[data-entry-id="${weekly.id}"]`)).toBeVisible();
    await page.keyboard.press("Escape");

    // Stored: the question and the final answer, without the trace.
    await page.reload();
    await expect(page.locator(".brief-text")).toBeVisible({ timeout: 15_000 });
    await tab(page, "AI");
    await expect(bubbles(page)).toHaveText(["三月写了什么？", /^三月你写了三月周报，/]);
    await expect(page.getByRole("button", { name: /次数据/ })).toHaveCount(0);
    // The chip still opens the record it cited.
    await lastAnswer(page).getByRole("button", { name: "三月周报" }).click();
    await expect(page.locator(`[data-entry-id="${weekly.id}"]`)).toBeVisible();
  });

  // The tools returned nothing by that name, or a private record whose text begins the same: no chip, so
  // nothing opens a record the answer did not read.
  test("a name the tools did not return stays text", async ({ page, served }) => {
    useFakeProvider(served.profile, provider);
    await callBridge(served, "createEntry", { kind: "schedule", title: "复查", content: "陪爸爸去医院复查，医生说要再约", is_private: 1 });
    await callBridge(served, "createEntry", { kind: "note", title: "不存在的标题" });
    await provider.script([{ text: ["见《不存在的标题》和《陪爸爸去医院复查，医生说》"] }]);
    await openAi(page, served);
    await ask(page, "有吗？");
    await expect(lastAnswer(page)).toHaveText("见《不存在的标题》和《陪爸爸去医院复查，医生说》");
    await expect(lastAnswer(page).locator(".ai-cite")).toHaveCount(0);
  });

  test("a failed answer offers 重试, which asks once more", async ({ page, served }) => {
    useFakeProvider(served.profile, provider);
    await provider.script([{ status: 500, body: '{"error":{"message":"boom"}}' }, { text: ["第二次成了"] }]);
    await openAi(page, served);
    await ask(page, "在吗？");
    await expect(lastAnswer(page)).toHaveAttribute("data-error", "true");
    await page.getByRole("button", { name: "重试" }).click();
    await expect(lastAnswer(page)).toHaveText("第二次成了");
    await expect(bubbles(page)).toHaveText(["在吗？", "第二次成了"]);
    await page.reload();
    await expect(page.locator(".brief-text")).toBeVisible({ timeout: 15_000 });
    await tab(page, "AI");
    await expect(bubbles(page)).toHaveText(["在吗？", "第二次成了"]); // the question stored once
  });

  test("stop mid-stream: the stopped bubble, the question stored, no answer; a second question waits", async ({ page, served }) => {
    useFakeProvider(served.profile, provider);
    await provider.script([{ text: ["先看", "一下三月"], end: "stall" }]);
    await openAi(page, served);
    await ask(page, "三月写了几篇？");

    // The pieces are on screen while the provider is still silent mid-answer.
    await expect(lastAnswer(page)).toHaveText("先看一下三月");
    const stopButton = page.getByRole("button", { name: "停止生成" });
    await expect(stopButton).toBeVisible();

    // Another tab and back: the answer is still running in its bubble.
    await tab(page, "今日");
    await expect(page.locator(".brief-text")).toBeVisible();
    await tab(page, "AI");
    await expect(bubbles(page)).toHaveText(["三月写了几篇？", "先看一下三月"]);
    await expect(stopButton).toBeVisible();

    // Typing goes on while the answer runs, but Enter does not send a second question.
    await input(page).fill("再问一个");
    await input(page).press("Enter");
    await expect(input(page)).toHaveValue("再问一个");

    await stopButton.click();
    await expect(lastAnswer(page)).toHaveText("已停止生成。");
    await expect(lastAnswer(page)).toHaveAttribute("data-error", "true");
    await expect(page.getByRole("button", { name: "发送" })).toBeEnabled();
    expect(await provider.requests()).toHaveLength(1);

    await tab(page, "今日");
    await tab(page, "AI");
    await expect(bubbles(page)).toHaveText(["三月写了几篇？"]);
    const stored = await callBridge<{ role: string }[]>(served, "listMessages", {
      conversationId: await callBridge<string>(served, "currentConversation"),
    });
    expect(stored.map((m) => m.role)).toEqual(["user"]);
  });

  test("a reload mid-answer keeps the question and no half answer", async ({ page, served }) => {
    useFakeProvider(served.profile, provider);
    await provider.script([{ text: ["一半的", "回答"], end: "stall" }]);
    await openAi(page, served);
    await ask(page, "写了几篇？");
    await expect(lastAnswer(page)).toHaveText("一半的回答");
    await page.reload();
    await expect(page.locator(".brief-text")).toBeVisible({ timeout: 15_000 });
    await tab(page, "AI");
    await expect(bubbles(page)).toHaveText(["写了几篇？"]);
    await expect(input(page)).toBeEnabled();
    // The question shows as unanswered, and 重试 answers it without storing it again.
    await expect(page.getByText("这个问题没有得到回答。")).toBeVisible();
    await provider.script([{ text: ["三篇"] }]);
    await page.getByRole("button", { name: "重试" }).click();
    await expect(lastAnswer(page)).toHaveText("三篇");
    await expect(page.getByText("这个问题没有得到回答。")).toHaveCount(0);
    const stored = await callBridge<{ role: string }[]>(served, "listMessages", {
      conversationId: await callBridge<string>(served, "currentConversation"),
    });
    expect(stored.map((m) => m.role)).toEqual(["user", "assistant"]);
  });

  test("provider failures show their text in the error style", async ({ page, served }) => {
    useFakeProvider(served.profile, provider);
    await provider.script([{ status: 401, body: '{"error":"bad key"}' }, { status: 402 }]);
    await openAi(page, served);
    await ask(page, "这周我做了什么？");
    await expect(lastAnswer(page)).toHaveText("Key 无效或已被撤销，请到「我的 → AI 设置」重新填写。");
    await expect(lastAnswer(page)).toHaveAttribute("data-error", "true");
    // The failed answer goes back as history with its shown text; the user can ask again.
    await ask(page, "再试一次");
    await expect(lastAnswer(page)).toHaveText("账户余额不足，请先充值再试。");
    const second = (await provider.requests())[1];
    expect(second.body.messages.map((m) => m.content)).toEqual(
      expect.arrayContaining(["这周我做了什么？", "Key 无效或已被撤销，请到「我的 → AI 设置」重新填写。", "再试一次"]),
    );
  });

  test("a long conversation shows and sends back its latest 60 messages", async ({ page, served }) => {
    useFakeProvider(served.profile, provider);
    const conversationId = await callBridge<string>(served, "currentConversation");
    for (let i = 1; i <= 70; i++) {
      const n = String(i).padStart(3, "0");
      await callBridge(served, "appendMessage", { conversationId, role: i % 2 ? "user" : "assistant", content: `消息${n}` });
    }
    await openAi(page, served);
    await expect(bubbles(page)).toHaveCount(60);
    await expect(bubbles(page).first()).toHaveText("消息011");
    await expect(bubbles(page).last()).toHaveText("消息070");

    await ask(page, "还有吗？");
    await expect(lastAnswer(page)).toHaveText("好的。");
    const sent = (await provider.requests())[0].body.messages.map((m) => m.content ?? "");
    const history = sent.filter((c) => /^消息\d{3}$/.test(c));
    expect(history).toHaveLength(60);
    expect(history[0]).toBe("消息011");
    expect(history.at(-1)).toBe("消息070");
  });

  test("the day's insight shows once, unfolds its evidence and stays dismissed", async ({ page, served }) => {
    useFakeProvider(served.profile, provider);
    await callBridge(served, "createGoal", { title: "每周读书" });
    await openAi(page, served);
    const card = page.getByRole("region", { name: "今日洞察" });
    await expect(card).toContainText("「每周读书」还没开始打卡，要不要今天先做一次最小的？");
    await expect(card).toContainText("⏳");
    await card.getByRole("button", { name: "看依据（1）" }).click();
    await expect(card).toContainText("· 目标：每周读书；上次打卡：从未");
    await card.getByRole("button", { name: "收起依据" }).click();

    // A reload the same day shows the same insight, not a second one.
    await tab(page, "今日");
    await tab(page, "AI");
    await expect(card).toBeVisible();
    await card.getByRole("button", { name: "不再提示" }).click();
    await expect(card).toBeHidden();

    await page.reload();
    await expect(page.locator(".brief-text")).toBeVisible({ timeout: 15_000 });
    await tab(page, "AI");
    await expect(page.getByText("问点什么，它只看你的记录回答")).toBeVisible();
    await expect(card).toHaveCount(0);
    // Asking again the same day creates nothing new: the dismissed one was the day's insight.
    expect(await callBridge(served, "todayInsight")).toBeNull();

    // The ways into the review panel.
    for (const name of ["回顾", "生成月报"]) {
      await page.getByRole("button", { name, exact: true }).click();
      await expect(page.locator('[data-layer="review"]')).toBeVisible();
      await page.keyboard.press("Escape");
      await expect(page.locator('[data-layer="review"]')).toHaveCount(0);
    }
  });

  test("Enter sends, Shift+Enter breaks the line, and the Enter that ends a composition never sends", async ({ page, served }) => {
    useFakeProvider(served.profile, provider);
    await openAi(page, served);
    const field = input(page);
    await field.click();
    await page.keyboard.type("第一行");
    await page.keyboard.press("Shift+Enter");
    await page.keyboard.type("第二行");
    await expect(field).toHaveValue("第一行\n第二行");

    // An input method picking characters with Enter.
    await field.evaluate((el) => {
      el.dispatchEvent(new CompositionEvent("compositionstart", { bubbles: true, data: "" }));
      el.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", keyCode: 229, isComposing: true, bubbles: true, cancelable: true }));
      el.dispatchEvent(new CompositionEvent("compositionend", { bubbles: true, data: "好" }));
    });
    await expect(field).toHaveValue("第一行\n第二行");
    await expect(bubbles(page)).toHaveCount(0);

    await field.press("Enter");
    await expect(bubbles(page).first()).toHaveText("第一行\n第二行");
    await expect(lastAnswer(page)).toHaveText("好的。");
    expect(await provider.requests()).toHaveLength(1);
  });

  test("the settings sheet: connection test tries what is shown, custom models warn, defaults return, 清空 asks and empties", async ({ page, served }) => {
    useFakeProvider(served.profile, provider, { apiKey: "", model: "My-Model" });
    const conversationId = await callBridge<string>(served, "currentConversation");
    await callBridge(served, "appendMessage", { conversationId, role: "user", content: "旧问题" });

    // From the Me page row.
    await page.goto(served.url);
    await expect(page.locator(".brief-text")).toBeVisible({ timeout: 15_000 });
    await page.keyboard.press("4");
    await page.getByRole("button", { name: /^AI 设置/ }).click();
    const sheet = page.getByRole("dialog");
    await expect(sheet.getByText("当前用的是自定义模型名「My-Model」，只有确认它也兼容 OpenAI 协议时才能跑通。")).toBeVisible();
    await expect(sheet.getByRole("radio", { checked: true })).toHaveCount(1); // only the scope
    await expect(sheet.getByRole("radio", { name: /全部非私密（默认）/ })).toHaveAttribute("aria-checked", "true");

    // The test tries what the sheet shows and stores nothing: a wrong address typed fails, the right one
    // typed back works, with the typed key.
    await sheet.getByLabel("DeepSeek API Key").fill("  sk-tested  ");
    await sheet.getByLabel("接口地址").fill("http://127.0.0.1:9/never");
    await sheet.getByRole("button", { name: "测试连接" }).click();
    await expect(toast(page, "连不上 DeepSeek，检查一下网络或代理。")).toBeVisible();
    expect(await provider.requests()).toHaveLength(0);
    await sheet.getByLabel("接口地址").fill(provider.baseUrl);
    await provider.script([{ text: ["可用"] }]);
    await sheet.getByRole("button", { name: "测试连接" }).click();
    await expect(toast(page, "连通正常，模型回复：可用")).toBeVisible();
    const [check] = await provider.requests();
    expect(check.authorization).toBe("Bearer sk-tested");
    expect(check.body.model).toBe("My-Model");
    expect((await callBridge<{ hasKey: boolean }>(served, "loadAiSettings")).hasKey).toBe(false);

    // Picking a card replaces the custom name; emptying the address returns to the default.
    await sheet.getByRole("radio", { name: /DeepSeek V4 Pro/ }).click();
    await expect(sheet.getByText(/当前用的是自定义模型名/)).toHaveCount(0);
    await sheet.getByRole("radio", { name: /仅摘要/ }).click();
    await sheet.getByLabel("接口地址").fill("");
    await sheet.getByRole("button", { name: "保存" }).click();
    await expect(toast(page, "已保存到本机")).toBeVisible();
    const saved = await callBridge<{ baseUrl: string; model: string; scope: { mode: string }; hasKey: boolean; defaultBaseUrl: string }>(
      served,
      "loadAiSettings",
    );
    expect(saved).toMatchObject({ baseUrl: saved.defaultBaseUrl, model: "deepseek-v4-pro", scope: { mode: "summary" }, hasKey: true });

    // From the panel: the custom inputs, then 清空.
    await tab(page, "AI");
    await expect(bubbles(page)).toHaveText(["旧问题"]);
    await page.getByRole("button", { name: "AI 设置" }).click();
    await expect(sheet.getByLabel("接口地址")).toHaveValue(saved.defaultBaseUrl);
    await sheet.getByRole("button", { name: "自定义模型名" }).click();
    await expect(sheet.getByLabel("对话模型名")).toHaveValue("deepseek-v4-pro");
    await expect(sheet.getByLabel("长文/回顾模型名")).toHaveValue("deepseek-v4-pro");
    await expect(sheet.getByRole("button", { name: "收起自定义" })).toBeVisible();
    // 清空 asks first; 取消 keeps everything.
    await sheet.getByRole("button", { name: "清空", exact: true }).click();
    await expect(sheet.getByText("清空后找不回，确定？")).toBeVisible();
    await sheet.getByRole("button", { name: "取消" }).click();
    expect(await callBridge<unknown[]>(served, "listMessages", { conversationId })).toHaveLength(1);
    await sheet.getByRole("button", { name: "清空", exact: true }).click();
    await sheet.getByRole("button", { name: "确定清空" }).click();
    await expect(toast(page, "对话已清空")).toBeVisible();
    await expect(sheet).toBeHidden();
    await expect(bubbles(page)).toHaveCount(0);
    for (const q of SUGGESTIONS) await expect(page.getByRole("button", { name: q })).toBeVisible();
    expect(await callBridge(served, "currentConversation")).toBe(conversationId);
  });

  test("只用本机模型: a local server needs no key, and an address elsewhere cannot be saved with the switch on", async ({ page, served }) => {
    useFakeProvider(served.profile, provider, { apiKey: "" });
    await provider.script([{ text: ["本机回答"] }]);
    await openAi(page, served);
    // No key, yet the assistant is there: the address is this machine.
    await ask(page, "在吗？");
    await expect(lastAnswer(page)).toHaveText("本机回答");
    expect((await provider.requests())[0].authorization).toBe("");

    await page.getByRole("button", { name: "AI 设置" }).click();
    const sheet = page.getByRole("dialog");
    await sheet.getByRole("switch", { name: "只用本机模型" }).check();
    await sheet.getByLabel("接口地址").fill("https://api.deepseek.com");
    await sheet.getByRole("button", { name: "测试连接" }).click();
    await expect(toast(page, "已开启只用本机模型，这个地址不在本机，没有发出请求。")).toBeVisible();
    await sheet.getByRole("button", { name: "保存" }).click();
    await expect(toast(page, "只用本机模型时，地址要是本机的（127.0.0.1 或 localhost）")).toBeVisible();
    expect(await provider.requests()).toHaveLength(1);
    await sheet.getByLabel("接口地址").fill(provider.baseUrl);
    await sheet.getByRole("button", { name: "保存" }).click();
    await expect(toast(page, "已保存到本机")).toBeVisible();
    expect(await callBridge<{ localOnly: boolean; baseUrl: string }>(served, "loadAiSettings")).toMatchObject({
      localOnly: true,
      baseUrl: provider.baseUrl,
    });
  });
});
