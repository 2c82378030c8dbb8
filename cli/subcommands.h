// The subcommands of heye-cli. Each takes the words after its name; the profile has been chosen already.
#pragma once

#include <string>
#include <vector>

namespace heye::cli {

using Words = std::vector<std::string>;

// call COMMAND [JSON-ARGS | -]: prints the JSON result; the error JSON on stderr and exit 1. With "-" the
// arguments are read from stdin.
int call(const Words& words);

// serve [--port N]: serves the interface and the bridge on 127.0.0.1 (port 0 or none: a free one), prints
// "http://127.0.0.1:PORT/?token=…" and runs until interrupted. --ui-dir DIR serves the interface from a
// folder instead of the built-in Asset table (while developing the interface).
int serve(const Words& words);
// ask "问题": asks the assistant; the answer streams to stdout, each tool call is listed on stderr. Ctrl-C
// stops it (exit code 130); any other failure prints its friendly text on stderr (exit code 1).
int ask(const Words& words);
// seed --entries N [--years Y]: fills the profile with a made-up life (deterministic), prints the counts.
int seed(const Words& words);
// export FILE.zip: writes the export archive to FILE.zip (a progress line on stderr while photos are added),
// prints {fileName, summary, entries, images}. import FILE.zip: restores it, prints the ImportResult; the
// warnings go to stderr. Failures print the error JSON on stderr and exit 1.
int exportZip(const Words& words);
int importZip(const Words& words);
// import-from [--check] dayone|flomo|markdown FILE: imports another program's export (--check only prints
// what it holds); prints the report. export --obsidian FILE.zip writes the journal as an Obsidian vault.
// ics export|import|check FILE.ics: schedules to or from an iCalendar file.
int importFrom(const Words& words);
int exportVault(const std::string& file);
int ics(const Words& words);

}  // namespace heye::cli
