import { CircleUserRound, Plus, Sparkles, Sun, TextAlignStart, type LucideIcon } from "lucide-react";
import type { Route } from "./store";

export type TabKey = Route | "capture";

export const TABS: { key: TabKey; label: string; icon: LucideIcon }[] = [
  { key: "today", label: "今日", icon: Sun },
  { key: "timeline", label: "时光", icon: TextAlignStart },
  { key: "capture", label: "记录", icon: Plus },
  { key: "ai", label: "AI", icon: Sparkles },
  { key: "me", label: "我的", icon: CircleUserRound },
];
