import { FullLayer } from "../app/FullLayer";
import { closePanel } from "../app/store";

export function GoalsPanel() {
  return <FullLayer id="goals" title="目标" onClose={closePanel} />;
}
