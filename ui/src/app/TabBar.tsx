import { openCapture, setRoute, useApp } from "./store";
import { TABS } from "./tabs";

/** Bottom navigation below 768 px. */
export function TabBar() {
  const route = useApp((s) => s.route);
  return (
    <nav className="tabbar" aria-label="导航">
      {TABS.map(({ key, label, icon: Icon }) =>
        key === "capture" ? (
          <button key={key} type="button" className="tabbar-capture" onClick={() => openCapture("moment")}>
            <span className="tabbar-capture-ring">
              <Icon size={22} strokeWidth={2.2} />
            </span>
            <span>{label}</span>
          </button>
        ) : (
          <button
            key={key}
            type="button"
            className="tabbar-tab"
            aria-current={route === key ? "page" : undefined}
            onClick={() => setRoute(key)}
          >
            <Icon size={21} strokeWidth={route === key ? 2.2 : 1.6} />
            <span>{label}</span>
          </button>
        ),
      )}
    </nav>
  );
}
