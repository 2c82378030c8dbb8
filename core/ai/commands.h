// Bridge commands of the AI assistant: settings, the model and read-scope tables, sealed secrets, the chat
// client and the agent (runAgent, askOnce, testConnection, runTool, buildContext, maskPii), the running
// conversation and the daily insight.
#pragma once

#include "core/api/command_table.h"

namespace heye::ai {
void registerCommands(api::CommandTable& table);
}
