import { useEffect, useState } from "react";
import { Check, HardDrive, Server, Wifi, type LucideIcon } from "lucide-react";
import * as api from "../api";
import { Button } from "../app/Button";
import { Input } from "../app/TextField";
import { toast } from "../app/toast";
import type { SyncScreen } from "./screen";
import { failureText } from "./text";

const CHANNELS: { id: string; icon: LucideIcon; label: string; description: string }[] = [
  { id: "local", icon: HardDrive, label: "仅本机", description: "不上传任何东西，靠导出 zip 备份" },
  { id: "official", icon: Server, label: "官方云", description: "自己的服务器（server/sync-server）或同协议后端" },
  { id: "webdav", icon: Wifi, label: "私有云", description: "坚果云 / Alist / Nextcloud 等 WebDAV" },
];

/** The channel choice and the account of the chosen one (official login or the WebDAV folder). */
export function ChannelSection({ screen, davPassStored }: { screen: SyncScreen; davPassStored: boolean }) {
  const { config, busy, run, reload, listVersions, setVersions } = screen;
  const [serverUrl, setServerUrl] = useState("");
  const [email, setEmail] = useState("");
  const [loginPassword, setLoginPassword] = useState("");
  const [davUrl, setDavUrl] = useState("");
  const [davUser, setDavUser] = useState("");
  const [davPass, setDavPass] = useState("");
  const [remoteDir, setRemoteDir] = useState("heye-life");

  // Every reload fills the inputs from what is stored.
  useEffect(() => {
    if (!config) return;
    setServerUrl(config.serverUrl);
    setEmail(config.email);
    setDavUrl(config.davUrl);
    setDavUser(config.davUser);
    setRemoteDir(config.remoteDir);
    setDavPass("");
  }, [config]);

  const channel = config?.channel ?? "local";

  async function chooseChannel(id: string) {
    try {
      await api.saveSyncConfig({ channel: id });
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
        if (result.ok) await listVersions().catch(() => undefined);
      } catch (e) {
        toast(failureText(e, e instanceof Error ? e.message : "连接失败"), "warn");
      }
    });
  }

  return (
    <>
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
    </>
  );
}
