#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/api/command_table.h"
#include "core/common/cores.h"
#include "core/common/error.h"
#include "core/store/database.h"
#include "core/store/kv.h"
#include "support/profile.h"

namespace heye::store {
namespace {

// Takes the first column of the first row, so it suits queries that yield a single value. A query
// with no rows makes at(0) throw, which fails the test rather than passing for a zero.
Json one(DatabasePort& db, const std::string& sql) {
  return db.select(sql).at(0).begin().value();
}

// The vector has its full size before any thread starts, so each thread writes a slot that never
// moves and needs no lock. Comparing the shared pointers checks identity: eight racing callers
// must get one port, not eight equal ones.
TEST(DatabasePort, ConcurrentFirstCallersShareOneOpening) {
  testing::TempProfile profile;
  std::vector<std::shared_ptr<DatabasePort>> ports(8);
  std::vector<std::thread> threads;
  for (auto& slot : ports) threads.emplace_back([&slot] { slot = openDatabase(); });
  for (auto& t : threads) t.join();
  for (const auto& port : ports) EXPECT_EQ(port, ports[0]);
}

TEST(DatabasePort, FailedOpeningIsForgottenAndRetried) {
  testing::TempProfile profile;
  // A regular file stands where a parent folder is needed, so creating anything beneath it fails
  // whatever the user's permissions.
  const auto blocked = profile.dir() / "blocked";
  std::ofstream(blocked) << "a file where the profile directory should be";
  usePaths(profilePaths(blocked / "inner"));
  EXPECT_THROW(openDatabase(), std::exception);
  // The second throw shows that the failure was not kept as a half-open port. Once the file is
  // gone, the same call in the same process has to succeed.
  EXPECT_THROW(openDatabase(), std::exception);
  std::filesystem::remove(blocked);
  EXPECT_NO_THROW(openDatabase());
}

// Connections of their own, as separate processes have, open a file that does not exist yet all at once:
// switching it to WAL must wait for the others instead of failing with "database is locked".
TEST(DatabasePort, SeparateConnectionsOpeningANewFileTogetherAllSucceed) {
  testing::TempProfile profile;
  for (int round = 0; round < 20; ++round) {
    const auto file = profile.dir() / ("fresh-" + std::to_string(round) + ".db");
    std::atomic<int> waiting{8};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&] {
        --waiting;
        while (waiting > 0) std::this_thread::yield();
        try {
          DatabasePort port(file, 1);
          port.select("SELECT count(*) FROM sqlite_master");
        } catch (const std::exception&) {
          ++failures;
        }
      });
    for (auto& t : threads) t.join();
    ASSERT_EQ(failures, 0) << "round " << round;
  }
}

TEST(DatabasePort, FoldersItCreatesAreForTheUserAloneWhateverTheUmask) {
  testing::TempProfile profile;
  const Paths paths{profile.dir() / "config" / "app", profile.dir() / "data" / "app"};
  usePaths(paths);
  // With a umask of 0 nothing is masked off, so the modes seen below are those the code asked for.
  // Under a common 022 a folder requested as 0777 would show 0755. The umask belongs to the whole
  // process, so it is put back before the assertions, one of which can leave the test early.
  const mode_t umaskBefore = ::umask(0);
  openDatabase();
  openKv("heye-life-secret", 1)->put("kv", "probe", "x");
  ::umask(umaskBefore);
  // The parents are checked too, since they did not exist either and had to be created on the way.
  for (const auto& dir :
       {paths.configDir.parent_path(), paths.configDir, paths.dataDir.parent_path(), paths.dataDir}) {
    struct stat info {};
    ASSERT_EQ(::stat(dir.c_str(), &info), 0) << dir;
    EXPECT_EQ(info.st_mode & 0777, 0700u) << dir;
  }
}

// A process confined to some cores (taskset, a container's cpuset) sizes its read pool by those, never by
// the machine's; one core still gets two readers so a long read cannot hold up every other.
TEST(DatabasePort, ReadPoolFollowsTheCoresThisProcessMayUse) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(usableCores(), static_cast<size_t>(CPU_COUNT(&all)));
  EXPECT_EQ(DatabasePort::defaultReaders(), std::max<size_t>(CPU_COUNT(&all), 2));
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const size_t cores = usableCores(), readers = DatabasePort::defaultReaders();
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(cores, 1u);
  EXPECT_EQ(readers, 2u);
}

TEST(DatabasePort, ValuesRoundTripWithTheirTypes) {
  testing::TempProfile profile;
  auto db = openDatabase();
  auto rows = db->select("SELECT ? AS n, ? AS i, ? AS f, ? AS t, ? AS b",
                         Json::array({nullptr, 42, 1.5, "文字", true}));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].dump(), R"({"n":null,"i":42,"f":1.5,"t":"文字","b":1})");
  EXPECT_TRUE(db->select("SELECT 1 WHERE 0").empty());
  // Members keep column order over many rows; a repeated name keeps its first place and the last value.
  rows = db->select("SELECT value AS z, value * 2 AS a FROM json_each('[1,2,3]')");
  EXPECT_EQ(rows.dump(), R"([{"z":1,"a":2},{"z":2,"a":4},{"z":3,"a":6}])");
  EXPECT_EQ(db->select("SELECT 1 AS a, 2 AS b, 3 AS a").dump(), R"([{"a":3,"b":2}])");
  EXPECT_THROW(db->select("SELECT ?", Json::array({Json::object()})), SqlError);
  EXPECT_THROW(db->select("SELECT ?", Json::array({1, 2})), SqlError);
  EXPECT_THROW(db->select("SELEKT 1"), SqlError);

  auto result = db->run("INSERT INTO sync_log (id, kind, created_at) VALUES ('a', 'push', 1)");
  EXPECT_EQ(result.changes, 1);
  EXPECT_TRUE(result.lastInsertId.has_value());
}

TEST(DatabasePort, RunReportsItsOwnChangesAndTakesOneStatement) {
  testing::TempProfile profile;
  auto db = openDatabase();
  EXPECT_EQ(db->run("INSERT INTO sync_log (id, kind, created_at) VALUES ('a', 'push', 1)").changes, 1);
  // Statements that change nothing must not report the last insert's count again.
  for (const char* sql : {"CREATE TABLE scratch (x)", "SELECT 1", "UPDATE sync_log SET kind = 'pull' WHERE 0",
                          "PRAGMA user_version"})
    EXPECT_EQ(db->run(sql).changes, 0) << sql;
  EXPECT_EQ(db->run("UPDATE sync_log SET kind = 'pull'").changes, 1);
  // A trailing semicolon or comment is fine; a second statement is refused, not dropped.
  EXPECT_EQ(db->run("INSERT INTO scratch VALUES (?); -- one row", Json::array({1})).changes, 1);
  EXPECT_THROW(db->run("INSERT INTO scratch VALUES (?); INSERT INTO scratch VALUES (2)", Json::array({3})),
               SqlError);
  EXPECT_THROW(db->select("SELECT 1; SELECT 2"), SqlError);
  EXPECT_EQ(one(*db, "SELECT count(*) FROM scratch"), 1);

  const api::CommandTable& commands = api::commands();
  const Json refused = commands.dispatch(
      "plugin:sql|execute", Json{{"db", "sqlite:life.db"},
                                 {"query", "INSERT INTO scratch VALUES (?); DELETE FROM scratch"},
                                 {"values", {4}}});
  EXPECT_EQ(refused["ok"], false) << refused.dump();
  EXPECT_EQ(one(*db, "SELECT count(*) FROM scratch"), 1);
  const Json created = commands.dispatch(
      "plugin:sql|execute",
      Json{{"db", "sqlite:life.db"}, {"query", "DELETE FROM scratch WHERE 0"}, {"values", Json::array()}});
  EXPECT_EQ(created["result"][0], 0) << created.dump();
}

// Reads run on connections of their own: a write transaction under way holds up no reader, readers see the
// last commit, and the transaction's own thread sees its uncommitted writes.
TEST(DatabasePort, ReadsDoNotWaitForAWriteUnderWay) {
  testing::TempProfile profile;
  auto db = openDatabase();
  db->run("INSERT INTO sync_log (id, kind, created_at) VALUES ('a', 'push', 1)");
  std::mutex mutex;
  std::condition_variable changed;
  bool written = false, read = false;
  Json seenOutside;
  std::thread reader([&] {
    {
      // The lock is dropped before the query. Otherwise a stuck query would keep the mutex, and
      // the writer's timed wait, which must take it again to return, could never time out.
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return written; });
    }
    seenOutside = one(*db, "SELECT count(*) FROM sync_log");
    std::lock_guard lock(mutex);
    read = true;
    changed.notify_all();
  });
  // The transaction stays open across the whole handover: it inserts, signals the reader, then
  // waits for the read to finish before it commits. The outside read therefore falls between the
  // insert and the commit.
  db->transaction([&] {
    db->run("INSERT INTO sync_log (id, kind, created_at) VALUES ('b', 'push', 1)");
    EXPECT_EQ(one(*db, "SELECT count(*) FROM sync_log"), 2);
    std::unique_lock lock(mutex);
    written = true;
    changed.notify_all();
    // Bounded only so that a reader stuck behind this transaction fails the test instead of hanging it.
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return read; }))
        << "the read waited for the write transaction";
  });
  reader.join();
  // The reader saw only the committed row 'a'. After the commit the same query gives 2.
  EXPECT_EQ(seenOutside, 1);
  EXPECT_EQ(one(*db, "SELECT count(*) FROM sync_log"), 2);
}

// Many readers and writers at once, a whole-image load among them: every read sees a whole database.
TEST(DatabasePort, ParallelReadsWritesAndALoadStayConsistent) {
  testing::TempProfile profile;
  auto db = openDatabase();
  db->run("INSERT INTO sync_log (id, kind, created_at) VALUES ('seed', 'push', 1)");
  // The image holds only the seed row, so a load drops every pair written so far and the count of
  // other rows stays even.
  const std::string image = db->exportBinary();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Even-numbered threads write pairs and odd-numbered ones count them. The thread number is
    // captured by value because the loop goes on changing it. Exceptions are caught inside the
    // thread, since one that escaped would end the process.
    threads.emplace_back([&, t] {
      try {
        for (int i = 0; i < 40; ++i) {
          if (t % 2 == 0) {
            db->transaction([&] {
              const std::string id = std::to_string(t) + "-" + std::to_string(i);
              db->run("INSERT INTO sync_log (id, kind, created_at) VALUES (?, 'push', 1)", Json::array({id}));
              db->run("INSERT INTO sync_log (id, kind, created_at) VALUES (?, 'pull', 1)",
                      Json::array({id + "b"}));
            });
          } else {
            // Rows come in pairs within one transaction: a read that saw half of one would see an odd count.
            const int64_t n = one(*db, "SELECT count(*) FROM sync_log WHERE id != 'seed'").get<int64_t>();
            if (n % 2 != 0) ++failures;
          }
        }
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    });
  }
  threads.emplace_back([&] {
    try {
      db->loadBinary(image);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // How many pairs survive depends on when the load ran, so only the seed row, present before and
  // after it, has a certain count.
  EXPECT_EQ(one(*db, "SELECT count(*) FROM sync_log WHERE id = 'seed'"), 1);
}

TEST(DatabasePort, TransactionRollsBackOnThrow) {
  testing::TempProfile profile;
  auto db = openDatabase();
  EXPECT_THROW(db->transaction([&] {
    db->run("INSERT INTO sync_log (id, kind, created_at) VALUES ('a', 'push', 1)");
    // The inner transaction ends normally, yet its row must vanish with the outer one. A nested
    // call that committed by itself would leave 'b' behind and the count at 1.
    db->transaction([&] { db->run("INSERT INTO sync_log (id, kind, created_at) VALUES ('b', 'push', 1)"); });
    throw std::runtime_error("stop");
  }),
               std::runtime_error);
  EXPECT_EQ(one(*db, "SELECT count(*) FROM sync_log"), 0);
}

// Rows handed on one at a time: in the statement's order, from one snapshot that a write during the
// walk does not disturb, and inside a transaction with its own uncommitted rows; a writing statement is
// refused.
TEST(DatabasePort, SelectEachStepsRowsFromOneSnapshot) {
  testing::TempProfile profile;
  auto db = openDatabase();
  for (int i = 0; i < 5; ++i)
    db->run("INSERT INTO sync_log (id, kind, created_at) VALUES (?, 'push', ?)",
            Json::array({std::to_string(i), i}));
  std::vector<int64_t> seen;
  std::thread writer;
  db->selectEach("SELECT created_at FROM sync_log ORDER BY created_at DESC", Json::array(), [&](Json& row) {
    seen.push_back(row["created_at"]);
    if (seen.size() == 1) {  // another thread writes while the walk is under way
      writer = std::thread(
          [&] { db->run("INSERT INTO sync_log (id, kind, created_at) VALUES ('x', 'push', 9)"); });
      writer.join();
    }
  });
  EXPECT_EQ(seen, (std::vector<int64_t>{4, 3, 2, 1, 0}));

  size_t inside = 0;
  db->transaction([&] {
    db->run("INSERT INTO sync_log (id, kind, created_at) VALUES ('y', 'push', 10)");
    db->selectEach("SELECT id FROM sync_log", Json::array(), [&](Json&) { ++inside; });
  });
  EXPECT_EQ(inside, 7u);
  EXPECT_THROW(db->selectEach("DELETE FROM sync_log", Json::array(), [](Json&) {}), SqlError);
  EXPECT_EQ(one(*db, "SELECT count(*) FROM sync_log"), 7);
}

// Member order matters: the profile is built before the port is opened inside it, and is destroyed
// after the fixture has let go of the port.
class ImageTest : public ::testing::Test {
 protected:
  testing::TempProfile profile;
  std::shared_ptr<DatabasePort> db = openDatabase();

  void addNote(const std::string& id, const std::string& title) {
    db->run(
        "INSERT INTO entries (id, kind, title, occurred_at, day_key, created_at, updated_at) "
        "VALUES (?, 'note', ?, 0, '2024-01-01', 0, 0)",
        Json::array({id, title}));
  }
  Json titles() { return db->select("SELECT id FROM entries ORDER BY id"); }
  // Counts the copies that loads leave directly in the profile folder; subfolders are not
  // searched.
  size_t backups() {
    size_t n = 0;
    for (const auto& f : std::filesystem::directory_iterator(profile.dir()))
      if (f.path().extension() == ".bak") ++n;
    return n;
  }
};

TEST_F(ImageTest, ExportThenLoadRestoresTheDatabaseAndKeepsTheOldOne) {
  addNote("a", "第一篇");
  const std::string image = db->exportBinary();
  addNote("b", "第二篇");

  db->loadBinary(image);
  EXPECT_EQ(titles(), Json::parse(R"([{"id":"a"}])"));
  EXPECT_EQ(backups(), 1u);
  EXPECT_TRUE(db->hasFts());
  // The search index must answer for the loaded rows too, not just exist.
  EXPECT_EQ(one(*db, "SELECT count(*) FROM entries_fts WHERE entries_fts MATCH '第一篇'"), 1);
  // The port keeps working for writes after the swap.
  addNote("c", "第三篇");
  EXPECT_EQ(titles().size(), 2u);
}

// Each load keeps its own copy of what it replaced, even two within the same millisecond.
TEST_F(ImageTest, EveryLoadKeepsItsOwnCopy) {
  // The fixed clock gives both loads the same time, so a backup name built from the time alone
  // would collide and leave one file.
  testing::setNow(1'700'000'000'000);
  addNote("a", "第一篇");
  const std::string image = db->exportBinary();
  addNote("b", "第二篇");
  db->loadBinary(image);
  addNote("c", "第三篇");
  db->loadBinary(image);
  EXPECT_EQ(backups(), 2u);
  EXPECT_EQ(titles(), Json::parse(R"([{"id":"a"}])"));
}

TEST_F(ImageTest, DamagedOrForeignImagesAreRefusedAndChangeNothing) {
  addNote("a", "第一篇");
  std::string image = db->exportBinary();

  std::string damaged = image;
  // Damage starts at byte 4096, leaving the file header intact, so the image still looks like a
  // database and only a check of its contents can reject it.
  for (size_t i = 4096; i < damaged.size(); i += 97) damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);

  // A sound database with none of the expected tables, so integrity alone is not enough to be
  // accepted.
  DatabasePort other(profile.dir() / "other.db");
  other.exec("CREATE TABLE notes (x); INSERT INTO notes VALUES (1);");
  const std::string foreign = other.exportBinary();

  for (const std::string& bad :
       {std::string("not a database at all"), image.substr(0, 1000), damaged, foreign}) {
    EXPECT_THROW(db->loadBinary(bad), std::exception);
    EXPECT_EQ(titles(), Json::parse(R"([{"id":"a"}])"));
  }
  // A refused load leaves no backup behind either.
  EXPECT_EQ(backups(), 0u);
}

TEST_F(ImageTest, OlderImageGainsItsColumnsAndAnUnmigratableOneIsRefused) {
  // The table definition is split in two so that book_id can be left out or put between the
  // halves. Both variants lack rrule.
  const std::string before =
      "CREATE TABLE entries (id TEXT PRIMARY KEY, kind TEXT NOT NULL, title TEXT, content TEXT, content_json "
      "TEXT, "
      "occurred_at INTEGER NOT NULL, end_at INTEGER, all_day INTEGER NOT NULL DEFAULT 0, day_key TEXT NOT "
      "NULL, "
      "status TEXT NOT NULL DEFAULT 'none', mood INTEGER, energy INTEGER, weather TEXT, location TEXT, "
      "is_private "
      "INTEGER NOT NULL DEFAULT 0, ";
  const std::string after =
      "source TEXT NOT NULL DEFAULT 'manual', created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, "
      "deleted_at "
      "INTEGER, device_id TEXT); INSERT INTO entries (id, kind, title, occurred_at, day_key, created_at, "
      "updated_at) "
      "VALUES ('old', 'note', '旧', 0, '2020-01-01', 0, 0);";
  addNote("a", "现在");

  // Missing book_id: the layout's index on it cannot be made, so the image is not one of ours.
  DatabasePort broken(profile.dir() / "broken.db");
  broken.exec(before + after);
  EXPECT_THROW(db->loadBinary(broken.exportBinary()), Error);
  EXPECT_EQ(titles(), Json::parse(R"([{"id":"a"}])"));

  DatabasePort old(profile.dir() / "old.db");
  old.exec(before + "book_id TEXT, " + after);
  db->loadBinary(old.exportBinary());
  bool hasRrule = false;
  for (const auto& c : db->select("PRAGMA table_info(entries)")) hasRrule |= c["name"] == "rrule";
  EXPECT_TRUE(hasRrule);
  EXPECT_EQ(titles(), Json::parse(R"([{"id":"old"}])"));
  // The old image had no change_counter table, so loading must have created it along with its
  // single row.
  EXPECT_EQ(one(*db, "SELECT count(*) FROM change_counter"), 1);
}

}  // namespace
}  // namespace heye::store

namespace heye::store {
namespace {

// Images made elsewhere: what they carry beyond rows never runs here, and rows that break the layout's
// rules refuse the image.
TEST_F(ImageTest, AHostileImageLeavesNothingOfItsOwnAndBreaksNoRule) {
  struct Case {
    const char* label;
    std::string sql;      // run on a copy of this profile's database before its image is taken
    const char* refusal;  // null: loaded, with nothing of the additions left
  };
  // entries as an older program might have declared it, without the layout's rules.
  const std::string loose =
      "DROP TABLE entries; CREATE TABLE entries (id TEXT PRIMARY KEY, kind TEXT, title TEXT, content TEXT, "
      "content_json TEXT, occurred_at INTEGER, end_at INTEGER, all_day INTEGER, day_key TEXT, status TEXT, "
      "mood INTEGER, energy INTEGER, weather TEXT, location TEXT, is_private INTEGER, book_id TEXT, source "
      "TEXT, "
      "created_at INTEGER, updated_at INTEGER, deleted_at INTEGER, device_id TEXT);";
  const std::string row =
      "INSERT INTO entries (id, kind, occurred_at, day_key, created_at, updated_at, all_day, "
      "status, is_private, source) VALUES ";
  const Case cases[] = {
      {"a trigger that deletes every other entry",
       "CREATE TRIGGER keep_one AFTER INSERT ON entries BEGIN DELETE FROM entries WHERE id != new.id; END;",
       nullptr},
      {"a layout trigger replaced",
       "DROP TRIGGER entries_live_count_ai; CREATE TRIGGER entries_live_count_ai AFTER INSERT ON entries "
       "BEGIN DELETE FROM entries WHERE id != new.id; END;",
       nullptr},
      {"a view, a table and an index of its own",
       "CREATE VIEW keep_one AS SELECT 1; CREATE TABLE extra (x); CREATE INDEX slow ON entries(content);",
       nullptr},
      {"a kind outside the rules",
       loose + row + "('x', 'nonsense', 0, '2024-01-01', 0, 0, 0, 'none', 0, 'manual');", "不合规则"},
      {"a missing day", loose + row + "('x', 'note', 0, NULL, 0, 0, 0, 'none', 0, 'manual');", "不合规则"},
      {"an entry without an id",
       loose + row + "(NULL, 'note', 0, '2024-01-01', 0, 0, 0, 'none', 0, 'manual');", "id 无效"},
      {"an attachment id that is a path",
       "INSERT INTO attachments (id, entry_id, file_name, created_at, updated_at) "
       "VALUES ('../../../../tmp/x', 'a', 'x.jpg', 0, 0);",
       "id 无效"},
  };
  addNote("a", "第一篇");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto copyFile = profile.dir() / "copy.db";
    std::filesystem::remove(copyFile);
    std::string image;
    {
      DatabasePort copy(copyFile, 1);
      copy.loadBinary(db->exportBinary());
      copy.exec(c.sql);
      image = copy.exportBinary();
    }
    if (c.refusal) {
      try {
        db->loadBinary(image);
        ADD_FAILURE() << "loaded";
      } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
      }
      EXPECT_EQ(titles(), Json::parse(R"([{"id":"a"}])"));
      continue;
    }
    db->loadBinary(image);
    EXPECT_TRUE(
        db->select("SELECT name FROM sqlite_master WHERE name IN ('keep_one', 'extra', 'slow')").empty());
    addNote("b" + std::to_string(&c - cases), "之后");
    EXPECT_EQ(one(*db, "SELECT count(*) FROM entries"), 2);
    EXPECT_EQ(one(*db, "SELECT value FROM meta WHERE key = 'live_entries'"), "2");
    db->run("DELETE FROM entries WHERE id != 'a'");
  }
}

}  // namespace
}  // namespace heye::store
