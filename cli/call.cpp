#include <iostream>
#include <iterator>

#include "cli/subcommands.h"
#include "core/api/command_table.h"

namespace heye::cli {

int call(const Words& words) {
  if (words.empty()) {
    std::cerr << "usage: heye-cli call COMMAND [JSON-ARGS | -]\n";
    return 2;
  }
  std::string argsText = words.size() > 1 ? words[1] : "";
  // "-" reads the arguments from stdin: one argument word is limited to 128 KiB, too small for images.
  if (argsText == "-")
    argsText.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  const Json answer = api::commands().dispatchText(words[0], argsText);
  if (answer["ok"].get<bool>()) {
    std::cout << answer["result"].dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
    return 0;
  }
  std::cerr << answer["error"].dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
  return 1;
}

}  // namespace heye::cli
