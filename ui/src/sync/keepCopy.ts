// Keeps a cloud version as a file before the local one is pushed over it.
import * as api from "../api";
import { offerDownload } from "../app/download";

/** Downloads the version, opens it with the stored sync password and offers the database image as a file. */
export async function keepCloudCopy(versionId: string): Promise<void> {
  const { base64 } = await api.fetchSnapshotImage(versionId);
  const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  offerDownload(`heye-life-cloud-${versionId}.sqlite`, new Blob([bytes], { type: "application/vnd.sqlite3" }));
}
