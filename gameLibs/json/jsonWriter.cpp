// Writers that walk a script value straight into JSON text: one output
// appends to a std::string, the other feeds a zstd compressor chunk by
// chunk. Every script type writes something, so writing never fails.
#include <json/nuvelJson.h>

#include <debug/tarsLog.h>
#include <nuvel/array.h>
#include <nuvel/object.h>
#include <nuvel/string.h>
#include <nuvel/table.h>
#include <nuvel/vm.h>

#include <zstd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
// Turns a script value into JSON text by recursion: writeValue settles plain values itself and
// sends arrays and tables to writeArray and writeTable, which call it again for their contents.
// Text leaves through the virtual append, so the walk knows nothing of where it goes. The depth
// argument counts nesting to stop endless recursion, while the indent field serves the pretty
// layout alone. The two functions at the end hold the value for the whole walk, and the compressed
// output also needs finish() after the last writeValue, because zstd may still hold most of the
// text.
class DirectJsonWriter
{
public:
  DirectJsonWriter(SQVM *v, bool pretty_) : vm(v), pretty(pretty_) {}

  void writeValue(const SQObject &o) { writeValue(o, 0); }

protected:
  // An override must use up the bytes before it returns: callers pass short-lived stack buffers,
  // without a terminating zero, and pieces as small as one character.
  virtual void append(const char *data, size_t len) = 0;
  void append(const char *text) { append(text, strlen(text)); }
  void append(char c) { append(&c, 1); }

private:
  SQVM *vm;
  bool pretty;
  // Counts only containers that are broken over lines, so it can be smaller than the depth passed
  // to writeValue. Each increment needs its matching decrement before the closing bracket.
  int indent = 0;

  void writeIndent()
  {
    static const char spaces[] = "                                ";
    // Deep levels go out in pieces of 32 spaces: an indent of 20 needs 40, written as 32 and then
    // 8.
    for (int n = pretty ? 2 * indent : 0; n > 0; n -= 32)
      append(spaces, size_t(std::min(n, 32)));
  }
  void newLine()
  {
    append('\n');
    writeIndent();
  }

  void writeString(const char *s, size_t len)
  {
    size_t i = 0;
    // Finds the longest prefix that needs no escape, so an ordinary string goes out in a single
    // append. The unsigned cast matters: with a signed char, UTF-8 bytes from 0x80 up would be
    // negative and pass for control characters.
    while (i < len && (unsigned char)s[i] >= 0x20 && s[i] != '"' && s[i] != '\\')
      ++i;
    append('"');
    if (i == len)
    {
      append(s, len);
      append('"');
      return;
    }
    append(s, i);
    for (; i < len; ++i)
    {
      unsigned char c = (unsigned char)s[i];
      const char *esc = nullptr;
      switch (c)
      {
        case '\b': esc = "\\b"; break;
        case '\t': esc = "\\t"; break;
        case '\n': esc = "\\n"; break;
        case '\v': esc = "\\v"; break;
        case '\f': esc = "\\f"; break;
        case '\r': esc = "\\r"; break;
        case '"': esc = "\\\""; break;
        case '\\': esc = "\\\\"; break;
        default: break;
      }
      if (esc)
        append(esc);
      else if (c < 0x20)
      {
        static const char hex[] = "0123456789ABCDEF";
        char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        append(u, 6);
      }
      else
        append(char(c));
    }
    append('"');
  }

  void writeInteger(SQInteger n)
  {
    // A signed 64-bit number takes at most 20 characters, sign included. to_chars writes no
    // terminator, so the length comes from the returned pointer.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    append(buf, size_t(r.ptr - buf));
  }

  void writeFloat(SQFloat f)
  {
    double d = f;
    // JSON has no infinity or NaN; a reader gets null rather than text it
    // cannot read.
    if (!std::isfinite(d))
      return append("null");
    char buf[32];
    // Nine significant digits tell any two 32-bit floats apart, so 0.1f is written as 0.100000001.
    // to_chars ignores the locale, which keeps the decimal mark a point.
    auto r = std::to_chars(buf, buf + 30, d, std::chars_format::general, 9);
    size_t len = size_t(r.ptr - buf);
    append(buf, len);
    // A whole number such as 3 comes out without a point and would read back as an integer, so it
    // becomes 3.0. Text like 1e+10 already shows that it is a float.
    if (!memchr(buf, '.', len) && !memchr(buf, 'e', len) && !memchr(buf, 'E', len))
      append(".0");
  }

  static bool is_non_empty_container(const SQObject &o)
  {
    return (o.tag == OT_ARRAY && o.val.pArray->Size() > 0) || (o.tag == OT_TABLE && o.val.pTable->CountUsed() > 0);
  }

  // A short array of small values stays on one line in the pretty layout.
  static bool fits_one_line(const SQArray *a)
  {
    if (a->Size() > 5)
      return false;
    // A rough width: a string counts its bytes, anything else counts 6, and separators are left
    // out. Five integers weigh 30 and fit; two strings of 30 and 21 bytes weigh 51 and do not.
    SQInteger weight = 0;
    for (SQInteger i = 0; i < a->Size(); ++i)
    {
      const SQObject &e = a->values[SQUnsignedInteger32(i)];
      if (is_non_empty_container(e))
        return false;
      weight += e.tag == OT_STRING ? e.val.pString->len : 6;
      if (weight > 50)
        return false;
    }
    return true;
  }

  void writeArray(const SQArray *a, int depth)
  {
    append('[');
    SQInteger n = a->Size();
    if (n == 0)
      return append(']');
    // Decided once, before the elements are written, so the opening and closing brackets agree on
    // the layout even if the array changes in between.
    bool lines = pretty && !fits_one_line(a);
    if (lines)
    {
      ++indent;
      newLine();
    }
    for (SQInteger i = 0; i < n; ++i)
    {
      if (i > 0)
      {
        if (lines)
        {
          append(',');
          newLine();
        }
        else
          append(pretty ? ", " : ",", pretty ? 2 : 1);
      }
      // A copy holds the element should a key's conversion change the array.
      SQObjectPtr e(a->values[SQUnsignedInteger32(i)]);
      writeValue(e, depth + 1);
      // Converting a key inside the element may have shrunk the array, so the bound is lowered
      // before the next read. It is never raised: elements added meanwhile are not written, and
      // the loop must end.
      n = std::min(n, a->Size());
    }
    if (lines)
    {
      --indent;
      newLine();
    }
    append(']');
  }

  void writeTable(const SQTable *t, int depth)
  {
    // The pairs are copied out before anything is written, because a key conversion may change the
    // table in mid-iteration. The SQObjectPtr copies also keep keys and values alive until they
    // are written.
    std::vector<std::pair<SQObjectPtr, SQObjectPtr>> pairs;
    pairs.reserve(size_t(t->CountUsed()));
    SQObjectPtr pos(SQInteger(0)), k, v;
    bool allStrings = true;
    // Next returns the position to continue from, which is fed back through pos, or -1 at the end.
    for (SQInteger next; (next = t->Next(false, pos, k, v)) != -1; pos = SQObjectPtr(next))
    {
      allStrings = allStrings && k.tag == OT_STRING;
      pairs.emplace_back(k, v);
    }
    if (pairs.empty())
      return append("{}");
    // Sorting moves small indices instead of reference-counted pairs.
    std::vector<uint32_t> order(pairs.size());
    for (uint32_t i = 0; i < order.size(); ++i)
      order[i] = i;
    // The comparison reads both keys as strings, so one key of another type turns sorting off and
    // the table keeps its iteration order. Sorted keys go by bytes, not by number: "10" comes
    // before "9".
    if (allStrings)
      std::sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
        const SQString *a = pairs[x].first.val.pString, *b = pairs[y].first.val.pString;
        return strcmp(a->Chars(), b->Chars()) < 0;
      });
    append('{');
    if (pretty)
    {
      ++indent;
      newLine();
    }
    bool first = true;
    for (uint32_t i : order)
    {
      if (!first)
      {
        append(',');
        if (pretty)
          newLine();
      }
      first = false;
      const SQObject &key = pairs[i].first;
      if (key.tag == OT_STRING)
      {
        writeString(key.val.pString->Chars(), size_t(key.val.pString->len));
        append(pretty ? ": " : ":", pretty ? 2 : 1);
      }
      else
      {
        SQObjectPtr text;
        // JSON names must be strings, so an integer key 1 is written as "1". A failed conversion
        // puts a fixed text in place of the name and the write goes on.
        if (vm->ToString(key, text) && text.tag == OT_STRING)
          writeString(text.val.pString->Chars(), size_t(text.val.pString->len));
        else
          writeString("<type conversion error>", 23);
        append(": ", 2);
      }
      writeValue(pairs[i].second, depth + 1);
    }
    if (pretty)
    {
      --indent;
      newLine();
    }
    append('}');
  }

  void writeValue(const SQObject &o, int depth)
  {
    switch (o.tag)
    {
      case OT_NULL: return append("null");
      case OT_BOOL: return append(o.val.nInteger ? "true" : "false");
      case OT_INTEGER: return writeInteger(o.val.nInteger);
      case OT_FLOAT: return writeFloat(o.val.fFloat);
      case OT_STRING: return writeString(o.val.pString->Chars(), size_t(o.val.pString->len));
      default: break;
    }
    if (o.tag == OT_ARRAY || o.tag == OT_TABLE)
    {
      // A value that contains itself would recurse without end.
      if (depth >= kJsonWriteDepthLimit)
        return writeString(kJsonTooDeepText, strlen(kJsonTooDeepText));
      return o.tag == OT_ARRAY ? writeArray(o.val.pArray, depth) : writeTable(o.val.pTable, depth);
    }
    // Types without a JSON form become a string naming the type; an instance's members are not
    // visited here.
    const char *name = "<unknown>";
    switch (o.tag)
    {
      case OT_USERPOINTER: name = "<userpointer>"; break;
      case OT_CLOSURE: name = "<closure>"; break;
      case OT_NATIVECLOSURE: name = "<native closure>"; break;
      case OT_GENERATOR: name = "<generator>"; break;
      case OT_THREAD: name = "<thread>"; break;
      case OT_CLASS: name = "<class>"; break;
      case OT_WEAKREF: name = "<weakref>"; break;
      case OT_USERDATA: name = "<userdata>"; break;
      case OT_INSTANCE: name = "<instance>"; break;
      default: break;
    }
    writeString(name, strlen(name));
  }
};

class DirectJsonStringWriter final : public DirectJsonWriter
{
public:
  DirectJsonStringWriter(SQVM *v, bool pretty, std::string &out_) : DirectJsonWriter(v, pretty), out(out_) {}

protected:
  void append(const char *data, size_t len) override { out.append(data, len); }

private:
  // A reference, so the string must outlive the writer.
  std::string &out;
};

class DirectJsonZstdWriter final : public DirectJsonWriter
{
public:
  DirectJsonZstdWriter(SQVM *v, JsonChunkCallback cb, void *user_) : DirectJsonWriter(v, false), callback(cb), user(user_)
  {
    // The context may be null when its allocation fails. Marking the writer broken here keeps
    // append and finish from ever passing that null to zstd.
    if (!cctx || ZSTD_isError(ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 1)))
      failed("cannot start");
  }
  ~DirectJsonZstdWriter() { ZSTD_freeCCtx(cctx); }

  // Call it once, after the last append: it ends the zstd frame, and without it the output cannot
  // be fully decompressed.
  void finish()
  {
    if (broken)
      return;
    ZSTD_inBuffer in{nullptr, 0, 0};
    for (;;)
    {
      ZSTD_outBuffer out{buffer, sizeof buffer, 0};
      // The result is how much is still to be flushed. One call can fill the 2048-byte buffer and
      // leave more, hence the loop until it reaches 0.
      size_t left = ZSTD_compressStream2(cctx, &out, &in, ZSTD_e_end);
      if (ZSTD_isError(left))
        return failed(ZSTD_getErrorName(left));
      if (out.pos)
        callback(buffer, out.pos, user);
      if (left == 0)
        return;
    }
  }

protected:
  void append(const char *data, size_t len) override
  {
    ZSTD_inBuffer in{data, len, 0};
    while (!broken && in.pos < in.size)
    {
      ZSTD_outBuffer out{buffer, sizeof buffer, 0};
      size_t r = ZSTD_compressStream2(cctx, &out, &in, ZSTD_e_continue);
      if (ZSTD_isError(r))
        return failed(ZSTD_getErrorName(r));
      // The compressor often takes input without giving output yet, so empty chunks are not passed
      // on. The buffer is reused, so the callback must use or copy the bytes before it returns.
      if (out.pos)
        callback(buffer, out.pos, user);
    }
  }

private:
  ZSTD_CCtx *cctx = ZSTD_createCCtx();
  char buffer[2048];
  JsonChunkCallback callback;
  void *user;
  // Once set it stays set: later appends and finish do nothing, and the warning is logged only
  // once.
  bool broken = false;

  // What was handed out stays; the rest of the write is dropped.
  void failed(const char *why)
  {
    if (!broken)
      logwarn("JSON zstd writer: compressor error: %s", why);
    broken = true;
  }
};

// The result is a plain object; both callers wrap it in an SQObjectPtr to hold it.
SQObject slot_at(SQVM *v, SQInteger idx)
{
  HSQOBJECT o;
  sq_getstackobj(v, idx, &o);
  return o;
}
} // namespace

std::string write_json_to_string(SQVM *v, SQInteger idx, bool pretty)
{
  std::string out;
  out.reserve(240);
  // Held, so a key conversion that runs script code cannot free it.
  SQObjectPtr value(slot_at(v, idx));
  DirectJsonStringWriter(v, pretty, out).writeValue(value);
  return out;
}

// The callback runs during this call, possibly many times. Nothing is returned, so a compressor
// error shows only in the log, after some chunks may already have been handed out.
void write_json_to_zstd(SQVM *v, SQInteger idx, JsonChunkCallback callback, void *user)
{
  SQObjectPtr value(slot_at(v, idx));
  DirectJsonZstdWriter w(v, callback, user);
  w.writeValue(value);
  w.finish();
}
