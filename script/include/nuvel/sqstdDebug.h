#pragma once
// The standard module "debug" (script/diagnostics/): error handlers and
// debug hooks, the call stack and locals, function signatures and
// documentation, collection, build information and the script watchdog.
#include <nuvel/nuvel.h>

// Adds the module's functions to the table at the top (it stays there) and
// installs sqstd_watchdog_hook unless a watchdog callback was already set.
SQRESULT sqstd_register_debuglib(SQVM *v);

// The script watchdog: a kick stores the time as the last kick (true); a
// check is true with no timeout or while now - last kick (wrapping 32-bit
// milliseconds) is within it, otherwise it restarts the period and is false.
SQBool sqstd_watchdog_hook(SQVM *v, SQBool kick);

// Milliseconds the watchdog reads (get_time_msec by default). Tests set
// their own; null restores the default. Answers the previous clock.
using SQWatchdogClock = SQUnsignedInteger32 (*)();
SQWatchdogClock sqstd_set_watchdog_clock(SQWatchdogClock clock);
