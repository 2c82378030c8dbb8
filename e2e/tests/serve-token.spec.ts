import { createServer, type IncomingHttpHeaders, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { expect, test } from "./fixtures";
import { core, dayKey, openDiary, PNG_1PX } from "./timeline-support";

/** A second web server on this machine, as any other local program may run: it records what browsers send it. */
async function otherLocalServer(): Promise<{ origin: string; seen: IncomingHttpHeaders[]; close: () => Promise<void> }> {
  const seen: IncomingHttpHeaders[] = [];
  const server: Server = createServer((req, res) => {
    seen.push(req.headers);
    res.setHeader("Content-Type", "text/html; charset=utf-8");
    res.end("<!doctype html><title>other</title><p>another program</p>");
  });
  await new Promise<void>((ready) => server.listen(0, "127.0.0.1", () => ready()));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    seen,
    close: () => new Promise<void>((done) => server.close(() => done())),
  };
}

test.describe("the serve token", () => {
  test("leaves the address once read, and photos come by a grant, not a cookie", async ({ page, served, request }) => {
    const call = core(request, served);
    const diary = await call<{ id: string }>("saveDiary", { dayKey: dayKey(new Date()), patch: { content: "有照片的一天" } });
    await call("addImage", { entryId: diary.id, fileName: "p.png", base64: PNG_1PX.toString("base64") });

    await openDiary(page, served);
    expect(new URL(page.url()).searchParams.has("token")).toBe(false);
    const photo = page.locator('[data-layer="diary-editor"] .de-thumb img');
    await expect.poll(() => photo.evaluate((img: HTMLImageElement) => img.naturalWidth)).toBeGreaterThan(0);
    const token = new URL(served.url).searchParams.get("token")!;
    expect(await photo.getAttribute("src")).not.toContain(token);
    expect(await page.context().cookies(served.origin)).toHaveLength(0);
  });

  test("never reaches another server of this machine, whose pages cannot load its photos", async ({
    page,
    served,
    request,
  }) => {
    const other = await otherLocalServer();
    try {
      const call = core(request, served);
      const diary = await call<{ id: string }>("saveDiary", { dayKey: dayKey(new Date()), patch: { content: "照片" } });
      const added = await call<{ id: string }>("addImage", { entryId: diary.id, fileName: "p.png", base64: PNG_1PX.toString("base64") });
      await openDiary(page, served);
      await expect(page.locator('[data-layer="diary-editor"] .de-thumb img')).toBeVisible();

      // The same browser visits the other program's page.
      await page.goto(`${other.origin}/`);
      await expect(page.getByText("another program")).toBeVisible();
      const token = new URL(served.url).searchParams.get("token")!;
      expect(other.seen.length).toBeGreaterThan(0);
      for (const headers of other.seen) expect(JSON.stringify(headers)).not.toContain(token);

      // From there, a photo probed by its id does not load.
      const photo = await page.evaluate(
        ({ origin, id }) =>
          new Promise<string>((done) => {
            const img = new Image();
            img.onload = () => done("loaded");
            img.onerror = () => done("refused");
            img.src = `${origin}/media/${id}`;
          }),
        { origin: served.origin, id: added.id },
      );
      expect(photo).toBe("refused");
    } finally {
      await other.close();
    }
  });
});
