// Checks the core's lunar calendar against lunar-javascript, an independent implementation (its own
// astronomical computation of new moons and solar terms), for every day of 1901–2099; and the holiday table
// against chinese-days for every year the core carries.
//
//   node e2e/tools/lunar-check.mjs DUMP_PROGRAM
//
// DUMP_PROGRAM prints one line per day (tests/schedule/tools/lunar_dump.cpp); with --holidays it prints the
// holiday table instead. Exits 1 with the first differences listed when anything disagrees.
import { execFileSync } from "node:child_process";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const { Solar } = require("lunar-javascript");
const chineseDays = require("chinese-days/dist/chinese-days.json");

const program = process.argv[2];
if (!program) {
  console.error("usage: lunar-check.mjs DUMP_PROGRAM");
  process.exit(2);
}

const failures = [];
const fail = (text) => {
  failures.push(text);
};

// Festivals by their lunar dates, read off the other library's calendar.
const fixed = {
  "1-1": "春节", "1-15": "元宵", "2-2": "龙抬头", "5-5": "端午", "7-7": "七夕", "7-15": "中元",
  "8-15": "中秋", "9-9": "重阳", "12-8": "腊八", "12-23": "小年",
};

const lines = execFileSync(program, { maxBuffer: 1 << 28 }).toString().trim().split("\n");
let days = 0;
for (const line of lines) {
  const [key, year, month, day, leap, term, festival] = line.split(" ");
  const [y, m, d] = key.split("-").map(Number);
  const solar = Solar.fromYmd(y, m, d);
  const lunar = solar.getLunar();
  const theirMonth = lunar.getMonth();
  const want = `${lunar.getYear()} ${Math.abs(theirMonth)} ${lunar.getDay()} ${theirMonth < 0 ? 1 : 0}`;
  const got = `${year} ${month} ${day} ${leap}`;
  if (want !== got) fail(`${key}: lunar ${got}, expected ${want}`);
  const theirTerm = lunar.getJieQi() || "-";
  if (theirTerm !== term) fail(`${key}: term ${term}, expected ${theirTerm}`);
  let theirFestival = "-";
  if (theirMonth > 0) theirFestival = fixed[`${theirMonth}-${lunar.getDay()}`] ?? "-";
  const next = lunar.next(1);
  if (Math.abs(theirMonth) === 12 && next.getMonth() === 1 && next.getDay() === 1) theirFestival = "除夕";
  if (theirFestival === "-" && theirTerm === "清明") theirFestival = "清明";
  if (theirFestival !== festival) fail(`${key}: festival ${festival}, expected ${theirFestival}`);
  days++;
}
if (days !== 72684) fail(`the dump held ${days} days, not every day of 1901–2099`);

// The holiday table: every day of each year it carries, against the other package's lists.
const holidayLines = execFileSync(program, ["--holidays"]).toString().trim().split("\n");
const years = new Set();
const ours = new Map();
for (const line of holidayLines) {
  const [key, kind] = line.split(" ");
  years.add(key.slice(0, 4));
  ours.set(key, kind);
}
// Breaks of one holiday "with the weekend joined" (与周末连休): the core marks the whole break as the notice's
// own count of days has it, as it does for the same kind of break in 2019; chinese-days marks only the
// holiday itself in these four.
const wholeBreaks = new Set([
  "2018-06-16", "2018-06-17", "2018-09-22", "2018-09-23",
  "2023-12-30", "2023-12-31", "2024-06-08", "2024-06-09",
]);
for (const year of years) {
  for (let t = Date.UTC(Number(year), 0, 1); new Date(t).getUTCFullYear() === Number(year); t += 86400000) {
    const key = new Date(t).toISOString().slice(0, 10);
    const theirs = key in chineseDays.holidays ? "holiday" : key in chineseDays.workdays ? "workday" : "-";
    const mine = ours.get(key) ?? "-";
    if (wholeBreaks.has(key) && mine === "holiday" && theirs === "-") continue;
    if (theirs !== mine) fail(`${key}: ${mine}, chinese-days says ${theirs}`);
  }
}

console.log(`${days} days and ${years.size} holiday years checked`);
if (failures.length) {
  console.log(`${failures.length} differences:`);
  for (const f of failures.slice(0, 60)) console.log("  " + f);
  process.exit(1);
}
