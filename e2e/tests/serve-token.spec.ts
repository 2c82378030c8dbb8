import { expect, test } from "./fixtures";
import { core, dayKey, openDiary, PNG_1PX } from "./timeline-support";

test.describe("the serve token", () => {
  test("leaves the address once read, and the tab's cookie brings the photos", async ({ page, served, request }) => {
    const call = core(request, served);
    const diary = await call<{ id: string }>("saveDiary", { dayKey: dayKey(new Date()), patch: { content: "有照片的一天" } });
    await call("addImage", { entryId: diary.id, fileName: "p.png", base64: PNG_1PX.toString("base64") });

    await openDiary(page, served);
    expect(new URL(page.url()).searchParams.has("token")).toBe(false);
    const photo = page.locator('[data-layer="diary-editor"] .de-thumb img');
    await expect.poll(() => photo.evaluate((img: HTMLImageElement) => img.naturalWidth)).toBeGreaterThan(0);
    expect(await photo.getAttribute("src")).not.toContain("token");

    const cookies = await page.context().cookies(served.origin);
    expect(cookies).toHaveLength(1);
    expect(cookies[0]).toMatchObject({ httpOnly: true, sameSite: "Strict" });
  });
});
