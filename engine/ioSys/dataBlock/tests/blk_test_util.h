#pragma once
#include <ioSys/tarsDataBlock.h>
#include <testing/logCapture.h>

using LogCapture = ErrorLogCapture;

// The launcher's switches: block errors are logged, not fatal.
struct NonFatalSwitches
{
  NonFatalSwitches() { dblk::disableFatalErrors(); }
  ~NonFatalSwitches() { dblk::enableFatalErrors(); }
};
