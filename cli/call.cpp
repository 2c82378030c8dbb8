#include <iostream>

#include "cli/subcommands.h"
#include "core/api/command_table.h"

namespace heye::cli {

int call(const Words& words) {
  if (words.empty()) {
    std::cerr << "usage: heye-cli call COMMAND [JSON-ARGS]\n";
    return 2;
  }
  const Json answer = api::commands().dispatchText(words[0], words.size() > 1 ? words[1] : "");
  if (answer["ok"].get<bool>()) {
    std::cout << answer["result"].dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
    return 0;
  }
  std::cerr << answer["error"].dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
  return 1;
}

}  // namespace heye::cli
