// Shared pieces of the import tests: records made through the repositories, what an import left behind,
// and small zips and folders written on the spot.
#pragma once

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "backup/fixture.h"
#include "core/records/entries.h"
#include "core/records/links.h"
#include "core/records/tags.h"
#include "core/store/database.h"

namespace heye::imports::test {

using backup::test::Member;
using backup::test::readZip;
using backup::test::Scratch;
using backup::test::writeZip;

// Writes `files` (name -> bytes) under `root`, making folders as needed.
inline void writeFolder(const std::filesystem::path& root, const std::map<std::string, std::string>& files) {
  for (const auto& [name, bytes] : files) {
    std::filesystem::create_directories((root / name).parent_path());
    std::ofstream(root / name, std::ios::binary) << bytes;
  }
}

inline std::vector<Member> members(const std::map<std::string, std::string>& files) {
  std::vector<Member> out;
  for (const auto& [name, bytes] : files) out.push_back({name, bytes});
  return out;
}

inline int64_t count(const std::string& sql) {
  return store::openDatabase()->select(sql)[0]["n"].get<int64_t>();
}

// Live entries of a kind by title (or by day key for diaries): {content, tags, links (titles they point at)}.
inline Json recordsByTitle(const std::string& kind) {
  auto db = store::openDatabase();
  Json out = Json::object();
  for (const auto& row : db->select("SELECT id, title, content, day_key, mood FROM entries WHERE deleted_at "
                                    "IS NULL AND kind = ? ORDER BY "
                                    "day_key, title",
                                    Json::array({kind}))) {
    Json tags = Json::array();
    for (const auto& tag : records::listEntryTags(row["id"])) tags.push_back(tag["name"]);
    std::sort(tags.begin(), tags.end());
    Json links = Json::array();
    for (const auto& link :
         db->select("SELECT e.title FROM entry_links l JOIN entries e ON e.id = l.to_id WHERE "
                    "l.from_id = ? AND l.deleted_at IS NULL ORDER BY e.title",
                    Json::array({row["id"]})))
      links.push_back(link["title"]);
    const std::string key =
        kind == "diary" ? row["day_key"].get<std::string>() : row["title"].get<std::string>();
    out[key] = {{"content", row["content"]}, {"tags", tags}, {"links", links}, {"mood", row["mood"]}};
  }
  return out;
}

}  // namespace heye::imports::test
