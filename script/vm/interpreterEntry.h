#pragma once
// The installed interpreter entries (sq_set_interpreter), for the VM's own
// callers that run a frame they set up themselves.
#include <nuvel/vm.h>

extern SQInterpreterEntry sq_plain_interpreter;
extern SQInterpreterEntry sq_debug_interpreter;
