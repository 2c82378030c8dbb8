import { Avatar } from "./Avatar";
import { openCapture, setRoute, useApp } from "./store";
import { TABS } from "./tabs";
import { APP_VERSION } from "./version";

/** Side navigation for windows from 768 px wide. */
export function Rail() {
  const route = useApp((s) => s.route);
  return (
    <nav className="rail" aria-label="导航">
      <div className="rail-avatar">
        <Avatar size="sm" />
      </div>
      {TABS.map(({ key, label, icon: Icon }) =>
        key === "capture" ? (
          <button key={key} type="button" className="rail-capture" title="记录（n）" aria-label="记录" onClick={() => openCapture("moment")}>
            <Icon size={20} strokeWidth={2.2} />
          </button>
        ) : (
          <button
            key={key}
            type="button"
            className="rail-tab"
            aria-current={route === key ? "page" : undefined}
            onClick={() => setRoute(key)}
          >
            <Icon size={20} strokeWidth={route === key ? 2 : 1.6} />
            <span>{label}</span>
          </button>
        ),
      )}
      <div className="rail-version">v{APP_VERSION}</div>
    </nav>
  );
}
