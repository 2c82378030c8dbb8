import { useStore } from "./createStore";
import { toastStore } from "./toast";

export function Toasts() {
  const items = useStore(toastStore, (s) => s.items);
  return (
    <div className="toasts" aria-live="polite">
      {items.map((t) => (
        <div key={t.id} className={`toast toast-${t.tone} animate-slide-up`} role="status">
          {t.text}
        </div>
      ))}
    </div>
  );
}
