import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { APP_VERSION } from "../src/app/version";

const read = (path: string) => readFileSync(new URL(path, import.meta.url), "utf8");

describe("version", () => {
  it("is the project version of the build, and the interface package agrees", () => {
    const project = /project\(heye VERSION ([0-9.]+)/.exec(read("../../CMakeLists.txt"))![1];
    expect(APP_VERSION).toBe(project);
    expect(JSON.parse(read("../package.json")).version).toBe(project);
  });
});
