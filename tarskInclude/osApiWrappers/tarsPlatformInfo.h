#pragma once
// Platform names and models the scripts can ask for, and the floating-point
// mode every engine thread runs in.

// These strings are part of settings patch names, manifest tags and the web
// API, so they stay those of the platform the launcher was made for.
const char *get_platform_string_id(); // "macosx"
const char *get_host_platform();      // "macOS"
// "arm64" or "x86_64"; "?" when the processor type cannot be read.
const char *get_host_arch();
// The machine name as `uname` gives it, mapped to get_host_arch's answers.
const char *host_arch_from_machine(const char *machine);

int get_console_model();
const char *get_console_model_revision(int model);

// Denormal results flush to zero and denormal inputs read as zero, rounding
// to nearest; every other mode bit stays.
void enable_float_flush_to_zero();
