// Which records an answer cites. The assistant names records as 《title》; a name opens a record only when
// the tools of that same turn returned it, so an answer can never lead to a record it did not read.
//
// citedRecords scans the answer for 《…》 marks (1 to 40 UTF-16 units between them, no closing mark, as the
// panel cuts them) and answers [{text, id}], one per distinct name that resolves: among the records in the
// turn's tool results (objects with an "id" and an entry "kind"), those whose title is the name, or, when
// none is, those whose title or text begins with it (an untitled diary is cited by its first words). A
// name that fits two different records, or none, is left out and stays plain text. Records that are
// private now are left out too, whatever the tools said.
#pragma once

#include <string>
#include <vector>

#include "core/ai/agent.h"
#include "core/common/json.h"

namespace heye::ai {

// The 《…》 names of `answer`, in order, repeats included.
std::vector<std::string> citationNames(const std::string& answer);

Json citedRecords(const std::string& answer, const std::vector<Trace>& traces);

}  // namespace heye::ai
