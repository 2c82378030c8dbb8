// Handing a file to the user as a download, without a question inside the application: the browser saves
// it under the suggested name (in its download folder, or where it asks); the desktop Host shows its save
// dialog for it. Used by the export, the backup before an import and the cloud copy of a sync conflict.

/** How long the temporary address that carries the bytes stays valid after the download starts. */
export const RELEASE_MS = 1500;

/**
 * Offers bytes held by the page as the file `fileName`. The bytes are carried by a temporary object
 * address, released RELEASE_MS after the download was started. Returns at once.
 */
export function offerDownload(fileName: string, bytes: Blob | BlobPart): void {
  const blob = bytes instanceof Blob ? bytes : new Blob([bytes], { type: "application/octet-stream" });
  const address = URL.createObjectURL(blob);
  clickDownload(address, fileName);
  setTimeout(() => URL.revokeObjectURL(address), RELEASE_MS);
}

/**
 * Offers a file the server holds at `address` (same origin) as `fileName`: the browser fetches and saves
 * it itself, so a large archive never passes through the page's memory. Returns at once.
 */
export function offerDownloadFrom(address: string, fileName: string): void {
  clickDownload(address, fileName);
}

function clickDownload(href: string, fileName: string) {
  const a = document.createElement("a");
  a.href = href;
  a.download = fileName;
  a.rel = "noopener";
  a.style.display = "none";
  document.body.appendChild(a);
  a.click();
  a.remove();
}
