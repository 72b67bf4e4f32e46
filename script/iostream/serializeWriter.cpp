// Writing one object record (sqstd_serialize_object): the value graph in
// the tagged form of serializeFormat.h, strings and classes after their
// first appearance by number, instances through their class's __getstate.
#include "serializeFormat.h"

#include <nuvel/array.h>
#include <nuvel/class.h>
#include <nuvel/nuvel.h>
#include <nuvel/sqstdStream.h>
#include <nuvel/string.h>
#include <nuvel/table.h>
#include <nuvel/weakRef.h>

#include <cstring>
#include <unordered_map>
#include <vector>

using namespace sqstd_serial;

namespace
{
class ObjectWriter
{
public:
  ObjectWriter(SQVM *v, SQStream *stream, const SQObject &classes) : v_(v), stream_(stream), classes_(classes) {}
  ~ObjectWriter() { flush(); }

  bool record(const SQObject &value)
  {
    byte(START_MARKER);
    if (!write(value))
      return false;
    byte(END_MARKER);
    return true;
  }

  // The message of the step that failed; null for a failure without one.
  const char *error = nullptr;

private:
  struct ClassEntry
  {
    SQObjectPtr cls; // held so that no other class can take its address during the call
    SQObjectPtr name;
    int32_t number = -1; // -1 until written
  };

  bool fail(const char *message)
  {
    error = message;
    return false;
  }

  // Bytes go through a small buffer; it is emptied before any script code
  // runs (a __getstate may write to the same stream) and when the call ends,
  // so the stream sees the bytes in record order.
  void put(const void *data, size_t size)
  {
    if (used_ + size > sizeof(buffer_))
      flush();
    if (size >= sizeof(buffer_))
    {
      stream_->Write(data, SQInteger(size));
      return;
    }
    memcpy(buffer_ + used_, data, size);
    used_ += size;
  }
  void byte(uint8_t b)
  {
    if (used_ == sizeof(buffer_))
      flush();
    buffer_[used_++] = b;
  }
  template <class T> void number(T value) { put(&value, sizeof(T)); }
  void flush()
  {
    if (used_)
      stream_->Write(buffer_, SQInteger(used_));
    used_ = 0;
  }

  bool write(const SQObject &o)
  {
    switch (o.tag)
    {
      case OT_NULL: byte(TAG_NULL); return true;
      case OT_BOOL: byte(o.val.nInteger ? TAG_TRUE : TAG_FALSE); return true;
      case OT_INTEGER: integer(o.val.nInteger); return true;
      case OT_FLOAT: real(o.val.fFloat); return true;
      case OT_STRING: return string(o.val.pString);
      case OT_ARRAY: return array(o.val.pArray);
      case OT_TABLE: return table(o.val.pTable);
      case OT_INSTANCE: return instance(o);
      default: return fail("Unsupported object type for serialization");
    }
  }

  void integer(SQInteger i)
  {
    if (i >= -1 && i <= 2)
      byte(uint8_t(TAG_INT_MINUS_ONE + (i + 1)));
    else if (i == int8_t(i))
    {
      byte(TAG_INT8);
      number(int8_t(i));
    }
    else if (i == int16_t(i))
    {
      byte(TAG_INT16);
      number(int16_t(i));
    }
    else if (i == int32_t(i))
    {
      byte(TAG_INT32);
      number(int32_t(i));
    }
    else
    {
      byte(TAG_INT64);
      number(int64_t(i));
    }
  }

  void real(SQFloat f)
  {
    for (int k = 0; k < 6; k++)
      if (f == SHORT_FLOATS[k])
      {
        byte(uint8_t(TAG_FLOAT_SHORT + k));
        return;
      }
    byte(TAG_FLOAT32);
    number(float(f));
  }

  // A count in its one-byte or four-byte form; false when it does not fit
  // the record's 32 bits.
  bool count(SQInteger n, uint8_t empty_tag, uint8_t short_tag, uint8_t long_tag)
  {
    if (n > SQInteger(UINT32_MAX))
      return false;
    if (n == 0)
      byte(empty_tag);
    else if (n <= 255)
    {
      byte(short_tag);
      byte(uint8_t(n));
    }
    else
    {
      byte(long_tag);
      number(uint32_t(n));
    }
    return true;
  }

  bool string(SQString *s)
  {
    if (s->len == 0)
    {
      byte(TAG_EMPTY_STRING);
      return true;
    }
    if (auto it = stringNumbers_.find(s); it != stringNumbers_.end())
    {
      uint32_t n = it->second;
      if (n <= 255)
      {
        byte(TAG_STRING_REF8);
        byte(uint8_t(n));
      }
      else if (n <= 65535)
      {
        byte(TAG_STRING_REF16);
        number(uint16_t(n));
      }
      else
      {
        byte(TAG_STRING_REF32);
        number(n);
      }
      return true;
    }
    SQInteger len = s->len;
    if (len > SQInteger(UINT32_MAX) || stringNumbers_.size() > UINT32_MAX)
      return false;
    if (len <= 255)
    {
      byte(TAG_STRING8);
      byte(uint8_t(len));
    }
    else if (len <= 65535)
    {
      byte(TAG_STRING16);
      number(uint16_t(len));
    }
    else
    {
      byte(TAG_STRING32);
      number(uint32_t(len));
    }
    put(s->Chars(), size_t(len));
    stringNumbers_.emplace(s, uint32_t(stringNumbers_.size()));
    heldStrings_.emplace_back(s);
    return true;
  }

  bool enter()
  {
    if (++depth_ > MAX_DEPTH)
      return fail("Maximum serialization depth exceeded");
    return true;
  }

  // The elements are read one at a time by index, so a __getstate that
  // changes the array while it is written fails the call instead of
  // leaving a record whose count disagrees with its elements.
  bool array(SQArray *a)
  {
    if (!enter())
      return false;
    SQObjectPtr hold(a);
    SQInteger n = a->Size();
    if (!count(n, TAG_EMPTY_ARRAY, TAG_ARRAY8, TAG_ARRAY32))
      return false;
    SQObjectPtr element;
    for (SQInteger i = 0; i < n; i++)
      if (!a->Get(i, element) || !write(sq_real_value(element)))
        return false;
    depth_--;
    return true;
  }

  // Entries in slot order (weak values, like weak elements, read as their
  // targets, as a script sees them); the same agreement of count and entries as for
  // arrays.
  bool table(SQTable *t)
  {
    if (!enter())
      return false;
    SQObjectPtr hold(t);
    SQInteger n = t->CountUsed();
    if (!count(n, TAG_EMPTY_TABLE, TAG_TABLE8, TAG_TABLE32))
      return false;
    SQObjectPtr pos, key, val;
    for (SQInteger i = 0; i < n; i++)
    {
      SQInteger next = t->Next(false, pos, key, val);
      if (next < 0 || !write(key) || !write(val))
        return false;
      pos = next;
    }
    if (t->Next(false, pos, key, val) >= 0)
      return false;
    depth_--;
    return true;
  }

  bool prepareClasses()
  {
    if (classes_.tag != OT_NULL && classes_.tag != OT_TABLE)
      return fail("Available classes must be a table (class_name -> class)");
    if (classes_.tag == OT_TABLE)
    {
      SQTable *t = classes_.val.pTable;
      SQObjectPtr pos, key, val;
      for (SQInteger next; (next = t->Next(false, pos, key, val)) >= 0; pos = next)
        if (key.tag == OT_STRING && val.tag == OT_CLASS)
        {
          ClassEntry &e = classMap_[val.val.pClass];
          e.cls = val;
          e.name = key;
        }
    }
    getstate_ = SQObjectPtr(v_, GETSTATE, -1);
    return true;
  }

  bool classReference(ClassEntry &e)
  {
    if (e.number >= 0)
    {
      byte(uint8_t(TAG_CLASS_REF | (e.number >> 8)));
      byte(uint8_t(e.number & 0xFF));
      return true;
    }
    const SQString *name = e.name.val.pString;
    if (name->len >= 256)
      return fail("Class name too long for serialization");
    byte(TAG_NEW_CLASS);
    byte(uint8_t(name->len));
    put(name->Chars(), size_t(name->len));
    e.number = nextClass_++;
    if (nextClass_ >= MAX_CLASSES + 1)
      return fail("Too many different classes for serialization");
    return true;
  }

  bool instance(const SQObject &o)
  {
    if (!enter())
      return false;
    if (classMap_.empty() && !prepareClasses())
      return false;
    SQObjectPtr self(o);
    SQInstance *inst = o.val.pInstance;
    auto found = inst->cls ? classMap_.find(inst->cls) : classMap_.end();
    if (found == classMap_.end())
      return fail("Unsupported class for serialization");
    SQObjectPtr method;
    if (!v_->GetFound(self, getstate_, method, SQ_GET_RAW | SQ_GET_NO_RAISE | SQ_GET_NO_TYPE_METHODS))
      return fail("Instance must have __getstate method for serialization");
    if (!is_function(method))
      return fail("Instance method __getstate must be a closure");
    if (!classReference(found->second))
      return false;

    flush();
    const SQInteger height = sq_gettop(v_);
    if (SQ_FAILED(sq_reservestack(v_, 4)))
      return fail("Failed to call __getstate method");
    v_->Push(method);
    v_->Push(self);
    SQInteger args = 1;
    if (declared_params(method) >= 2)
    {
      v_->Push(classes_);
      args++;
    }
    if (SQ_FAILED(sq_call(v_, args, true, true)))
    {
      sq_settop(v_, height);
      return fail("Failed to call __getstate method");
    }
    SQObjectPtr state(v_->Top());
    if (!write(state))
      return false;
    sq_pop(v_, 2);
    if (sq_gettop(v_) != height)
      return fail("Unexpected stack size after __getstate call");
    depth_--;
    return true;
  }

  SQVM *v_;
  SQStream *stream_;
  SQObjectPtr classes_;
  SQObjectPtr getstate_;
  std::unordered_map<const SQString *, uint32_t> stringNumbers_;
  // Keeps every numbered string alive, so that no new string can take the
  // address of one that a __getstate result let go.
  std::vector<SQObjectPtr> heldStrings_;
  std::unordered_map<const SQClass *, ClassEntry> classMap_;
  int32_t nextClass_ = 0;
  int32_t depth_ = 0;
  size_t used_ = 0;
  unsigned char buffer_[4096];
};
} // namespace

SQRESULT sqstd_serialize_object(SQVM *v, SQStream *stream, HSQOBJECT value, HSQOBJECT classes)
{
  const SQInteger top = sq_gettop(v);
  const char *error;
  {
    ObjectWriter writer(v, stream, classes);
    if (writer.record(value))
      return SQ_OK;
    error = writer.error;
  }
  sq_settop(v, top);
  return sq_throwerror(v, error ? error : "Serialization failed");
}
