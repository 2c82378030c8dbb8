// `heye-cli serve` in a program of its own.
//
// The server needs the HTTP library (with its TLS and compression libraries) and the interface's Asset
// table, which a call from a terminal never uses but would load at every start. So heye-cli does not link
// them: its `serve` replaces the process by heye-serve (the same tool, server included) with the same
// arguments, so the process id, the standard streams, the environment and the exit status are the
// caller's as before. heye-serve is looked for beside heye-cli (a build), then in <program
// folder>/../lib/heye/ (an installed program).
#pragma once

namespace heye::cli {

// Does not return when heye-serve starts; otherwise says why on stderr and answers exit status 1.
int serveElsewhere(char** argv);

}  // namespace heye::cli
