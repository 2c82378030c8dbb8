import { describe, expect, it } from "vitest";
import { BridgeError } from "../src/api";
import { failureText, sizeText, versionIdText } from "../src/sync/text";

describe("sync screen texts", () => {
  it("sizes in KB, rounded, at least 1, and unknown for 0", () => {
    expect([0, 1, 511, 1536, 10 * 1024].map(sizeText)).toEqual(["大小未知", "1 KB", "1 KB", "2 KB", "10 KB"]);
  });

  it("a sync failure shows its friendly text; others the fallback, with a reason written for people", () => {
    const network = new BridgeError("pushSnapshot", { message: "Failed to connect", kind: "network", friendly: "连不上云端，检查网络与地址" });
    expect(failureText(network, "上传失败")).toBe("连不上云端，检查网络与地址");
    const wrong = new BridgeError("pullSnapshot", { message: "同步密码不对，或快照已损坏" });
    expect(failureText(wrong, "恢复失败")).toBe("恢复失败：同步密码不对，或快照已损坏");
    expect(failureText(new BridgeError("pullSnapshot", { message: "database disk image is malformed" }), "恢复失败")).toBe("恢复失败");
    expect(failureText(new Error("密码不对"), "密码不对")).toBe("密码不对");
    expect(failureText("nonsense", "处理失败")).toBe("处理失败");
  });

  it("a version without details shows the time its id names", () => {
    expect(["20250105-090307", "20261231-235959", "20270101-000000", "not-an-id", ""].map(versionIdText)).toEqual(["2025/1/5 09:03:07", "2026/12/31 23:59:59", "2027/1/1 00:00:00", "not-an-id", ""]);
  });
});
