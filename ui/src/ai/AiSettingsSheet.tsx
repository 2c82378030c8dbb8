import { useEffect, useRef, useState } from "react";
import { Lock } from "lucide-react";
import { Button } from "../app/Button";
import { Sheet } from "../app/Sheet";
import { closePanel } from "../app/store";
import { Input } from "../app/TextField";
import { toast } from "../app/toast";
import * as ai from "../api";

type Choice = { id: string; label: string; description: string };

interface Form {
  key: string;
  /** The stored key is to be removed on the next save (the field never shows it, so emptying it cannot). */
  removeKey: boolean;
  hasKey: boolean;
  baseUrl: string;
  defaultBaseUrl: string;
  model: string;
  reasonerModel: string;
  scope: string;
  localOnly: boolean;
}

const EMPTY: Form = {
  key: "",
  removeKey: false,
  hasKey: false,
  baseUrl: "",
  defaultBaseUrl: "",
  model: "",
  reasonerModel: "",
  scope: "nonprivate",
  localOnly: false,
};

// Sealing without a Device key fails with this text; the sheet then just stays open with the input.
const NO_DEVICE_KEY = "设备密钥生成失败";

function optional(text: string): string | null {
  const t = text.trim();
  return t === "" ? null : t;
}

/** The key part of an update: a typed key, the removal of the stored one, or nothing (keep it). */
function keyUpdate(form: Form): Pick<ai.AiSettingsUpdate, "apiKey"> {
  const key = form.key.trim();
  if (key) return { apiKey: key };
  return form.removeKey ? { apiKey: "" } : {};
}

function reportFailure(e: unknown, what: string) {
  const message = e instanceof Error ? e.message : String(e);
  console.error(`[app] ${what}`, e);
  if (message !== NO_DEVICE_KEY) toast(message || `${what}，请重试`, "warn");
}

function ChoiceCard({ choice, selected, onPick }: { choice: Choice; selected: boolean; onPick: () => void }) {
  return (
    <button type="button" className="ai-choice" role="radio" aria-checked={selected} onClick={onPick}>
      <span className="ai-choice-mark" aria-hidden="true" />
      <span className="ai-choice-text">
        <span className="ai-choice-label">{choice.label}</span>
        <span className="ai-choice-desc">{choice.description}</span>
      </span>
    </button>
  );
}

/** "AI 设置": the provider key, address, models and read scope, the connection test and clearing the chat. */
export function AiSettingsSheet({ open, onClose = closePanel }: { open: boolean; onClose?: () => void }) {
  const [form, setForm] = useState<Form>(EMPTY);
  const [models, setModels] = useState<Choice[]>([]);
  const [scopes, setScopes] = useState<Choice[]>([]);
  const [custom, setCustom] = useState(false);
  const [saving, setSaving] = useState(false);
  const [testing, setTesting] = useState(false);
  const [confirmClear, setConfirmClear] = useState(false);
  const openCount = useRef(0);

  useEffect(() => {
    if (!open) return;
    const visit = ++openCount.current;
    setForm(EMPTY);
    setCustom(false);
    setConfirmClear(false);
    Promise.all([ai.loadAiSettings(), ai.listAiModels(), ai.listReadScopes()]).then(
      ([settings, modelTable, scopeTable]) => {
        if (visit !== openCount.current) return;
        setModels(modelTable);
        setScopes(scopeTable.map((s) => ({ id: s.mode, label: s.label, description: s.description })));
        setForm({
          key: "",
          removeKey: false,
          hasKey: settings.hasKey,
          baseUrl: settings.baseUrl,
          defaultBaseUrl: settings.defaultBaseUrl ?? "",
          model: settings.model,
          reasonerModel: settings.reasonerModel,
          scope: scopeTable.some((s) => s.mode === settings.scope?.mode) ? settings.scope.mode : "nonprivate",
          localOnly: settings.localOnly === true,
        });
      },
      (e) => reportFailure(e, "AI 设置读取失败"),
    );
  }, [open]);

  const edit = (patch: Partial<Form>) => setForm((f) => ({ ...f, ...patch }));
  const knownModel = models.some((m) => m.id === form.model);

  async function save() {
    setSaving(true);
    try {
      await ai.saveAiSettings({
        ...keyUpdate(form),
        baseUrl: optional(form.baseUrl),
        model: optional(form.model),
        reasonerModel: optional(form.reasonerModel),
        scope: { mode: form.scope },
        localOnly: form.localOnly,
      });
      toast("已保存到本机");
      onClose();
    } catch (e) {
      reportFailure(e, "AI 设置保存失败");
    } finally {
      setSaving(false);
    }
  }

  async function test() {
    setTesting(true);
    try {
      // What is on screen is what is tried, saved or not; nothing is stored by a test.
      const result = await ai.testConnection({
        baseUrl: optional(form.baseUrl) ?? form.defaultBaseUrl,
        model: optional(form.model),
        apiKey: form.removeKey ? "" : form.key.trim(),
        localOnly: form.localOnly,
      });
      toast(result.message, result.ok ? "ok" : "warn");
    } catch (e) {
      reportFailure(e, "连接测试失败");
    } finally {
      setTesting(false);
    }
  }

  async function clearChat() {
    setConfirmClear(false);
    try {
      await ai.clearMessages(await ai.currentConversation());
      toast("对话已清空");
      onClose();
    } catch (e) {
      reportFailure(e, "清空失败");
    }
  }

  const keyPlaceholder = form.hasKey && !form.removeKey ? "已保存（不显示）· 留空则不变" : "sk-…";

  return (
    <Sheet
      open={open}
      onClose={onClose}
      title="AI 设置"
      footer={
        <div className="ai-sheet-foot">
          <Button variant="soft" loading={testing} onClick={() => void test()}>
            测试连接
          </Button>
          <Button loading={saving} onClick={() => void save()}>
            保存
          </Button>
        </div>
      }
    >
      <div className="ai-settings">
        <div className="ai-field">
          <div className="ai-label-row">
            <label className="ai-label" htmlFor="ai-key">
              DeepSeek API Key
            </label>
            {form.hasKey && (
              <button type="button" className="ai-link" onClick={() => edit({ removeKey: !form.removeKey, key: "" })}>
                {form.removeKey ? "保留已存的 Key" : "移除已存的 Key"}
              </button>
            )}
          </div>
          <Input
            id="ai-key"
            type="password"
            className="ai-mono"
            autoComplete="off"
            spellCheck={false}
            value={form.key}
            onValueChange={(key) => edit({ key })}
            placeholder={keyPlaceholder}
          />
          {form.removeKey && <p className="ai-small ai-warn">保存后会移除本机存的 Key</p>}
          <p className="ai-small muted ai-note">
            <Lock size={12} aria-hidden="true" />
            只存本机，加密保存，不上传、不参与同步
          </p>
        </div>

        <div className="ai-field">
          <label className="ai-label" htmlFor="ai-base">
            接口地址
          </label>
          <Input
            id="ai-base"
            value={form.baseUrl}
            onValueChange={(baseUrl) => edit({ baseUrl })}
            placeholder={form.defaultBaseUrl}
            spellCheck={false}
          />
        </div>

        <div className="ai-field">
          <div className="ai-label-row">
            <span className="ai-label">对话模型</span>
            <button type="button" className="ai-link" onClick={() => setCustom((c) => !c)}>
              {custom ? "收起自定义" : "自定义模型名"}
            </button>
          </div>
          <div className="ai-choices" role="radiogroup" aria-label="对话模型">
            {models.map((m) => (
              <ChoiceCard key={m.id} choice={m} selected={form.model === m.id} onPick={() => edit({ model: m.id })} />
            ))}
          </div>
          {custom ? (
            <div className="ai-custom">
              <Input
                className="ai-mono"
                value={form.model}
                onValueChange={(model) => edit({ model })}
                placeholder="对话模型名，如 deepseek-flash"
                aria-label="对话模型名"
                spellCheck={false}
              />
              <Input
                className="ai-mono"
                value={form.reasonerModel}
                onValueChange={(reasonerModel) => edit({ reasonerModel })}
                placeholder="长文/回顾模型名，如 deepseek-v4-pro"
                aria-label="长文/回顾模型名"
                spellCheck={false}
              />
            </div>
          ) : (
            <p className="ai-small muted">
              长文回顾与年报自动用 <strong>deepseek-v4-pro</strong>；日常对话用 Flash 更省。
            </p>
          )}
          {form.model.trim() !== "" && models.length > 0 && !knownModel && (
            <p className="ai-small ai-earth">
              当前用的是自定义模型名「{form.model}」，只有确认它也兼容 OpenAI 协议时才能跑通。
            </p>
          )}
        </div>

        <div className="ai-field">
          <span className="ai-label">AI 能读到的范围</span>
          <div className="ai-choices" role="radiogroup" aria-label="AI 能读到的范围">
            {scopes.map((s) => (
              <ChoiceCard key={s.id} choice={s} selected={form.scope === s.id} onPick={() => edit({ scope: s.id })} />
            ))}
          </div>
        </div>

        <div className="ai-field">
          <label className="ai-switch-row">
            <span>
              <span className="ai-label">只用本机模型</span>
              <span className="ai-small muted ai-block">只连这台电脑上的模型服务（如 llama.cpp、Ollama），其他地址一律不连</span>
            </span>
            <input
              type="checkbox"
              role="switch"
              checked={form.localOnly}
              onChange={(e) => edit({ localOnly: e.currentTarget.checked })}
              aria-label="只用本机模型"
            />
          </label>
        </div>

        <div className="ai-clear-row">
          <span>清空 AI 对话记录</span>
          {confirmClear ? (
            <span className="ai-confirm-row">
              <span className="ai-small">清空后找不回，确定？</span>
              <button type="button" className="ai-link ai-danger" onClick={() => void clearChat()}>
                确定清空
              </button>
              <button type="button" className="ai-link" onClick={() => setConfirmClear(false)}>
                取消
              </button>
            </span>
          ) : (
            <button type="button" className="ai-link ai-danger" onClick={() => setConfirmClear(true)}>
              清空
            </button>
          )}
        </div>
      </div>
    </Sheet>
  );
}
