// Keeps a cloud version as a file before the local one is pushed over it: an export archive, so the import
// on the Me page takes it back as it takes any backup.
import * as api from "../api";
import { offerDownloadFrom } from "../app/download";

/** Writes the version as an archive; the desktop has saved it where the user chose, a browser downloads it. Null when the user declined the save dialog. */
export async function keepCloudCopy(versionId: string): Promise<api.CloudCopyResult | null> {
  const result = await api.exportCloudVersion(versionId);
  if (result.cancelled) return null;
  if (result.download) offerDownloadFrom(api.addressOf(result.download), result.fileName);
  return result;
}
