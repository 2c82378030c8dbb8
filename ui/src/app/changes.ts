// Records edited in an editor, told to the lists that show them. A list reloads by itself when the number of
// records changes; an edit keeps the number, so an editor tells its saved row here when it closes and every
// list that holds that row swaps it in.
import type { Entry } from "../api";

type Handler = (entry: Entry) => void;
const handlers = new Set<Handler>();

export function entryChanged(entry: Entry) {
  for (const h of [...handlers]) h(entry);
}

export function onEntryChanged(handler: Handler): () => void {
  handlers.add(handler);
  return () => {
    handlers.delete(handler);
  };
}

/** The list with the changed row swapped in (the same list when it does not hold the row). */
export function withChanged(list: Entry[], entry: Entry): Entry[] {
  return list.some((e) => e.id === entry.id) ? list.map((e) => (e.id === entry.id ? entry : e)) : list;
}
