#pragma once
// What the jsoncpp and RapidJSON conversions share: the placeholder texts
// of script types JSON cannot hold, the blob object's member names, the
// bounded blob creation for payloads that declare their own size, and the
// float narrowing.
#include <json/nuvelJson.h>

#include <nuvel/nuvel.h>

#include <cstdint>

inline constexpr const char *kJsonBlobSizeKey = "!blob!";
inline constexpr const char *kJsonBlobDataKey = "data";
// Pushes never grow a VM's stack: each container level of a conversion
// reserves what it pushes (the container or the walked value, an iteration
// position, a key and a value); a level that cannot have them becomes
// "<too deep>" in the slot its parent reserved.
inline constexpr SQInteger kJsonSlotsPerLevel = 4;

// A payload may declare any size; a blob above this is not made for it.
inline constexpr uint64_t kJsonBlobMaxSize = uint64_t(256) << 20;

// "<closure>", "<nativeclosure>", ... "<unsupported type>" for a value of
// a type that has no JSON form.
const char *json_placeholder_for(SQObjectType type);

// Pushes a zero-filled blob of the declared size (capped at
// kJsonBlobMaxSize) and answers its bytes and size; pushes null and answers
// null when the blob cannot be made (no blob class in the VM, no memory).
uint8_t *push_declared_blob(SQVM *v, uint64_t declared, uint64_t &size);

// A double as the VM's 32-bit float: beyond the float range it becomes an
// infinity of its sign rather than an out-of-range conversion.
SQFloat json_narrow_to_float(double d);
