/*
 * Parses the options, fills the profile through seedLife and prints the counts it returns as JSON,
 * with the elapsed milliseconds added. Bad arguments return 2 before seedLife runs.
 */
#include <chrono>
#include <iostream>
#include <string>

#include "cli/subcommands.h"
#include "core/records/seed.h"

namespace heye::cli {

int seed(const Words& words) {
  records::SeedOptions options;
  bool haveEntries = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const bool hasValue = i + 1 < words.size();
    try {
      if (words[i] == "--entries" && hasValue) {
        options.entries = std::stoll(words[++i]);
        haveEntries = true;
      } else if (words[i] == "--years" && hasValue) {
        options.years = std::stoi(words[++i]);
      } else {
        // Unknown words and options missing their value share the catch below with numbers that
        // std::stoll or std::stoi reject.
        throw std::invalid_argument(words[i]);
      }
    } catch (const std::exception&) {
      std::cerr << "usage: heye-cli seed --entries N [--years Y]\n";
      return 2;
    }
  }
  // --entries is required, though 0 is accepted; without --years the default in SeedOptions stays.
  if (!haveEntries || options.entries < 0 || options.years < 0) {
    std::cerr << "usage: heye-cli seed --entries N [--years Y]\n";
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  Json counts = records::seedLife(options);
  counts["ms"] =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  std::cout << counts.dump() << "\n";
  return 0;
}

}  // namespace heye::cli
