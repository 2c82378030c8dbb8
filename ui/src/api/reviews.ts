// Reviews: the period, statistics, drafts and saved texts of weekly, monthly and yearly reviews.
import { call } from "./bridge";

export type ReviewType = "week" | "month" | "year";

export interface ReviewPeriod {
  type: ReviewType;
  /** Local midnight of the first day, milliseconds. */
  start: number;
  /** Local midnight of the last day. */
  end: number;
  from: string;
  to: string;
  days: number;
}

export interface ReviewStats {
  type: ReviewType;
  from: string;
  to: string;
  days: number;
  recordDays: number;
  total: number;
  byKind: { diary: number; schedule: number; note: number; moment: number };
  words: number;
  diaryCount: number;
  scheduleDone: number;
  scheduleTotal: number;
  moodAvg: number | null;
  moodSeries: { day: string; mood: number | null; entries: number }[];
  topTags: { tag: string; count: number }[];
  topWords: { word: string; count: number }[];
  highlights: { day: string; title: string; kind: string; excerpt?: string }[];
  goals: { title: string; current: number; target: number | null; last: string | null }[];
}

export interface Review {
  id: string;
  type: ReviewType;
  period_start: number;
  period_end: number;
  content_md: string | null;
  stats_json: string | null;
  created_at: number;
  updated_at: number;
}

/** `date`: the reference instant in milliseconds (now when absent). */
export function reviewPeriod(type: ReviewType, date?: number): Promise<ReviewPeriod> {
  return call<ReviewPeriod>("reviewPeriod", date === undefined ? { type } : { type, date });
}

export function reviewStats(type: ReviewType, date?: number): Promise<ReviewStats> {
  return call<ReviewStats>("reviewStats", date === undefined ? { type } : { type, date });
}

export function localReviewDraft(stats: ReviewStats): Promise<string> {
  return call<string>("localReviewDraft", { stats });
}

export function reviewSummaryLine(stats: ReviewStats): Promise<string> {
  return call<string>("reviewSummaryLine", { stats });
}

/** The AI's draft, or null when it wrote nothing or could not be reached. */
export function aiReviewDraft(stats: ReviewStats): Promise<string | null> {
  return call<string | null>("aiReviewDraft", { stats });
}

export function findReview(type: ReviewType, periodStart: number): Promise<Review | null> {
  return call<Review | null>("findReview", { type, periodStart });
}

export function saveReview(input: {
  type: ReviewType;
  periodStart: number;
  periodEnd: number;
  contentMd: string;
  statsJson?: string;
  id?: string;
}): Promise<Review> {
  return call<Review>("saveReview", input);
}

/** Attachment ids of the year's photo wall (at most 12, each with its image stored here). */
/** The period's photo wall; `type` is "year" when absent. */
export function reviewPhotoWall(date: number, type?: ReviewType): Promise<{ id: string; entry_id: string }[]> {
  return call<{ id: string; entry_id: string }[]>("reviewPhotoWall", type ? { date, type } : { date });
}

export interface MoodYear {
  year: number;
  days: { day: string; mood: number }[];
}

/** Each day's mood over `years` calendar years up to the year of `date`, newest first; years without moods are left out. */
export function reviewMoodYears(date: number, years = 10): Promise<MoodYear[]> {
  return call<MoodYear[]>("reviewMoodYears", { date, years });
}
