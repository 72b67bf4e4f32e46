#pragma once
#include <span>

// Snippets over every kind of expression, statement and run-time error whose
// values and messages must not depend on how the code was generated
// (optimizer on or off, closures hoisted or not, either interpreter loop).
std::span<const char *const> parity_snippets();
