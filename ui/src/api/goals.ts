// Goals and their check-ins; the figures a card shows are the core's.
import { call } from "./bridge";


export type GoalStatus = "active" | "paused" | "done" | "dropped";
export type Cadence = "total" | "weekly" | "daily";

/** One row of `goals`, with its column names. */
export interface Goal {
  id: string;
  title: string;
  why: string | null;
  target_value: number | null;
  current_value: number;
  cadence: Cadence;
  status: GoalStatus;
  created_at: number;
  [column: string]: unknown;
}

/** A goal as the goals panel shows it; the figures are the core's. */
export interface GoalCard {
  goal: Goal;
  /** Progress in percent, already held within 0 … 100. */
  progress: number;
  /** "2 / 3 · 累计". */
  figures: string;
  lastCheckin: string | null;
  /** Days since the last check-in, or null without one. */
  idleDays: number | null;
  /** The last check-in is a week old or older. */
  stalled: boolean;
}

export interface Checkin {
  id: string;
  goal_id: string;
  date: string;
  value: number;
  note: string | null;
  created_at: number;
}

export function listGoalCards(): Promise<GoalCard[]> {
  return call<GoalCard[]>("listGoalCards");
}

export function createGoal(input: { title: string; why?: string; targetValue?: number; cadence?: Cadence }): Promise<Goal> {
  return call<Goal>("createGoal", input);
}

export function updateGoal(id: string, patch: Partial<Pick<Goal, "title" | "why" | "status" | "target_value">>): Promise<Goal | null> {
  return call<Goal | null>("updateGoal", { id, patch });
}

/** Checks the goal in for `date` (today when absent); answers the goal with its new sum. */
export function checkinGoal(goalId: string, date?: string, value = 1): Promise<Goal> {
  return call<Goal>("checkinGoal", date ? { goalId, date, value } : { goalId, value });
}

export function listCheckins(goalId: string, limit = 60): Promise<Checkin[]> {
  return call<Checkin[]>("listCheckins", { goalId, limit });
}
