// Which record the Record viewer shows; any list row opens a record through this.
import { createStore } from "./createStore";

export const selectionStore = createStore<{ id: string | null }>({ id: null });

export const entrySelection = {
  open(id: string) {
    selectionStore.set({ id });
  },
  close() {
    selectionStore.set({ id: null });
  },
};
