import { useCallback, useEffect, useRef, useState } from "react";
import { ArrowLeft, Check, CloudUpload, HardDrive, KeyRound, RefreshCw, Server, Wifi, type LucideIcon } from "lucide-react";
import * as api from "../api";
import type { SyncConfig, SyncStatus, VersionInfo } from "../api/sync";
import { Button } from "../app/Button";
import { registerOverlay } from "../app/overlay";
import { closePanel, refresh } from "../app/store";
import { Input } from "../app/TextField";
import { toast } from "../app/toast";
import { ConflictList } from "./ConflictList";
import { ConflictSheet } from "./ConflictSheet";
import { SyncStatusLine } from "./SyncStatusLine";
import { dateTimeText, failureText, sizeText, useProgress } from "./text";
import "./sync.css";
import { useFocusTrap } from "../app/focusTrap";

type Busy = "none" | "login" | "register" | "test" | "versions" | "push" | "pull" | "attachments";

const CHANNELS: { id: string; icon: LucideIcon; label: string; description: string }[] = [
  { id: "local", icon: HardDrive, label: "仅本机", description: "不上传任何东西，靠导出 zip 备份" },
  { id: "official", icon: Server, label: "官方云", description: "自己的服务器（server/sync-server）或同协议后端" },
  { id: "webdav", icon: Wifi, label: "私有云", description: "坚果云 / Alist / Nextcloud 等 WebDAV" },
];

/** The sync screen: channel, account, sync password, push, the cloud versions and the conflict sheet. */
export function SyncPanel() {
  const trapFocus = useFocusTrap<HTMLElement>();
  const [config, setConfig] = useState<SyncConfig | null>(null);
  const [status, setStatus] = useState<SyncStatus | null>(null);
  const [versions, setVersions] = useState<VersionInfo[]>([]);
  const [passwordSet, setPasswordSet] = useState(false);
  const [editingPassword, setEditingPassword] = useState(false);
  const [busy, setBusy] = useState<Busy>("none");
  const [restoring, setRestoring] = useState(false);
  const [conflictOpen, setConflictOpen] = useState(false);
  const [serverUrl, setServerUrl] = useState("");
  const [email, setEmail] = useState("");
  const [loginPassword, setLoginPassword] = useState("");
  const [davUrl, setDavUrl] = useState("");
  const [davUser, setDavUser] = useState("");
  const [davPass, setDavPass] = useState("");
  const [davPassStored, setDavPassStored] = useState(false);
  const [remoteDir, setRemoteDir] = useState("heye-life");
  const [syncPassword, setSyncPassword] = useState("");
  const [syncPassword2, setSyncPassword2] = useState("");
  const progress = useProgress();
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );
  useEffect(() => registerOverlay("sync", () => closePanel(), 100), []);

  const listVersions = useCallback(async (): Promise<VersionInfo[]> => {
    const list = await api.listCloudVersions();
    if (alive.current) setVersions(list);
    return list;
  }, []);

  const reload = useCallback(async () => {
    try {
      const [c, s, set, pass] = await Promise.all([api.loadSyncConfig(), api.syncStatus(), api.syncPasswordSet(), api.davPasswordSet()]);
      if (!alive.current) return;
      setConfig(c);
      setStatus(s);
      setPasswordSet(set);
      setEditingPassword(false);
      setServerUrl(c.serverUrl);
      setEmail(c.email);
      setDavUrl(c.davUrl);
      setDavUser(c.davUser);
      setRemoteDir(c.remoteDir);
      setDavPass("");
      setDavPassStored(pass);
      if (c.channel !== "local" && (c.hasToken || (c.davUrl && c.davUser))) {
        // A failure here leaves the list empty without a word; "刷新版本" says why.
        await listVersions().catch(() => alive.current && setVersions([]));
      }
    } catch (e) {
      console.error("[sync] 同步设置读取失败", e);
    }
  }, [listVersions]);

  useEffect(() => {
    void reload();
  }, [reload]);

  async function run(kind: Busy, body: () => Promise<void>) {
    setBusy(kind);
    try {
      await body();
    } finally {
      if (alive.current) setBusy((b) => (b === kind ? "none" : b));
    }
  }

  const channel = config?.channel ?? "local";

  async function chooseChannel(id: string) {
    try {
      setConfig(await api.saveSyncConfig({ channel: id }));
      await reload();
    } catch (e) {
      toast(failureText(e, "保存失败"), "warn");
    }
  }

  function auth(action: "login" | "register") {
    const address = serverUrl.trim();
    if (!address) return toast("先填服务器地址", "warn");
    if (!email.trim() || !loginPassword.trim()) return toast("邮箱和密码要填", "warn");
    return run(action, async () => {
      try {
        await api.cloudAuth(address, action, email.trim(), loginPassword);
        setLoginPassword("");
        toast(action === "login" ? "登录成功" : "注册并登录成功");
        await reload();
      } catch (e) {
        toast(failureText(e, e instanceof Error ? e.message : "登录失败"), "warn");
      }
    });
  }

  async function logout() {
    try {
      await api.saveSyncConfig({ token: "", email: "" });
      setVersions([]);
      toast("已退出登录");
      await reload();
    } catch (e) {
      toast(failureText(e, "退出失败"), "warn");
    }
  }

  function testConnection() {
    return run("test", async () => {
      try {
        await api.saveSyncConfig({
          channel: config?.channel ?? "official",
          serverUrl: serverUrl.trim(),
          davUrl: davUrl.trim(),
          davUser: davUser.trim(),
          remoteDir: remoteDir.trim(),
          // A blank field over a stored password keeps it.
          ...(davPass || !davPassStored ? { davPass } : {}),
        });
        const result = await api.testChannel();
        toast(result.message, result.ok ? "ok" : "warn");
        if (result.ok) await listVersions().catch(() => alive.current && setVersions([]));
      } catch (e) {
        toast(failureText(e, e instanceof Error ? e.message : "连接失败"), "warn");
      }
    });
  }

  function refreshVersions() {
    return run("versions", async () => {
      try {
        await listVersions();
      } catch (e) {
        setVersions([]);
        toast(failureText(e, "拿不到版本列表"), "warn");
      }
    });
  }

  async function savePassword() {
    if (syncPassword.length < 6 || !syncPassword.trim()) return toast("同步密码至少 6 位", "warn");
    if (syncPassword !== syncPassword2) return toast("两次输入不一致", "warn");
    try {
      await api.saveSyncPassword(syncPassword);
      setPasswordSet(true);
      setEditingPassword(false);
      setSyncPassword("");
      setSyncPassword2("");
      toast("同步密码已保存在本机");
    } catch (e) {
      toast(failureText(e, e instanceof Error ? e.message : "保存失败"), "warn");
    }
  }

  function push() {
    return run("push", async () => {
      try {
        const r = await progress.track((id) => api.pushSnapshot(undefined, id));
        toast(`已上传 ${r.versionId}（${Math.round(r.bytes / 1024)}KB，附件 ${r.attachmentsUploaded} 个）`);
        await reload();
      } catch (e) {
        toast(failureText(e, "上传失败"), "warn");
      }
    });
  }

  async function restore(id: string) {
    setRestoring(true);
    await run("pull", async () => {
      try {
        const r = await progress.track((rid) => api.pullSnapshot(id, rid));
        await refresh();
        toast(`已恢复到 ${id}（${r.entries} 条记录，${r.verified ? "校验通过" : "校验不一致"}）`);
        await reload();
        const d = await api.downloadMissingAttachments();
        if (d.downloaded > 0) toast(`补回了 ${d.downloaded} 张图片`);
      } catch (e) {
        toast(failureText(e, "恢复失败"), "warn");
      }
    });
    if (alive.current) setRestoring(false);
  }

  function syncAttachments() {
    if (busy === "attachments") return;
    return run("attachments", async () => {
      try {
        const up = await api.uploadPendingAttachments();
        const down = await api.downloadMissingAttachments();
        await reload();
        toast(`附件：上传 ${up.uploaded} / 下载 ${down.downloaded}`);
      } catch (e) {
        toast(failureText(e, "附件同步失败"), "warn");
      }
    });
  }

  const newest = versions[0];
  const conflict = Boolean(newest && status?.localChanges && newest.id !== config?.lastVersionId);
  const showActions = channel !== "local" && passwordSet && !editingPassword;

  return (
    <section ref={trapFocus} className="layer animate-fade-in safe-t sp" data-layer="sync" aria-label="云同步">
      <header className="sp-head">
        <button type="button" className="sp-back" onClick={() => closePanel()}>
          <ArrowLeft size={16} />
          返回
        </button>
        <h2 className="sp-title">云同步</h2>
        <span />
      </header>
      <div className="layer-body scroll-area">
        <div className="sp-body">
          <SyncStatusLine place="screen" />
          <ConflictList />
          <div className="sp-card sp-status" data-testid="sync-status">
            <div className="sp-row">
              <span className="muted">上次同步</span>
              <span>{config?.lastSyncAt ? dateTimeText(config.lastSyncAt) : "从未同步"}</span>
            </div>
            <div className="sp-row">
              <span className="muted">本地</span>
              <span className="tabular">
                {status ? `${status.entries} 条 · 变更计数 ${status.changeCounter}` : ""}
                {status && status.attachmentsPending !== 0 ? ` · 待传图 ${status.attachmentsPending}` : ""}
              </span>
            </div>
            <p className="sp-note">上传的是整库快照，用同步密码在你手机上加密好再传。服务端只有密文，没有密码打不开。</p>
          </div>

          <h3 className="sp-section">同步通道</h3>
          <div className="sp-options" role="radiogroup" aria-label="同步通道">
            {CHANNELS.map((c) => {
              const on = channel === c.id;
              const Icon = c.icon;
              return (
                <button key={c.id} type="button" role="radio" aria-checked={on} className={`sp-option${on ? " is-on" : ""}`} onClick={() => void chooseChannel(c.id)}>
                  <Icon size={18} className="sp-option-icon" />
                  <span className="sp-option-text">
                    <span className="sp-option-label">{c.label}</span>
                    <span className="sp-option-desc muted">{c.description}</span>
                  </span>
                  {on && <Check size={16} className="sp-option-tick" />}
                </button>
              );
            })}
          </div>

          {channel === "official" && (
            <>
              <h3 className="sp-section">
                官方云账号
                <span className={config?.hasToken ? "sp-aside sp-wood" : "sp-aside muted"}>{config?.hasToken ? `已登录 ${config.email}` : "未登录"}</span>
              </h3>
              <div className="sp-card sp-form">
                <Input className="field" value={serverUrl} onValueChange={setServerUrl} placeholder="服务器地址，如 https://sync.example.org" inputMode="url" autoComplete="url" aria-label="服务器地址" />
                {config?.hasToken ? (
                  <div className="sp-buttons">
                    <Button variant="soft" loading={busy === "test"} onClick={() => void testConnection()}>
                      测试连接
                    </Button>
                    <Button variant="ghost" onClick={() => void logout()}>
                      退出
                    </Button>
                  </div>
                ) : (
                  <>
                    <Input className="field" value={email} onValueChange={setEmail} placeholder="邮箱" type="email" inputMode="email" autoComplete="email" aria-label="邮箱" />
                    <Input className="field" value={loginPassword} onValueChange={setLoginPassword} placeholder="密码（≥6 位）" type="password" autoComplete="current-password" aria-label="密码" />
                    <div className="sp-buttons">
                      <Button loading={busy === "login"} onClick={() => void auth("login")}>
                        登录
                      </Button>
                      <Button variant="soft" loading={busy === "register"} onClick={() => void auth("register")}>
                        注册
                      </Button>
                    </div>
                  </>
                )}
              </div>
            </>
          )}

          {channel === "webdav" && (
            <>
              <h3 className="sp-section">私有云（WebDAV）</h3>
              <div className="sp-card sp-form">
                <Input className="field" value={davUrl} onValueChange={setDavUrl} placeholder="https://cloud.example.org/remote.php/dav/files/me" inputMode="url" aria-label="WebDAV 地址" />
                <div className="sp-pair">
                  <Input className="field" value={davUser} onValueChange={setDavUser} placeholder="账号" autoComplete="username" aria-label="账号" />
                  <Input className="field" value={davPass} onValueChange={setDavPass} placeholder={davPassStored ? "应用密码（已保存）" : "应用密码"} type="password" autoComplete="current-password" aria-label="应用密码" />
                </div>
                <Input className="field" value={remoteDir} onValueChange={setRemoteDir} placeholder="远端目录（默认 heye-life）" aria-label="远端目录" />
                <div className="sp-buttons">
                  <Button variant="soft" loading={busy === "test"} onClick={() => void testConnection()}>
                    测试连接
                  </Button>
                </div>
                <p className="sp-note">浏览器直连 WebDAV 需要服务端允许 CORS；连不上时用官方云或桌面端。</p>
              </div>
            </>
          )}

          {channel !== "local" && (
            <>
              <h3 className="sp-section">
                同步密码
                <span className={passwordSet ? "sp-aside sp-wood" : "sp-aside muted"}>{passwordSet ? "已设置" : "未设置"}</span>
              </h3>
              <div className="sp-card sp-form">
                {passwordSet && !editingPassword ? (
                  <div className="sp-row">
                    <span className="sp-key">
                      <KeyRound size={14} /> 只存本机，不上传
                    </span>
                    <button type="button" className="sp-link" onClick={() => setEditingPassword(true)}>
                      修改
                    </button>
                  </div>
                ) : (
                  <>
                    <Input className="field" value={syncPassword} onValueChange={setSyncPassword} placeholder="同步密码（≥6 位，别忘了）" type="password" autoComplete="new-password" aria-label="同步密码" />
                    <Input className="field" value={syncPassword2} onValueChange={setSyncPassword2} placeholder="再输一次" type="password" autoComplete="new-password" aria-label="再输一次" />
                    <div className="sp-buttons">
                      <Button onClick={() => void savePassword()}>保存密码</Button>
                    </div>
                    <p className="sp-note">这个密码只用来加密快照，服务端不知道它。忘了就只能用「导出 zip」里的旧文件。</p>
                  </>
                )}
              </div>
            </>
          )}

          {showActions && (
            <>
              <div className="sp-buttons sp-main">
                <Button loading={busy === "push"} onClick={() => void push()}>
                  <CloudUpload size={16} />
                  上传快照
                </Button>
                <Button variant="soft" loading={busy === "versions"} onClick={() => void refreshVersions()}>
                  <RefreshCw size={15} />
                  刷新版本
                </Button>
              </div>
              {progress.text && (busy === "push" || busy === "pull") && (
                <div className="sp-progress muted">
                  <span role="status">{progress.text}</span>
                  <button type="button" className="sp-link" onClick={progress.cancel}>
                    取消
                  </button>
                </div>
              )}
              <h3 className="sp-section">
                云端版本
                <button type="button" className="sp-link sp-aside" onClick={() => void syncAttachments()} aria-busy={busy === "attachments" || undefined}>
                  {busy === "attachments" ? "同步图片中…" : "同步图片附件"}
                </button>
              </h3>
              <div className="sp-card sp-versions" data-testid="sync-versions">
                {versions.length === 0 ? (
                  <p className="sp-empty muted">还没有版本。点上面「上传快照」创建第一个。</p>
                ) : (
                  versions.slice(0, 8).map((v) => (
                    <div key={v.id} className="sp-version">
                      <div className="sp-version-text">
                        <div className="sp-version-id tabular">{v.id}</div>
                        <div className="sp-version-meta muted tabular">
                          {sizeText(v.size)}
                          {v.createdAt !== 0 ? ` · ${dateTimeText(v.createdAt)}` : ""}
                        </div>
                      </div>
                      <Button variant="soft" size="sm" disabled={restoring} onClick={() => void restore(v.id)}>
                        恢复
                      </Button>
                    </div>
                  ))
                )}
              </div>
              {conflict && newest && (
                <button type="button" className="sp-banner" onClick={() => setConflictOpen(true)}>
                  云端最新是 {newest.id}，本地也有未上传的改动 —— 点这里决定怎么办
                </button>
              )}
            </>
          )}

          {channel === "local" && <p className="sp-note sp-local">当前只存本机。「我的 → 导出全部数据」可以随时打包带走；要跨设备就选上面任一云端。</p>}
        </div>
      </div>
      <ConflictSheet
        open={conflictOpen}
        newest={newest}
        localChanges={Boolean(status?.localChanges)}
        onClose={() => setConflictOpen(false)}
        onDone={async () => {
          setConflictOpen(false);
          await reload();
        }}
      />
    </section>
  );
}
