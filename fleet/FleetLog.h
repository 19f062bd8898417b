// The fleet's logging categories (stderr): the fleet (membership, moves, the state folder) and
// the modules' connections and commands. `QT_LOGGING_RULES="twinlink.fleet.module.info=false"`
// quiets the second.
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcFleet)
Q_DECLARE_LOGGING_CATEGORY(lcModule)
