/*
 * Fills an empty profile with an invented journal of diaries, schedules, notes and moments. All
 * rows are first built in memory from one seeded generator, diaries from today backwards and the
 * rest in day order, and are then inserted with plain SQL in batches, together with their tag and
 * link rows. Default books and tags are created beforehand because the rows need their ids. Every
 * random draw moves the shared generator on, so adding, removing or reordering a draw changes all
 * the data generated after it.
 */
#include "core/records/seed.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/records/books.h"
#include "core/records/detail.h"
#include "core/records/tags.h"
#include "core/store/clock.h"
#include "core/store/database.h"
#include "core/store/dates.h"
#include "core/store/meta.h"
#include "core/text/text.h"

namespace heye::records {
namespace {

// splitmix64: tiny, and the same sequence on every platform (std distributions are not).
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  // The state moves by a fixed step and only the returned copy is mixed; the unsigned arithmetic
  // wraps by design.
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // A range of zero or less gives 0 without a draw, which also avoids a modulo by zero.
  int64_t below(int64_t n) { return n <= 0 ? 0 : static_cast<int64_t>(next() % static_cast<uint64_t>(n)); }
  // Both ends are included: between(1, 3) gives 1, 2 or 3.
  int64_t between(int64_t lo, int64_t hi) { return lo + below(hi - lo + 1); }
  // The top 53 bits fit a double exactly, so the scaled value lies in [0, 1): chance(0) is never
  // true and chance(1) always is.
  bool chance(double p) { return static_cast<double>(next() >> 11) * 0x1.0p-53 < p; }
  template <typename T, size_t N>
  const T& pick(const std::array<T, N>& items) {
    return items[static_cast<size_t>(below(N))];
  }
  // Shapes two draws as a version 4 UUID: the literal 4 is the version, and 0x8000 over 14 random
  // bits makes the fourth group start with 8, 9, a or b. The 36 characters and the terminator fit
  // the buffer. Because the bits come from this generator, the ids repeat with the seed.
  std::string uuid() {
    const uint64_t a = next(), b = next();
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08x-%04x-4%03x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFF),
                  static_cast<unsigned>(0x8000 | ((b >> 48) & 0x3FFF)),
                  static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFULL));
    return buf;
  }

 private:
  uint64_t state_;
};

// Keep the declared size equal to the number of sentences. With fewer, the remaining elements
// would be null pointers, which prose passes to a string length function. Picks go by index, so
// reordering changes the seeded text.
const std::array<const char*, 48> kSentences = {
    "早上醒得比闹钟早，窗外有鸟在叫。",
    "地铁上人很多，我站着看完了半章书。",
    "中午和同事去楼下那家面馆，牛肉面还是老味道。",
    "下午的会开得有点长，不过方案总算定下来了。",
    "晚饭自己做了番茄炒蛋和青菜，简单但舒服。",
    "跑了五公里，配速比上周快了一点。",
    "给妈妈打了电话，她说家里的桂花开了。",
    "今天有点累，早点睡吧。",
    "读到一句话：慢慢来，比较快。",
    "雨下了一整天，空气里都是泥土的味道。",
    "周末去公园走了走，湖边的柳树发芽了。",
    "和老朋友约了咖啡，聊了很多以前的事。",
    "项目上线了，大家都松了一口气。",
    "整理了书桌，扔掉了一堆旧票据。",
    "看了一部老电影，结尾还是会感动。",
    "猫今天特别黏人，一直趴在键盘上。",
    "学了一道新菜，可乐鸡翅，第一次就成功了。",
    "心情一般，说不上为什么，也许只是天气。",
    "把拖了很久的报销单交了，心里一块石头落地。",
    "晚上散步的时候看到很圆的月亮。",
    "今天的任务清单全部划掉了，难得。",
    "写了一千字，比预期顺利。",
    "体检报告出来了，各项指标都还好。",
    "在书店待了一下午，买了两本诗集。",
    "孩子今天学会了骑自行车，特别开心。",
    "加班到九点，回家路上买了烤红薯。",
    "冥想了十分钟，脑子清楚了很多。",
    "明天要早起赶高铁，东西已经收拾好了。",
    "第一次尝试手冲咖啡，味道有点酸。",
    "开会时想到一个好点子，记下来以后再说。",
    "旅行第三天，古镇的石板路被雨洗得发亮。",
    "晚上练了半小时吉他，手指还是会疼。",
    "复盘了这个月的开销，外卖花得太多了。",
    "今天什么都没做成，但也没关系。",
    "和家人一起包了饺子，韭菜鸡蛋馅。",
    "公司楼下新开了一家花店，买了一束雏菊。",
    "读完了《活着》，久久说不出话。",
    "学习英语 30 分钟，背了 20 个单词。",
    "想清楚了一件事：不必每件事都要回应。",
    "下班后去游泳，水有点凉。",
    "把照片导出来整理了一遍，2019 年的夏天真好。",
    "遇到一个难缠的 bug，查了一下午才发现是时区问题。",
    "今天的晚霞是粉紫色的，拍了好几张。",
    "给植物换了盆，希望它们喜欢新家。",
    "陪爸爸去医院复查，医生说恢复得不错。",
    "早餐是豆浆油条，久违的味道。",
    "读书会讨论了《百年孤独》，每个人的理解都不一样。",
    "睡前列了明天的三件要事。",
};

const std::array<const char*, 24> kScheduleTitles = {
    "和张总开会",   "项目评审",   "看牙医",     "交房租",     "健身房",   "接孩子放学", "买菜",     "周会",
    "给妈妈打电话", "读书会",     "体检",       "还信用卡",   "客户拜访", "理发",       "部门聚餐", "英语课",
    "瑜伽课",       "产品发布会", "面试候选人", "去银行办事", "家长会",   "写周报",     "季度复盘", "看电影",
};

// The position in this table matters: tagIds is filled in the same order, and tagIdOf relies on
// that.
const std::array<const char*, 20> kTags = {
    "读书", "跑步", "工作", "家人", "旅行", "电影", "做饭", "学习", "健身", "音乐",
    "朋友", "散步", "咖啡", "写作", "项目", "周报", "猫",   "摄影", "早起", "冥想",
};

const std::array<const char*, 16> kNoteTopics = {
    "读书笔记", "会议纪要", "旅行计划", "项目复盘", "菜谱", "学习清单", "电影清单", "周报",
    "灵感",     "年度目标", "购物清单", "健身计划", "想法", "摘抄",     "待办",     "随想",
};

const std::array<const char*, 6> kWeather = {"晴", "多云", "阴", "小雨", "大雨", "雪"};
const std::array<const char*, 8> kPlaces = {"家",     "公司",   "咖啡馆", "公园",
                                            "地铁上", "图书馆", "老家",   "路上"};

// About `units` UTF-16 units of prose (each sentence is about 15 characters).
std::string prose(Random& rnd, int64_t units) {
  std::string out;
  int64_t length = 0;
  while (length < units) {
    const char* s = rnd.pick(kSentences);
    out += s;
    // Chinese characters and punctuation take three bytes each in UTF-8, so 48 bytes count as 16
    // units. ASCII digits and letters are undercounted, which is close enough here.
    length += static_cast<int64_t>(std::char_traits<char>::length(s)) / 3;
    // The loop ends only once the length is reached, so the text can overshoot by a sentence, and
    // a paragraph break may be the last thing in it.
    if (rnd.chance(0.15)) {
      out += "\n\n";
      length += 2;
    }
  }
  return out;
}

// One entry held in memory until the insert. Json fields start as null, so whatever a kind leaves
// unset is written as NULL. The fields occurred, created and updated have no default, so each kind
// has to set them.
struct Row {
  std::string id, kind, dayKey;
  Json title, content;
  int64_t occurred;
  Json endAt;
  int64_t allDay = 0;
  std::string status = "none";
  Json mood, energy, weather, location, bookId;
  int64_t isPrivate = 0;
  std::string source = "manual";
  int64_t created, updated;
  std::vector<std::string> tags;
  std::vector<std::string> links;  // target ids
  std::string linkText;            // the [[title]] text already in content
};

}  // namespace

Json seedLife(const SeedOptions& options) {
  if (options.entries < 0) throw std::invalid_argument("the number of entries must not be negative");
  const int64_t total = options.entries;
  // Without a given span, one year per 5000 entries, from 1 to 30: 3000 entries give 1 year, 20000
  // give 4.
  const int years =
      options.years > 0 ? options.years : static_cast<int>(std::clamp<int64_t>(total / 5000, 1, 30));
  const int64_t days = static_cast<int64_t>(years) * 365;
  Random rnd(options.seed);

  auto db = store::openDatabase();
  // The same options make the same ids, and days already written would collide with the seeded diaries.
  if (!db->select("SELECT 1 FROM entries LIMIT 1").empty())
    throw std::invalid_argument("the profile already holds records; seed an empty profile");
  // Read once, so that every row is capped against the same moment.
  const int64_t now = store::nowMs();
  const std::string today = store::dayKeyOf(now);
  // Puts today at index days - 1 of the day tables built below.
  const std::string first = store::shiftDayKey(today, static_cast<int>(-(days - 1)));
  const std::string device = store::getDeviceId();
  std::string diaryBook, noteBook;
  std::vector<std::string> tagIds;
  // Commits separately from the entries, so books and tags remain even if a later batch fails.
  db->transaction([&] {
    const Json books = ensureDefaultBooks();
    diaryBook = books["diary"]["id"];
    noteBook = books["note"]["id"];
    for (const char* name : kTags) tagIds.push_back(ensureTag(name)["id"]);
  });

  // Midnights of every day of the history plus 30 days ahead, so schedules can lie in the future.
  std::vector<std::string> dayKeys;
  std::vector<int64_t> midnights;
  // A schedule reaches at most index days - 1 + 30, which is days + 29 and so within the days + 31
  // elements.
  for (int64_t i = 0; i < days + 31; ++i) {
    dayKeys.push_back(store::shiftDayKey(first, static_cast<int>(i)));
    // Each midnight comes from its own day key instead of adding 24 hours, so a day of 23 or 25
    // hours does not shift the ones after it.
    midnights.push_back(store::parseDayKey(dayKeys.back()));
  }
  // A whole second from hourFrom up to but not including hourTo: 20 and 24 give 20:00:00 to
  // 23:59:59.
  auto instantIn = [&](int64_t day, int hourFrom, int hourTo) {
    return midnights[static_cast<size_t>(day)] + rnd.between(hourFrom * 3600, hourTo * 3600 - 1) * 1000;
  };
  // Up to an hour after the event, but never later than now.
  auto createdFor = [&](int64_t occurred) { return std::min(occurred + rnd.between(0, 3600) * 1000, now); };

  // Diaries: every one of the last 30 days, most days before that, never more than a quarter of the total.
  const int64_t diaryBudget = total / 4;
  // For 1000 entries over 365 days the budget is 250 and the share about 0.68; for 10000 over 730
  // days the ratio is above 3, so 0.8 applies.
  const double diaryShare = std::min(0.8, static_cast<double>(diaryBudget) / static_cast<double>(days));
  std::vector<Row> rows;
  rows.reserve(static_cast<size_t>(total));
  // Goes from today backwards, so when the budget runs out it is the oldest days that stay empty.
  // Each day is visited once and gets at most one diary.
  for (int64_t d = days - 1; d >= 0 && static_cast<int64_t>(rows.size()) < diaryBudget; --d) {
    if (d < days - 30 && !rnd.chance(diaryShare)) continue;
    Row r;
    r.id = rnd.uuid();
    r.kind = "diary";
    r.dayKey = dayKeys[static_cast<size_t>(d)];
    r.occurred = midnights[static_cast<size_t>(d)];
    r.title = rnd.chance(0.3) ? Json(heye::text::utf16Cut(rnd.pick(kSentences), 12)) : Json(nullptr);
    std::string body = prose(rnd, rnd.chance(0.2) ? rnd.between(300, 800) : rnd.between(40, 200));
    if (rnd.chance(0.25)) {
      const char* tag = rnd.pick(kTags);
      body += " #" + std::string(tag);
      // The tag goes into both the text and r.tags, so the entry_tags row written later agrees
      // with the body.
      r.tags.push_back(tag);
    }
    r.content = body;
    r.mood = rnd.between(1, 5);
    r.energy = rnd.between(1, 5);
    r.weather = rnd.pick(kWeather);
    r.location = rnd.chance(0.5) ? Json(rnd.pick(kPlaces)) : Json(nullptr);
    r.bookId = diaryBook;
    r.isPrivate = rnd.chance(0.05) ? 1 : 0;
    // The cap matters for today's diary, whose evening may not have come yet.
    r.created = std::min(instantIn(d, 20, 24), now);
    r.updated = r.created;
    rows.push_back(std::move(r));
  }
  // Taken before other kinds are appended, while rows still holds diaries alone.
  const int64_t diaries = static_cast<int64_t>(rows.size());

  struct NoteRef {
    std::string id, title;
  };
  std::vector<NoteRef> notes;
  int64_t schedules = 0, noteCount = 0, moments = 0, links = 0;
  // Everything else in time order, so a note links only to notes written before it.
  std::vector<int64_t> otherDays;
  // Fills up to the requested total. The days drawn run from the first day to today.
  for (int64_t i = diaries; i < total; ++i) otherDays.push_back(rnd.below(days));
  std::sort(otherDays.begin(), otherDays.end());
  // A copy of the day, because the schedule branch may move it ahead of today.
  for (int64_t d : otherDays) {
    Row r;
    r.id = rnd.uuid();
    // In thousandths: 0 to 349 make a schedule (35%), 350 to 529 a note (18%), the rest a moment
    // (47%).
    const double roll = static_cast<double>(rnd.below(1000)) / 1000.0;
    if (roll < 0.35) {
      ++schedules;
      // A few schedules lie ahead of today.
      if (rnd.chance(0.03)) d = days - 1 + rnd.between(0, 30);
      r.kind = "schedule";
      r.title = rnd.pick(kScheduleTitles);
      r.content = rnd.chance(0.3) ? Json(prose(rnd, rnd.between(10, 40))) : Json(nullptr);
      r.allDay = rnd.chance(0.1) ? 1 : 0;
      r.occurred = r.allDay ? midnights[static_cast<size_t>(d)] : instantIn(d, 8, 21);
      // Between 15 minutes and 2 hours after the start, for all-day schedules too.
      r.endAt = r.occurred + rnd.between(1, 8) * 15 * 60 * 1000;
      if (r.occurred >= store::startOfDay(now))
        r.status = "todo";
      else
        r.status = rnd.chance(0.8) ? "done" : (rnd.chance(0.75) ? "todo" : "canceled");
      // Written down 1 to 72 hours ahead; for a schedule far in the future that would lie after
      // now, hence the cap.
      r.created = std::min(r.occurred - rnd.between(1, 72) * 3600 * 1000, now);
      r.updated = r.status == "done" ? std::min(r.occurred + 3600 * 1000, now) : r.created;
      r.source = rnd.chance(0.3) ? "quick" : "manual";
    } else if (roll < 0.53) {
      ++noteCount;
      r.kind = "note";
      // The running number makes each note title unique, so a [[title]] in a seeded text points to
      // one note only.
      const std::string title = std::string(rnd.pick(kNoteTopics)) + " " + std::to_string(noteCount);
      r.title = title;
      std::string body = prose(rnd, rnd.chance(0.15) ? rnd.between(500, 2000) : rnd.between(80, 400));
      if (!notes.empty() && rnd.chance(0.3)) {
        const int64_t n = rnd.between(1, 3);
        for (int64_t k = 0; k < n; ++k) {
          // Half the picks come from all earlier notes, half from the latest 20: with 100 notes
          // the second kind gives index 80 to 99, with 5 notes index 0 to 4. The reference stays
          // valid because notes grows only after this loop.
          const NoteRef& target = notes[static_cast<size_t>(
              rnd.chance(0.5)
                  ? rnd.below(static_cast<int64_t>(notes.size()))
                  : static_cast<int64_t>(notes.size()) - 1 - rnd.below(std::min<int64_t>(20, notes.size())))];
          // A repeated target is skipped, not redrawn, so a note may end up with fewer than n
          // links.
          if (std::find(r.links.begin(), r.links.end(), target.id) != r.links.end()) continue;
          body += "\n参见 [[" + target.title + "]]。";
          r.links.push_back(target.id);
        }
      }
      if (rnd.chance(0.5)) {
        for (int64_t k = rnd.between(1, 2); k > 0; --k) {
          const char* tag = rnd.pick(kTags);
          // Compares text, since r.tags holds strings; a repeated tag is dropped in the same way.
          if (std::find(r.tags.begin(), r.tags.end(), tag) != r.tags.end()) continue;
          body += " #" + std::string(tag);
          r.tags.push_back(tag);
        }
      }
      r.content = body;
      r.bookId = noteBook;
      r.occurred = instantIn(d, 7, 24);
      r.created = createdFor(r.occurred);
      // Edited 0 to 29 days after creation, capped at now.
      r.updated = std::min(r.created + rnd.below(30) * store::DAY_MS, now);
      // Added only after the links were chosen, so a note cannot link to itself.
      notes.push_back({r.id, title});
    } else {
      ++moments;
      r.kind = "moment";
      std::string body = rnd.pick(kSentences);
      if (rnd.chance(0.3)) body += rnd.pick(kSentences);
      if (rnd.chance(0.3)) {
        const char* tag = rnd.pick(kTags);
        body += " #" + std::string(tag);
        r.tags.push_back(tag);
      }
      r.content = body;
      r.occurred = instantIn(d, 6, 24);
      r.created = createdFor(r.occurred);
      r.updated = r.created;
      r.source = rnd.chance(0.4) ? "quick" : "manual";
    }
    // Set after the branches, so a schedule moved ahead gets the key of its new day.
    r.dayKey = dayKeys[static_cast<size_t>(d)];
    r.isPrivate = rnd.chance(0.03) ? 1 : 0;
    rows.push_back(std::move(r));
  }

  // Every name in r.tags was picked from kTags, so the search finds its index, and tagIds holds
  // the id at that same index.
  auto tagIdOf = [&](const std::string& name) {
    for (size_t i = 0; i < kTags.size(); ++i)
      if (name == kTags[i]) return tagIds[i];
    return std::string();
  };
  // Large batches touch more pages than the default cache holds, and every insert with triggers keeps a
  // statement journal: both stay in memory while seeding instead of going to files page by page.
  const Json cacheSize = db->select("PRAGMA cache_size")[0].begin().value();
  const Json tempStore = db->select("PRAGMA temp_store")[0].begin().value();
  // SQLite reads a negative cache_size as KiB, so this allows 64 MiB.
  db->exec("PRAGMA cache_size = -65536; PRAGMA temp_store = MEMORY;");
  // Puts the settings back on every way out, including an exception from a batch. Its own errors
  // are swallowed, because throwing from a destructor during unwinding would end the program.
  // Declared after db, it is destroyed while the connection it refers to is still held.
  struct Restore {
    store::DatabasePort& db;
    std::string script;
    ~Restore() {
      try {
        db.exec(script);
      } catch (...) {
      }
    }
  } restore{*db,
            "PRAGMA cache_size = " + cacheSize.dump() + "; PRAGMA temp_store = " + tempStore.dump() + ";"};
  constexpr size_t kBatch = 5000;
  // For 12000 rows the batches hold 5000, 5000 and 2000. A failing batch leaves the earlier ones
  // committed, and the check for existing entries then refuses another run on that profile.
  for (size_t start = 0; start < rows.size(); start += kBatch) {
    db->transaction([&] {
      for (size_t i = start; i < std::min(rows.size(), start + kBatch); ++i) {
        const Row& r = rows[i];
        // Values are bound by position, so this array and the question marks must match
        // HEYE_ENTRY_COLUMNS in order and number.
        db->run(
            "INSERT INTO entries (" HEYE_ENTRY_COLUMNS
            ") VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
            Json::array({r.id,     r.kind,   r.title, r.content, nullptr,   r.occurred, r.endAt,     r.allDay,
                         r.dayKey, r.status, r.mood,  r.energy,  r.weather, r.location, r.isPrivate, r.bookId,
                         r.source, nullptr,  nullptr, r.created, r.updated, nullptr,    device}));
        for (const std::string& tag : r.tags)
          db->run(
              "INSERT OR IGNORE INTO entry_tags (entry_id, tag_id, created_at, updated_at, deleted_at, "
              "device_id)"
              " VALUES (?,?,?,?,NULL,?)",
              Json::array({r.id, tagIdOf(tag), r.updated, r.updated, device}));
        // The alias is looked up from the target's row, which must already be inserted. That holds
        // because targets are notes built earlier and rows are written in the order they were
        // built.
        for (const std::string& target : r.links) {
          ++links;
          db->run(
              "INSERT OR IGNORE INTO entry_links (from_id, to_id, alias, created_at, updated_at, deleted_at,"
              " device_id) VALUES (?,?,(SELECT title FROM entries WHERE id = ?),?,?,NULL,?)",
              Json::array({r.id, target, target, r.updated, r.updated, device}));
        }
      }
    });
  }

  // The span ends at today, although some schedules may lie up to 30 days later.
  return {{"entries", rows.size()}, {"diaries", diaries},   {"schedules", schedules}, {"notes", noteCount},
          {"moments", moments},     {"tags", kTags.size()}, {"links", links},         {"days", days},
          {"from", first},          {"to", today}};
}

}  // namespace heye::records
