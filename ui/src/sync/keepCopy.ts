// Keeps a cloud version as a file before the local one is pushed over it.
import * as api from "../api";

/** Downloads the version, opens it with the stored sync password and offers the database image as a file. */
export async function keepCloudCopy(versionId: string): Promise<void> {
  const { base64 } = await api.fetchSnapshotImage(versionId);
  const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  const url = URL.createObjectURL(new Blob([bytes], { type: "application/vnd.sqlite3" }));
  const link = document.createElement("a");
  link.href = url;
  link.download = `heye-life-cloud-${versionId}.sqlite`;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}
