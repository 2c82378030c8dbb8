import { Sheet } from "../app/Sheet";
import { closePanel } from "../app/store";

export function AiSettingsSheet({ open }: { open: boolean }) {
  return <Sheet open={open} onClose={closePanel} title="AI 设置" />;
}
