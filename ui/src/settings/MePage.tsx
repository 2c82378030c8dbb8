import { useState } from "react";
import { CloudOff, Database, Moon, NotebookPen, SlidersHorizontal, Sparkles, Sun, Target, Type } from "lucide-react";
import { scaleLabel } from "../app/theme";
import { openEditor, openPanel, toggleTheme, useApp } from "../app/store";
import { FontScaleSheet } from "./FontScaleSheet";
import { SettingsRow } from "./SettingsRow";

export function MePage() {
  const today = useApp((s) => s.today);
  const theme = useApp((s) => s.theme);
  const fontScale = useApp((s) => s.fontScale);
  const [scaleOpen, setScaleOpen] = useState(false);
  const totals: [number, string][] = [
    [today?.total ?? 0, "条记录"],
    [today?.recordDays ?? 0, "记录天数"],
    [today?.streak ?? 0, "连续天数"],
  ];
  return (
    <div className="page">
      <h1 className="page-title">我的</h1>
      <div className="card-soft totals">
        {totals.map(([n, label]) => (
          <div key={label}>
            <div className="totals-num num">{n}</div>
            <div className="totals-label">{label}</div>
          </div>
        ))}
      </div>
      <div className="card-soft rows">
        <SettingsRow icon={Target} title="目标" description="面向未来的那个自己 —— 目标、打卡、进度环" onClick={() => openPanel("goals")} />
        <SettingsRow icon={NotebookPen} title="回顾" description="周报 / 月报 / 年报：数据本地聚合，草稿可改，年报可打印成册" onClick={() => openPanel("review", "week")} />
      </div>
      <div className="card-soft rows">
        <SettingsRow icon={CloudOff} title="云同步" description="仅本机 / 官方云 / 私有云（WebDAV）；快照用同步密码加密后再上传" onClick={() => openPanel("sync")} />
        <SettingsRow icon={SlidersHorizontal} title="AI 设置" description="DeepSeek Key、模型、读取范围（私密记录永远不读）" onClick={() => openPanel("aiSettings")} />
        <SettingsRow
          icon={Type}
          title="字号"
          description="看不清就调大，正文与列表一起放大"
          right={<span className="muted" style={{ fontSize: 12 }}>{scaleLabel(fontScale)}</span>}
          onClick={() => setScaleOpen(true)}
        />
        <SettingsRow icon={theme === "dark" ? Sun : Moon} title={theme === "dark" ? "切换到日间" : "切换到夜间"} onClick={toggleTheme} />
      </div>
      <div className="card-soft rows">
        <SettingsRow icon={Database} title="本地数据库" description="桌面端存 SQLite 文件，手机与网页存浏览器 IndexedDB；换域名记得先导出" />
        <SettingsRow icon={Sparkles} title="关于" description="禾页 0.1.0 · P0 · A quiet place for your days" />
      </div>
      <button type="button" className="dashed-btn" onClick={() => openEditor()}>
        今天还没写？去写一句 →
      </button>
      <div className="foot-line">禾页 · v0.0.5</div>
      <FontScaleSheet open={scaleOpen} onClose={() => setScaleOpen(false)} />
    </div>
  );
}
