import { afterEach, describe, expect, it, vi } from "vitest";
import { useTransport, type Transport } from "../src/api";
import { BridgeError } from "../src/api/transport";
import { backupFileName, exportToUser, importToast, importWithBackup, sizeInKb } from "../src/settings/archive";

type Handler = (args: Record<string, unknown>) => unknown;

/** A core double on either transport: answers from handlers, records calls and uploads, emits events. */
function fakeCore(name: Transport["name"], handlers: Record<string, Handler>) {
  const calls: string[] = [];
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const transport: Transport = {
    name,
    async invoke(command, args) {
      calls.push(command);
      const h = handlers[command];
      if (!h) throw new BridgeError(command, { message: `unknown command: ${command}` });
      return h(args);
    },
    on(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => listeners.get(event)!.delete(handler);
    },
    ...(name === "serve"
      ? {
          mediaUrl: (path: string) => `http://127.0.0.1:1${path}`,
          upload: async (path: string) => {
            calls.push(`upload ${path}`);
            return handlers.upload({});
          },
        }
      : {}),
  };
  useTransport(transport);
  const emit = (event: string, payload: unknown) => listeners.get(event)?.forEach((h) => h(payload));
  return { calls, emit, listeners };
}

const exported = { fileName: "heye-life-2026-12-15.zip", summary: "3 条记录 / 1 张图", entries: 3, images: 1 };
const imported = { mode: "json", entries: 3, attachments: 1, warnings: [] };

afterEach(() => {
  useTransport(null);
  vi.restoreAllMocks();
});

describe("the import sheet's figures and texts", () => {
  it.each([
    [0, 1],
    [300, 1],
    [1024, 1],
    [1536, 2],
    [10 * 1024 * 1024, 10240],
  ])("%i bytes are announced as %i KB", (bytes, kb) => {
    expect(sizeInKb(bytes)).toBe(kb);
  });

  it("names the backup after the export and words the result by its mode", () => {
    expect(backupFileName("heye-life-2026-12-15.zip")).toBe("heye-life-2026-12-15-导入前备份.zip");
    expect(importToast({ mode: "sqlite", entries: 12, attachments: 3, warnings: [] })).toBe("导入完成（整库还原）：12 条 / 3 张图");
    expect(importToast({ mode: "json", entries: 0, attachments: 0, warnings: ["x"] })).toBe("导入完成（JSON 重建）：0 条 / 0 张图");
  });
});

describe("export to the user", () => {
  it("downloads from the address a browser is given, and hears only its own progress", async () => {
    const clicked: string[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push(`${this.download} ${this.href}`);
    });
    let core: ReturnType<typeof fakeCore>;
    core = fakeCore("serve", {
      exportArchive: (args) => {
        core.emit("progress", { requestId: "someone-else", done: 9, total: 9 });
        core.emit("progress", { requestId: args.requestId, done: 1, total: 2 });
        return { ...exported, download: "/archive/abc" };
      },
    });
    const heard: [number, number][] = [];
    expect(await exportToUser(undefined, (d, t) => heard.push([d, t]))).toMatchObject(exported);
    expect(heard).toEqual([[1, 2]]);
    expect(clicked).toEqual(["heye-life-2026-12-15.zip http://127.0.0.1:1/archive/abc"]);
    expect(core.listeners.get("progress")?.size).toBe(0);
  });

  it("offers nothing when the Host saved the file itself or the user declined its dialog", async () => {
    const click = vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(() => {});
    fakeCore("desktop", { exportArchive: () => exported });
    expect(await exportToUser()).toMatchObject(exported);
    fakeCore("desktop", { exportArchive: () => ({ fileName: exported.fileName, cancelled: true }) });
    expect(await exportToUser()).toBeNull();
    expect(click).not.toHaveBeenCalled();
  });
});

describe("import with a backup first", () => {
  const backupFirst = {
    exportFileName: () => "heye-life-2026-12-15.zip",
    importArchive: (args: Record<string, unknown>) => (args.fileId === "a1" ? imported : Promise.reject(new Error("wrong id"))),
    upload: () => imported,
  };

  it.each([
    ["desktop", { name: "x.zip", size: 1, fileId: "a1" }, ["exportFileName", "exportArchive", "importArchive"]],
    ["serve", { name: "x.zip", size: 1, file: new Blob(["PK"]) }, ["exportFileName", "exportArchive", "upload /archive/import"]],
  ] as const)("on the %s, the backup is written under its name before the import", async (name, choice, order) => {
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(() => {});
    let backupName: unknown;
    const core = fakeCore(name, {
      ...backupFirst,
      exportArchive: (args) => {
        backupName = args.fileName;
        return { ...exported, fileName: args.fileName, download: name === "serve" ? "/archive/b" : undefined };
      },
    });
    expect(await importWithBackup(choice)).toEqual(imported);
    expect(backupName).toBe("heye-life-2026-12-15-导入前备份.zip");
    expect(core.calls).toEqual(order);
  });

  it.each([
    ["the backup fails", () => Promise.reject(new BridgeError("exportArchive", { message: "磁盘满了" })), "磁盘满了"],
    ["the backup's dialog is declined", () => ({ fileName: "b.zip", cancelled: true }), "没有保存导入前的备份，所以没有导入"],
  ])("when %s nothing is imported", async (_label, exportArchive, message) => {
    const core = fakeCore("desktop", { ...backupFirst, exportArchive });
    await expect(importWithBackup({ name: "x.zip", size: 1, fileId: "a1" })).rejects.toThrow(message);
    expect(core.calls).not.toContain("importArchive");
  });
});
