// Reading one object record (sqstd_deserialize_object). Records come from
// files and the network, so the reader decodes outside data: nesting is
// capped at the writer's depth, and no count or length makes it allocate
// more than the stream still holds. When the stream can tell its length,
// every count is checked against the bytes left before anything is made:
// an element takes at least one byte, a table entry two, a string its
// length, and what open containers still need for their unread elements
// is set aside, so nested counts cannot each claim the same bytes. When it
// cannot, containers grow as they fill and strings arrive in bounded pieces.
#include "serializeFormat.h"

#include <nuvel/array.h>
#include <nuvel/class.h>
#include <nuvel/nuvel.h>
#include <nuvel/sqstdStream.h>
#include <nuvel/string.h>
#include <nuvel/table.h>

#include <algorithm>
#include <vector>

using namespace sqstd_serial;

namespace
{
constexpr const char *END_OF_DATA = "Unexpected end of data during deserialization";
// On a stream that cannot tell its length, containers start with at most
// this many slots and strings are read in pieces of at most this many bytes.
constexpr SQInteger UNBOUNDED_SLOTS = 1024;
constexpr SQInteger UNBOUNDED_PIECE = 16384;
// Stack slots one nesting level may use: the container or the instance
// with its __setstate call (instance, method, instance, state, classes)
// and the value just read.
constexpr SQInteger SLOTS_PER_LEVEL = 8;

class ObjectReader
{
public:
  ObjectReader(SQVM *v, SQStream *stream, const SQObject &classes) : v_(v), stream_(stream), classes_(classes)
  {
    const SQInteger len = stream->Len(), pos = stream->Tell();
    bounded_ = len >= 0 && pos >= 0 && pos <= len;
    left_ = bounded_ ? len - pos : 0;
  }

  // Pushes the value on success.
  bool record()
  {
    if (SQ_FAILED(sq_reservestack(v_, SLOTS_PER_LEVEL)))
      return false;
    uint8_t marker;
    if (!byte(marker))
      return false;
    if (marker != START_MARKER)
      return fail("Invalid start marker during deserialization");
    if (!value() || !byte(marker))
      return false;
    if (marker != END_MARKER)
      return fail("Invalid end marker during deserialization");
    return true;
  }

  // The message of the step that failed; null for a failure without one.
  const char *error = nullptr;

private:
  bool fail(const char *message)
  {
    error = message;
    return false;
  }

  // Any count other than the one asked for is the end of the data.
  bool bytes(void *out, SQInteger n)
  {
    if (stream_->Read(out, n) != n)
      return fail(END_OF_DATA);
    left_ -= n;
    return true;
  }
  bool byte(uint8_t &b) { return bytes(&b, 1); }
  template <class T> bool number(T &out) { return bytes(&out, sizeof(T)); }

  // Whether n more bytes can still be in the stream beside what open
  // containers need; the length is asked again before refusing, in case
  // script code run meanwhile wrote to the stream.
  bool fits(SQInteger n)
  {
    if (!bounded_ || promised_ + n <= left_)
      return true;
    const SQInteger len = stream_->Len(), pos = stream_->Tell();
    if (len >= 0 && pos >= 0 && pos <= len)
      left_ = len - pos;
    return promised_ + n <= left_ || fail(END_OF_DATA);
  }
  // Sets aside the least bytes n elements of a new container take.
  bool claim(SQInteger n)
  {
    if (!fits(n))
      return false;
    promised_ += n;
    return true;
  }
  // The slots to make a container or instance with, before its elements.
  SQInteger initialSize(SQInteger n) const { return bounded_ ? n : std::min(n, UNBOUNDED_SLOTS); }

  bool enter()
  {
    if (++depth_ > MAX_DEPTH)
      return fail("Maximum deserialization depth exceeded");
    return SQ_SUCCEEDED(sq_reservestack(v_, SLOTS_PER_LEVEL));
  }

  bool value()
  {
    uint8_t tag;
    if (!byte(tag))
      return false;
    if (tag >= 0x80)
      return fail("Unsupported object type during deserialization");
    const uint8_t low = tag & 0x0F;
    switch (tag >> 4)
    {
      case KIND_NULL: v_->PushNull(); return true;
      case KIND_BOOL: v_->Push(SQObjectPtr(low != 0)); return true;
      case KIND_INTEGER: return integer(low);
      case KIND_FLOAT: return real(low);
      case KIND_STRING: return string(low);
      case KIND_ARRAY: return enter() && array(low) && leave();
      case KIND_TABLE: return enter() && table(low) && leave();
      default: return enter() && instance(low) && leave();
    }
  }
  bool leave()
  {
    depth_--;
    return true;
  }

  template <class T> bool pushInteger()
  {
    T n;
    if (!number(n))
      return false;
    v_->Push(SQObjectPtr(SQInteger(n)));
    return true;
  }
  bool integer(uint8_t low)
  {
    switch (low)
    {
      case 0:
      case 1:
      case 2:
      case 3: v_->Push(SQObjectPtr(SQInteger(low) - 1)); return true;
      case 4: return pushInteger<int8_t>();
      case 5: return pushInteger<int16_t>();
      case 6: return pushInteger<int32_t>();
      case 7: return pushInteger<int64_t>();
      default: return fail("Invalid integer type during deserialization");
    }
  }

  bool real(uint8_t low)
  {
    if (low < 6)
    {
      v_->Push(SQObjectPtr(SQFloat(SHORT_FLOATS[low])));
      return true;
    }
    if (low == 6)
    {
      float f;
      if (!number(f))
        return false;
      v_->Push(SQObjectPtr(SQFloat(f)));
      return true;
    }
    if (low == 7)
    {
      double d;
      if (!number(d))
        return false;
      v_->Push(SQObjectPtr(SQFloat(d)));
      return true;
    }
    return fail("Invalid float type during deserialization");
  }

  // A count of 1, 2 or 4 bytes as its unsigned value.
  bool width(int bytes_wide, uint32_t &out)
  {
    if (bytes_wide == 1)
    {
      uint8_t n;
      if (!number(n))
        return false;
      out = n;
      return true;
    }
    if (bytes_wide == 2)
    {
      uint16_t n;
      if (!number(n))
        return false;
      out = n;
      return true;
    }
    return number(out);
  }

  bool string(uint8_t low)
  {
    if (low == 0)
    {
      sq_pushstring(v_, "", 0);
      return true;
    }
    if (low > 6)
      return fail("Invalid string type during deserialization");
    const int wide = low <= 3 ? 1 << (low - 1) : 1 << (low - 4);
    uint32_t n;
    if (!width(wide, n))
      return false;
    if (low >= 4)
    {
      if (n >= strings_.size())
        return fail("String index out of bounds during deserialization");
      v_->Push(strings_[n]);
      return true;
    }
    if (wide == 4 && n >= MAX_READ_COUNT)
      return fail("String too large during deserialization");
    if (!fits(n))
      return false;
    SQChar *pad = nullptr;
    for (SQInteger got = 0; got < SQInteger(n);)
    {
      const SQInteger piece = bounded_ ? SQInteger(n) - got : std::min(SQInteger(n) - got, UNBOUNDED_PIECE);
      pad = sq_getscratchpad(v_, got + piece);
      if (!bytes(pad + got, piece))
        return false;
      got += piece;
    }
    sq_pushstring(v_, n ? pad : "", SQInteger(n));
    strings_.push_back(v_->Top());
    return true;
  }

  // A 1-byte or 4-byte element count; false with the kind's messages.
  bool count(uint8_t low, uint32_t &n, const char *too_large, const char *invalid)
  {
    if (low == 1)
      return width(1, n);
    if (low != 2)
      return fail(invalid);
    if (!width(4, n))
      return false;
    return n < MAX_READ_COUNT || fail(too_large);
  }

  bool array(uint8_t low)
  {
    uint32_t n = 0;
    if (low != 0 &&
        (!count(low, n, "Array too large during deserialization", "Invalid array type during deserialization") ||
          !claim(n)))
      return false;
    sq_newarray(v_, 0);
    SQArray *a = v_->Top().val.pArray;
    a->Reserve(initialSize(n));
    for (uint32_t i = 0; i < n; i++)
    {
      if (bounded_)
        promised_--;
      if (!value())
        return false;
      a->Append(v_->Top());
      v_->Pop();
    }
    return true;
  }

  bool table(uint8_t low)
  {
    uint32_t n = 0;
    if (low != 0 &&
        (!count(low, n, "Table too large during deserialization", "Invalid table type during deserialization") ||
          !claim(2 * SQInteger(n))))
      return false;
    sq_newtableex(v_, initialSize(n));
    SQTable *t = v_->Top().val.pTable;
    for (uint32_t i = 0; i < n; i++)
    {
      if (bounded_)
        promised_--;
      if (!value())
        return false;
      if (bounded_)
        promised_--;
      if (!value())
        return false;
      t->NewSlot(v_->GetUp(-2), v_->GetUp(-1));
      v_->Pop(2);
    }
    return true;
  }

  // A script constructor passes when `this` alone can call it: every
  // declared parameter after `this` has a default value.
  bool constructorCallable(const SQObjectPtr &ctor)
  {
    if (ctor.tag == OT_NATIVECLOSURE)
      return ctor.val.pNativeClosure->nParamsCheck < 2;
    const SQFunctionProto *f = ctor.val.pClosure->function;
    const SQInteger n = f->nParameters - (f->varParams ? 1 : 0);
    return n == 1 || (n > 1 && f->nDefaultParams >= n - 1);
  }

  bool newClass(SQObjectPtr &cls)
  {
    uint8_t len;
    SQChar name[256];
    if (!byte(len) || !bytes(name, len))
      return false;
    SQObjectPtr key(v_, name, len);
    if (classes_.tag != OT_TABLE)
      return fail("Instance found during deserialization, but available classes not set or not a table");
    if (!classes_.val.pTable->Get(key, cls))
      return fail("Class not found in available classes during deserialization");
    if (cls.tag != OT_CLASS)
      return fail("Value found in available classes is not a class during deserialization");
    classes_read_.push_back(cls);
    const SQClass *c = cls.val.pClass;
    if (c->constructorIdx < 0 || c->constructorIdx >= SQInteger(c->methods.size()))
      return true;
    const SQObjectPtr &ctor = c->methods[SQUnsignedInteger32(c->constructorIdx)];
    if (!is_function(ctor))
      return fail("Class constructor must be a closure or native closure during deserialization");
    return constructorCallable(ctor) ||
           fail("Class constructor must accept call with all default arguments during deserialization");
  }

  bool instance(uint8_t low)
  {
    if (setstate_.tag == OT_NULL)
      setstate_ = SQObjectPtr(v_, SETSTATE, -1);
    SQObjectPtr cls;
    if (low == 0x0F)
    {
      if (!newClass(cls))
        return false;
    }
    else
    {
      uint8_t b;
      if (!byte(b))
        return false;
      const size_t number = size_t(low) << 8 | b;
      if (number >= classes_read_.size())
        return fail("Class index out of bounds during deserialization");
      cls = classes_read_[number];
    }
    SQObjectPtr method;
    if (!v_->GetFound(cls, setstate_, method, SQ_GET_RAW | SQ_GET_NO_RAISE | SQ_GET_NO_TYPE_METHODS))
      return fail("Class must have __setstate method for deserialization");
    if (!is_function(method))
      return fail("Class method __setstate must be a closure");

    // The class called with a null `this` makes the instance and runs its
    // constructor without arguments.
    const SQInteger height = sq_gettop(v_);
    v_->Push(cls);
    v_->PushNull();
    if (SQ_FAILED(sq_call(v_, 1, true, true)))
    {
      sq_settop(v_, height);
      return fail("Failed to instantiate class during deserialization");
    }
    sq_remove(v_, -2);
    v_->Push(method);
    v_->Push(SQObjectPtr(v_->GetUp(-2)));
    if (!value())
      return false;
    SQInteger args = 2;
    if (declared_params(method) >= 3)
    {
      v_->Push(classes_);
      args++;
    }
    if (SQ_FAILED(sq_call(v_, args, true, true)))
    {
      sq_settop(v_, height);
      return fail("Failed to call __setstate method");
    }
    sq_settop(v_, height + 1);
    return true;
  }

  SQVM *v_;
  SQStream *stream_;
  SQObjectPtr classes_;
  SQObjectPtr setstate_;
  std::vector<SQObjectPtr> strings_;
  std::vector<SQObjectPtr> classes_read_;
  bool bounded_;
  SQInteger left_;         // bytes the stream still holds (bounded streams)
  SQInteger promised_ = 0; // of those, the least that open containers' unread elements take
  int32_t depth_ = 0;
};
} // namespace

SQRESULT sqstd_deserialize_object(SQVM *v, SQStream *stream, HSQOBJECT classes)
{
  const SQInteger top = sq_gettop(v);
  ObjectReader reader(v, stream, classes);
  if (reader.record())
  {
    SQObjectPtr result(v->Top());
    sq_settop(v, top);
    v->Push(result);
    return SQ_OK;
  }
  sq_settop(v, top);
  if (SQ_SUCCEEDED(sq_reservestack(v, 1)))
    sq_pushnull(v);
  return sq_throwerror(v, reader.error ? reader.error : "Deserialization failed");
}
