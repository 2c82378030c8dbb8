// heye-cli: the core of 禾页 from a terminal. See the README for the subcommands.
#include <functional>
#include <iostream>
#include <map>

#include "cli/serve_elsewhere.h"
#include "cli/subcommands.h"
#include "core/store/paths.h"

namespace {

// Goes to stderr, as stdout is kept for results; the callers then return 2.
void usage() {
  std::cerr
      << "usage: heye-cli [--profile DIR] COMMAND ...\n"
         "  call NAME [JSON|-]   run one core command, print its JSON result (- reads the JSON from stdin)\n"
         "  serve [--port N]     serve the interface on 127.0.0.1 and print its address\n"
         "  seed --entries N [--years Y]   fill an empty profile with a made-up life\n"
         "  export FILE.zip      write the export archive to FILE.zip\n"
         "  import FILE.zip      restore an export archive, print the result\n"
         "  export --obsidian FILE.zip   write the journal as an Obsidian vault\n"
         "  import-from [--check] dayone|flomo|markdown FILE   import another program's export\n"
         "  ics export|import|check FILE.ics   schedules to or from an iCalendar file\n"
         "  ask \"问题\"           ask the assistant; the answer streams to stdout, tool calls to stderr\n";
}

}  // namespace

// Reads the options before the subcommand, looks its name up in a table and returns its exit code.
int main(int argc, char** argv) {
  using namespace heye;
  std::vector<std::string> words(argv + 1, argv + argc);
  size_t i = 0;
  // Stops at the first word without a leading "--", so options after the subcommand, such as
  // serve's --port, are left for it to read.
  while (i < words.size() && words[i].rfind("--", 0) == 0) {
    if (words[i] == "--profile" && i + 1 < words.size()) {
      // The profile has to be chosen before the subcommand runs, since that is what opens the
      // store.
      store::usePaths(store::profilePaths(words[i + 1]));
      i += 2;
    } else {
      usage();
      return 2;
    }
  }
  if (i >= words.size()) {
    usage();
    return 2;
  }
  // Without HEYE_SERVE_IN_PROCESS, serve ignores the parsed words and passes on the whole argv,
  // including any --profile in front of it.
  static const std::map<std::string, std::function<int(const cli::Words&)>> subcommands = {
      {"call", cli::call},
#ifdef HEYE_SERVE_IN_PROCESS
      {"serve", cli::serve},
#else
      {"serve", [argv](const cli::Words&) { return cli::serveElsewhere(argv); }},
#endif
      {"seed", cli::seed},
      {"ask", cli::ask},
      {"export", cli::exportZip},
      {"import", cli::importZip},
      {"import-from", cli::importFrom},
      {"ics", cli::ics},
  };
  auto it = subcommands.find(words[i]);
  if (it == subcommands.end()) {
    usage();
    return 2;
  }
  try {
    // Only the words after the name are passed: for "--profile D ics check F", i is 2 and ics gets
    // "check" and "F". With nothing after the name the list is empty.
    return it->second(cli::Words(words.begin() + static_cast<long>(i) + 1, words.end()));
  } catch (const std::exception& e) {
    // Catches what a subcommand lets through, in plain text; export, import and ics report their
    // own failures as JSON.
    std::cerr << "heye-cli: " << e.what() << "\n";
    return 1;
  }
}
