#pragma once

#include "channels/channel_table.h"
#include "modules/module_tables.h"

namespace rackfs {

// One line on standard error for each name of a module that did not answer
// at start-up: "FILE:LINE: 'NAME' names digital-input/2, which did not
// answer at start-up". The start goes on; such a name's link leads nowhere.
void ReportUnansweredNames(const ChannelTable& table, const ModuleTables& modules);

}  // namespace rackfs
