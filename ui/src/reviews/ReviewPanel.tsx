import { FullLayer } from "../app/FullLayer";
import { closePanel, type ReviewType } from "../app/store";

const TITLES: Record<ReviewType, string> = { week: "周报", month: "月报", year: "年报" };

export function ReviewPanel({ type }: { type: ReviewType }) {
  return <FullLayer id="review" title={TITLES[type]} onClose={closePanel} />;
}
