#pragma once
#include <ioSys/tarsDataBlock.h>
#include <testing/logCapture.h>

// The launcher's switches: block errors are logged, not fatal.
struct NonFatalSwitches
{
  NonFatalSwitches() { dblk::disableFatalErrors(); }
  ~NonFatalSwitches() { dblk::enableFatalErrors(); }
};
