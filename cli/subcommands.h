// The subcommands of heye-cli. Each takes the words after its name; the profile has been chosen already.
#pragma once

#include <string>
#include <vector>

namespace heye::cli {

using Words = std::vector<std::string>;

// call COMMAND [JSON-ARGS | -]: prints the JSON result; the error JSON on stderr and exit 1. With "-" the
// arguments are read from stdin.
int call(const Words& words);

}  // namespace heye::cli
