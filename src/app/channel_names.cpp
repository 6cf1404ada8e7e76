/*
 * Walks the channel table in order and checks each name's module by itself, so two names of one
 * unavailable module give two lines.
 */
#include "app/channel_names.h"

#include <string>

#include "common/console.h"

namespace rackfs {

void ReportUnansweredNames(const ChannelTable& table, const ModuleTables& modules) {
  for (const ChannelEntry& entry : table.Entries) {
    if (modules.IsAvailable(entry.Kind, entry.Module)) continue;
    Console::Err(table.File + ":" + std::to_string(entry.Line) + ": '" + entry.Name + "' names " +
                 entry.ModulePath() + ", which did not answer at start-up");
  }
}

}  // namespace rackfs
