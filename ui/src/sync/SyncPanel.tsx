import { FullLayer } from "../app/FullLayer";
import { closePanel } from "../app/store";

export function SyncPanel() {
  return <FullLayer id="sync" title="云同步" onClose={closePanel} />;
}
