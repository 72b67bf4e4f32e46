#pragma once
// The texts a project's error description is made of: what failed, where,
// and the system's reason in words, so a person can act on it ("No space
// left on device: 12.3 MB more needed on /games").
#include <kav/kavPath.h>

#include <cstdint>
#include <string>

// The system's text of an errno value ("Read-only file system").
std::string kavd_reason_text(int error);
// A byte count for people: "12.3 MB", "512 KB", "17 bytes" (decimal units,
// tenths cut, never through the process locale).
std::string kavd_size_text(uint64_t bytes);
// "<reason>: cannot write in <folder>".
std::string kavd_write_error_text(int error, const KavPath &folder);
// Why `folder` cannot be written: the errno of the failing access check, or
// 0 when it can be (or does not exist yet and its nearest parent can be).
int kavd_folder_write_error(const KavPath &folder);
// The free space of the volume of `path`'s nearest existing folder (a game
// folder of a first install may not exist yet); false when it cannot be
// asked.
bool kavd_free_space_at(const KavPath &path, uint64_t &free);
// "No space left on device: <needed - free> more needed on <folder>".
std::string kavd_space_error_text(uint64_t needed, uint64_t free, const KavPath &folder);
// Why a stored manifest could not be loaded: "The manifest <path> is
// missing", "<reason>: cannot read <path>" or "The manifest <path> is
// damaged" (read, but not a manifest).
std::string kavd_manifest_problem_text(const KavPath &path);
