#pragma once
// The engine tests' log capture lives with the shared test helpers.
#include <testing/logLines.h>
