#pragma once
// Script values to and from RapidJSON documents, the form in which script
// payloads cross threads and VMs: the document owns every string and array
// of the tree, so destroying it frees the payload at once. A blob travels
// as {"!blob!": size, "data": all its bytes as one string}. Strings keep
// their zero bytes; member names are cut at theirs. Containers nested 200
// deep become "<too deep>".
#include <nuvel/sqglueObject.h>

#include <rapidjson/document.h>

#include <cstdint>
#include <optional>
#include <string>

// The value into the document, on the document's own allocator. Types JSON
// cannot hold become constant placeholder strings; members whose keys are
// not strings are dropped.
void nuvel_to_rapidjson(rapidjson::Document &out, const Sqglue::Object &value);
void nuvel_to_rapidjson_value(rapidjson::Value &out, const Sqglue::Object &value,
                              rapidjson::Document::AllocatorType &allocator);
// The value built in the VM, held in `out`; nothing is left on the stack. A
// blob's "data" is copied up to its declared size; a "data" that is not a
// string leaves it zero-filled; a negative or unobtainable size gives null.
void rapidjson_to_nuvel(Sqglue::Object &out, SQVM *v, const rapidjson::Value &value);

// Adds to `object` the member `name` holding {"!blob!": size, "data": a
// copy of the bytes}.
void add_rapidjson_blob_member(rapidjson::Value &object, const char *name, const void *bytes, int32_t size,
                               rapidjson::Document::AllocatorType &allocator);

// Parses strict JSON (a zero byte ends the text) with RapidJSON's reader
// straight onto the stack: on success the value stands on the top and the
// result is empty. Numbers above the signed 64-bit range that RapidJSON
// reads as unsigned 64-bit become floats. At most 129 levels of nesting. On
// failure nothing is left pushed and the result is "JSON parse error: %s
// (%u)" (RapidJSON's English text and the byte offset) or "JSON parse
// error: nested levels limit reached 128".
std::optional<std::string> parse_json_direct(SQVM *v, const char *text, size_t length);
