#pragma once
// JSON for scripts: a streaming reader that builds values straight on a VM's
// stack (from text or from a zstd stream), writers that walk a value into
// text (plain or zstd-compressed), and the "json" native module.
#include <nuvel/nuvel.h>
#include <nuvel/sqglueObject.h>

#include <cstddef>
#include <string>

class SqModules;

// Parses [first, end) as one JSON value. Whenever a value was started, one
// value is left on the stack (the result, or what was being built). True
// when no error was recorded; otherwise `error` receives the error text.
bool parse_json_text(SQVM *v, const char *first, const char *end, std::string &error);
// The same over zstd-compressed text, decoded through a bounded window.
// Nothing is pushed when the data fails to decode before any text is read.
bool parse_json_zstd(SQVM *v, const void *data, size_t size, std::string &error);

// Nesting at which the writers and the conversions to and from jsoncpp and
// RapidJSON values stop and write this string instead of the container.
constexpr int kJsonWriteDepthLimit = 200;
inline constexpr const char *kJsonTooDeepText = "<too deep>";

// The value at idx (negative: from the top) as JSON text.
std::string write_json_to_string(SQVM *v, SQInteger idx, bool pretty);
// Receives each compressed chunk.
using JsonChunkCallback = void (*)(const void *data, size_t size, void *user);
// The value at idx as compact JSON compressed by zstd (level 1), handed to
// the callback chunk by chunk. A compressor error ends the write with what
// was handed out so far, and is logged.
void write_json_to_zstd(SQVM *v, SQInteger idx, JsonChunkCallback callback, void *user);

// The held value as JSON text.
std::string nuvel_to_json_string(const Sqglue::Object &value, bool pretty);
// The text parsed into a held value; null (and the reader's text in *error,
// when given) on failure. The stack is left as it was.
Sqglue::Object parse_json_to_object(SQVM *v, const char *text, size_t len, std::string *error);

namespace bindnuvel
{
// Registers the module "json" (parse_json, parse_json_from_zstd_stream,
// object_to_json_string, object_to_zstd_json) in the manager's VM.
void bind_json(SqModules *modules);
} // namespace bindnuvel
