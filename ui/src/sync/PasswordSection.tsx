import { useState } from "react";
import { KeyRound } from "lucide-react";
import * as api from "../api";
import { Button } from "../app/Button";
import { Input } from "../app/TextField";
import { toast } from "../app/toast";
import type { SyncScreen } from "./screen";
import { failureText } from "./text";

/** The sync password: set or not, and the form that sets or changes it. */
export function PasswordSection({ screen }: { screen: SyncScreen }) {
  const { passwordSet, setPasswordSet, editingPassword, setEditingPassword } = screen;
  const [syncPassword, setSyncPassword] = useState("");
  const [syncPassword2, setSyncPassword2] = useState("");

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

  return (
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
  );
}
