#pragma once
// The script module "tarsk.time": the engine's monotonic clocks, the wall
// clock, strftime formatting in local time and date tables ({year, month
// (0-11), day, hour, min, sec, dayOfWeek}) in local time and UTC.
#include <cstdint>
#include <string>

class SqModules;

namespace bindnuvel
{
void bind_tarsk_time(SqModules *modules);

// strftime of the local time under the "C" locale (the process locale that
// GTK sets must not change the text); "" when the text does not fit 64
// bytes or the time cannot be broken down.
std::string format_unixtime(const char *format, int64_t unixtime);
} // namespace bindnuvel
