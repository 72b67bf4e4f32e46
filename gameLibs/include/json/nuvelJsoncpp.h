#pragma once
// Script values to and from jsoncpp values, the form in which native code
// hands JSON-like payloads to scripts. A blob travels as the object
// {"!blob!": size, "data": [offset, text, offset, text, ...]} listing its
// runs of non-zero bytes ("data" null when there is none); any object with
// "!blob!" becomes a blob on the way back. Strings are cut at their first
// zero byte both ways. Containers nested 200 deep become "<too deep>".
#include <nuvel/sqglueObject.h>

#include <json/value.h>

// Any script value; types JSON cannot hold become placeholder strings
// ("<closure>", ...), keys that are not strings become their text (with one
// error line per table).
Json::Value nuvel_to_jsoncpp(const Sqglue::Object &value);
// The per-value step of nuvel_to_jsoncpp (containers go back to it).
Json::Value nuvel_to_jsoncpp_value(const Sqglue::Object &value);
// The value built in the VM, held; nothing is left on the stack. A blob
// whose declared size cannot be had arrives as null; runs that do not fit
// the declared size are left out.
Sqglue::Object jsoncpp_to_nuvel(SQVM *v, const Json::Value &value);
