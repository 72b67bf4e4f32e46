#pragma once
// The system ID every SDK request carries: "mac_" and an identifier.
//
// The identifier is the platform UUID (derived from the machine's ID, so
// stable across runs but not the machine ID itself) unless a system-ID
// file was set up with kav_system_id_init(); then it is the file's content,
// read again at each call. Safe to call from any thread.
#include <kav/kavPath.h>

#include <string>

std::string kav_system_id();

// Uses the file at `path` from now on: an existing file with a usable
// identifier is kept; otherwise a random one (36 characters, upper-case
// hexadecimal in groups 8-4-4-4-12) is written there. False when nothing
// usable could be set up; the platform UUID stays in use then.
//
// Usable: 1 to 511 bytes, each visible ASCII (no blank, no line break), as
// the text goes into a request header unchanged. A later call that finds
// the file missing or unusable falls back to the platform UUID.
bool kav_system_id_init(const KavPath &path);
