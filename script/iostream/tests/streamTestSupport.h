#pragma once
// A script system with the io and blob libraries in its root table, driven
// through the public API: instances made by calling the classes, methods
// called with sq_call, every result rendered as text so tables of cases
// cover values and errors alike. Closing the system checks that every
// blob and file object went back through its release hook.
#include "../../vm/tests/apiTestSupport.h"

#include <nuvel/sqstdBlob.h>
#include <nuvel/sqstdIo.h>

#include <charconv>
#include <optional>
#include <variant>
#include <vector>

struct Null
{
};
// One argument: text, an integer, a float, null, or a value.
using Arg = std::variant<std::string, SQInteger, SQFloat, Null, SQObjectPtr>;

// A float argument (SQFloat literals would need an f suffix everywhere).
inline Arg F(double d) { return Arg(SQFloat(d)); }

class StreamTest : public ApiTest
{
protected:
  void SetUp() override
  {
    ApiTest::SetUp();
    sq_pushroottable(v);
    ASSERT_EQ(sqstd_register_iolib(v), SQ_OK) << lastError();
    ASSERT_EQ(sqstd_register_bloblib(v), SQ_OK) << lastError();
    ASSERT_EQ(sq_gettop(v), 1) << "registration leaves only the table";
    sq_settop(v, 0);
  }

  void push(const Arg &a)
  {
    if (auto *s = std::get_if<std::string>(&a))
      sq_pushstring(v, s->data(), SQInteger(s->size()));
    else if (auto *i = std::get_if<SQInteger>(&a))
      sq_pushinteger(v, *i);
    else if (auto *f = std::get_if<SQFloat>(&a))
      sq_pushfloat(v, *f);
    else if (auto *o = std::get_if<SQObjectPtr>(&a))
      sq_pushobject(v, *o);
    else
      sq_pushnull(v);
  }

  SQObjectPtr global(const char *name)
  {
    sq_pushroottable(v);
    sq_pushstring(v, name, -1);
    EXPECT_EQ(sq_rawget(v, -2), SQ_OK) << name;
    SQObjectPtr o = at(-1);
    sq_settop(v, 0);
    return o;
  }

  // The global class called with the arguments: the instance, or nullopt with the error in `error`.
  std::optional<SQObjectPtr> make(const char *cls, const std::vector<Arg> &args = {})
  {
    sq_pushobject(v, global(cls));
    sq_pushroottable(v);
    for (const Arg &a : args)
      push(a);
    std::optional<SQObjectPtr> out;
    if (sq_call(v, SQInteger(args.size()) + 1, true, false) == SQ_OK)
      out = at(-1);
    else
      error = lastError();
    sq_settop(v, 0);
    return out;
  }
  SQObjectPtr blob(SQInteger size = -1)
  {
    auto b = size < 0 ? make("blob") : make("blob", {size});
    EXPECT_TRUE(b.has_value()) << error;
    return b.value_or(SQObjectPtr());
  }

  // Calls fn with self as this; the rendered result or "error: <message>".
  std::string callWith(const SQObjectPtr &fn, const SQObjectPtr &self, const std::vector<Arg> &args)
  {
    sq_pushobject(v, fn);
    sq_pushobject(v, self);
    for (const Arg &a : args)
      push(a);
    std::string out;
    if (sq_call(v, SQInteger(args.size()) + 1, true, false) != SQ_OK)
      out = "error: " + lastError();
    else
      out = render(-1);
    sq_settop(v, 0);
    return out;
  }

  // The member `name` of self (as a script reads it), called on self.
  std::string call(const SQObjectPtr &self, const char *name, const std::vector<Arg> &args = {})
  {
    return callWith(member(self, name), self, args);
  }

  SQObjectPtr member(const SQObjectPtr &self, const char *name)
  {
    sq_pushobject(v, self);
    sq_pushstring(v, name, -1);
    SQObjectPtr out;
    if (sq_get(v, -2) == SQ_OK)
      out = at(-1);
    else
      ADD_FAILURE() << "no member " << name << ": " << lastError();
    sq_settop(v, 0);
    return out;
  }

  // self[key] read the VM's way (delegates, _get); "missing" when the
  // lookup failed without an error.
  std::string getKey(const SQObjectPtr &self, const Arg &key)
  {
    sq_pushobject(v, self);
    push(key);
    sq_reseterror(v);
    std::string out = sq_get(v, -2) == SQ_OK               ? render(-1)
                      : v->lastError.tag == OT_NULL ? "missing"
                                                           : "error: " + lastError();
    sq_settop(v, 0);
    return out;
  }
  std::string setKey(const SQObjectPtr &self, const Arg &key, const Arg &val)
  {
    sq_pushobject(v, self);
    push(key);
    push(val);
    std::string out = sq_set(v, -3) == SQ_OK ? "ok" : "error: " + lastError();
    sq_settop(v, 0);
    return out;
  }

  // Keys and values of a foreach over the value, "k=v,..." or "error: ...".
  std::string foreachPairs(const SQObjectPtr &self)
  {
    SQObjectPtr key, val, iterator;
    std::string out;
    for (int guard = 0; guard < 1000; guard++)
    {
      SQInteger jump = 0;
      if (!v->ForeachStep(self, key, val, iterator, 2, jump))
        return "error: " + lastError();
      if (jump == 2)
        return out;
      sq_pushobject(v, key);
      sq_pushobject(v, val);
      out += (out.empty() ? "" : ",") + render(-2) + "=" + render(-1);
      sq_settop(v, 0);
    }
    return "error: no end";
  }

  // The blob's bytes in hex ("01 00 ff"), "-" when empty.
  std::string bytes(const SQObjectPtr &b)
  {
    sq_pushobject(v, b);
    SQUserPointer p = nullptr;
    std::string out;
    if (sqstd_getblob(v, -1, &p) != SQ_OK)
      out = "error: " + lastError();
    else
    {
      SQInteger n = sqstd_getblobsize(v, -1);
      static const char digits[] = "0123456789abcdef";
      for (SQInteger i = 0; i < n; i++)
      {
        unsigned c = static_cast<unsigned char *>(p)[i];
        out += (i ? " " : "") + std::string{digits[c >> 4], digits[c & 15]};
      }
      if (n == 0)
        out = "-";
    }
    sq_settop(v, 0);
    return out;
  }

  SQBlob *nativeBlob(const SQObjectPtr &b)
  {
    SQUserPointer p = nullptr;
    EXPECT_EQ(sq_obj_getinstanceup(&b, &p, SQSTD_BLOB_TYPE_TAG()), SQ_OK);
    return static_cast<SQBlob *>(static_cast<SQStream *>(p));
  }

  // Values as the cases write them: null, 5, 1.5, 'text' (bytes below 0x20
  // as \xNN), blob[size] for blob instances.
  std::string render(SQInteger idx)
  {
    const SQObjectPtr &o = at(idx);
    switch (o.tag)
    {
      case OT_NULL: return "null";
      case OT_BOOL: return o.val.nInteger ? "true" : "false";
      case OT_INTEGER: return std::to_string(o.val.nInteger);
      case OT_FLOAT:
      {
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof(buf), o.val.fFloat);
        return std::string(buf, r.ptr);
      }
      case OT_STRING:
      {
        std::string s = "'";
        const SQString *str = o.val.pString;
        for (SQInteger i = 0; i < str->len; i++)
        {
          unsigned char c = static_cast<unsigned char>(str->Chars()[i]);
          if (c < 0x20 || c >= 0x7f)
          {
            char buf[8];
            snprintf(buf, sizeof(buf), "\\x%02x", c);
            s += buf;
          }
          else
            s += char(c);
        }
        return s + "'";
      }
      case OT_INSTANCE:
      {
        SQUserPointer p = nullptr;
        if (sq_obj_getinstanceup(&o, &p, SQSTD_BLOB_TYPE_TAG()) == SQ_OK && p)
          return "blob[" + std::to_string(static_cast<SQBlob *>(static_cast<SQStream *>(p))->Size()) + "]";
        return "<instance>";
      }
      default: return std::string("<") + sq_gettypename(SQObjectType(o.tag)) + ">";
    }
  }

  std::string error;
};
