// The standard error handlers, the call-stack and locals text, and the
// formatted raise/push helpers.
#include <nuvel/array.h>
#include <nuvel/closure.h>
#include <nuvel/debugInfo.h>
#include <nuvel/sqstdErrors.h>
#include <nuvel/string.h>
#include <nuvel/table.h>
#include <nuvel/weakRef.h>

#include <util/tarsCLocale.h>
#include <util/tarsSecretFields.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace
{
// Turns script errors into text: it prints compile and runtime errors through the VM's error
// function and builds the call stack and locals dump. The dump is collected in a growing buffer
// and then printed or pushed as a script string, with secret-looking fields masked on the way in.
// Converting a value may run script code, so the dump holds references to what it walks and
// restores the thread's last error. When no script frame is live, a task trace can take the place
// of the call stack. The formatted throw and push helpers share the VM's scratch pad.
constexpr SQUnsignedInteger kBufferStep = 128;
// Locals are dumped for levels 0 to 9; deeper frames appear only in the call stack part.
constexpr SQUnsignedInteger kLocalsLevels = 10;
constexpr SQInteger kArrayShown = 4;
constexpr SQInteger kTableShown = 3;
constexpr SQInteger kScratchSize = 256;
// A local whose name starts with this is left out of the dump altogether, name included.
constexpr const SQChar kNoDumpPrefix[] = "no_dump_";

// The growing text of the call stack, from the VM allocator. A piece that
// cannot be made room for is left out; the rest still comes.
class TextBuffer
{
public:
  // If the first allocation fails, the buffer stays empty with capacity 0 and each add does
  // nothing; callers test ok() before using the text.
  explicit TextBuffer(SQVM *v) : ctx_(sq_getallocctx(v))
  {
    start_ = static_cast<SQChar *>(sq_malloc(ctx_, kBufferStep));
    if (start_)
      capacity_ = kBufferStep;
  }
  ~TextBuffer()
  {
    // The allocator is told the block's size, so capacity_ must match the last successful
    // allocation.
    if (start_)
      sq_free(ctx_, start_, capacity_);
  }
  // A copy would free the same block a second time.
  TextBuffer(const TextBuffer &) = delete;
  TextBuffer &operator=(const TextBuffer &) = delete;

  bool ok() const { return start_ != nullptr; }
  // Terminated from the first successful add onwards; the fresh block itself is not initialised.
  const SQChar *text() const { return start_; }
  SQUnsignedInteger size() const { return written_; }

  // The attribute lets the compiler check the arguments. `this` counts as the first parameter, so
  // the format is number 2.
  __attribute__((format(printf, 2, 3))) void add(const SQChar *fmt, ...)
  {
    va_list args;
    va_start(args, fmt);
    vadd(fmt, args);
    va_end(args);
  }
  // The text as it stands (script data: never a format).
  void append(const SQChar *s) { add("%s", s); }

private:
  void vadd(const SQChar *fmt, va_list args)
  {
    if (!start_)
      return;
    va_list measure;
    // A va_list can be read only once, so the measuring pass uses a copy and leaves args for the
    // real write.
    va_copy(measure, args);
    int n = vsnprintf(nullptr, 0, fmt, measure);
    va_end(measure);
    if (n < 0)
      return;
    SQUnsignedInteger needed = SQUnsignedInteger(n);
    SQUnsignedInteger left = capacity_ - written_;
    // Equal is already too small, as the terminator needs a byte. With 100 of 128 bytes written
    // and 28 more needed, grown is 128 + 128 * (1 / 128 + 1) = 256.
    if (needed >= left)
    {
      SQUnsignedInteger grown = capacity_ + kBufferStep * ((needed - left + 1) / kBufferStep + 1);
      void *p = sq_realloc(ctx_, start_, capacity_, grown);
      // The piece is dropped, while start_, capacity_ and the text so far remain as they were.
      if (!p)
        return;
      start_ = static_cast<SQChar *>(p);
      capacity_ = grown;
    }
    vsnprintf(start_ + written_, capacity_ - written_, fmt, args);
    // The terminator is not counted, so the next piece starts on top of it. Once allocated,
    // written_ stays below capacity_.
    written_ += needed;
  }

  SQAllocContext *ctx_;
  SQChar *start_ = nullptr;
  SQUnsignedInteger capacity_ = 0;
  SQUnsignedInteger written_ = 0;
};

// String conversion (a _tostring of an instance runs script code); the
// error being reported stays the thread's last error whatever it does.
bool convert_to_string(SQVM *v, const SQObject &o, SQObjectPtr &out)
{
  SQObjectPtr kept(v->lastError);
  bool ok = v->ToString(o, out) && out.tag == OT_STRING;
  v->lastError = kept;
  return ok;
}

// Expects a closure or native closure, and the reference is good only as long as that object. The
// name need not be a string, which is why callers convert it.
const SQObjectPtr &function_name(const SQObject &o)
{
  return o.tag == OT_CLOSURE ? o.val.pClosure->function->Name() : o.val.pNativeClosure->name;
}

// A report goes to the log users attach to bug reports: a text shown in it
// (a string, or what a value converts to) has its secret fields masked,
// and a value named as a secret is shown as "***" whole.
constexpr const SQChar kMasked[] = "***";

void append_text(TextBuffer &out, const SQChar *text) { out.append(mask_secret_fields(text).c_str()); }

// Only string keys can name a secret; an integer key is shown with its value.
bool secret_name(const SQObject &name) { return name.tag == OT_STRING && is_secret_field_name(name.val.pString->Chars()); }

// The short form of a value inside an entry.
void append_short(SQVM *v, TextBuffer &out, const SQObject &o, bool quoted)
{
  SQObjectPtr text;
  switch (o.tag)
  {
    case OT_STRING:
      if (quoted)
        out.append("\"");
      append_text(out, o.val.pString->Chars());
      if (quoted)
        out.append("\"");
      return;
    // Containers inside an entry are named, not opened, so a cycle in the data cannot make the
    // dump run on.
    case OT_ARRAY: out.append("ARRAY"); return;
    case OT_CLASS: out.append("CLASS"); return;
    case OT_TABLE: out.append("TABLE"); return;
    case OT_CLOSURE:
    case OT_NATIVECLOSURE:
      if (convert_to_string(v, function_name(o), text))
      {
        out.append("FN:");
        append_text(out, text.val.pString->Chars());
      }
      return;
    default:
      // May run an instance's _tostring. If that fails, nothing is written for the value and the
      // dump goes on.
      if (convert_to_string(v, o, text))
        append_text(out, text.val.pString->Chars());
      return;
  }
}

void append_array(SQVM *v, TextBuffer &out, SQArray *arr)
{
  // Keeps the array alive: a _tostring called for an element could drop the last other reference
  // to it.
  SQObjectPtr hold(arr);
  SQInteger n = arr->Size();
  // The size is read again each time round, because script code run for an element may shrink the
  // array.
  for (SQInteger i = 0; i < n && i < arr->Size(); i++)
  {
    if (i > 0)
      out.append(", ");
    // Reached only when there is a fifth element. Six integers come out as "1, 2, 3, 4, ...] (6)",
    // the opening bracket being the caller's.
    if (i == kArrayShown)
    {
      out.append("...");
      break;
    }
    SQObjectPtr element(sq_real_value(arr->values[SQUnsignedInteger32(i)]));
    append_short(v, out, element, true);
  }
  if (n <= kArrayShown)
    out.append("]\n");
  else
    out.add("] (%d)\n", int(n));
}

void append_table(SQVM *v, TextBuffer &out, SQTable *t)
{
  SQObjectPtr hold(t), pos, key, val;
  SQInteger shown = 0;
  // Next returns the position to go on from, or a negative number at the end; the step feeds it
  // back through pos.
  for (SQInteger next; (next = t->Next(false, pos, key, val)) >= 0; pos = SQObjectPtr(next))
  {
    if (shown > 0)
      out.append(", ");
    if (shown == kTableShown)
    {
      out.append("...");
      break;
    }
    append_short(v, out, key, false);
    out.append("=");
    // Decided by the key before the value is touched, so a secret is not even converted to text.
    if (secret_name(key))
      out.append(kMasked);
    else
      append_short(v, out, val, true);
    shown++;
  }
  // Counted after the walk, so it shows the table's size once any _tostring has run.
  SQInteger count = t->CountUsed();
  if (count <= kTableShown)
    out.append("}\n");
  else
    out.add("} (%d)\n", int(count));
}

void append_local(SQVM *v, TextBuffer &out, const SQChar *name, const SQObject &value)
{
  // Comes before the switch, so that a container under a secret name is hidden whole as well.
  if (is_secret_field_name(name))
  {
    out.add("[%s] %s\n", name, kMasked);
    return;
  }
  switch (value.tag)
  {
    case OT_NULL: out.add("[%s] NULL\n", name); break;
    case OT_BOOL: out.add("[%s] %s\n", name, value.val.nInteger ? "true" : "false"); break;
    case OT_INTEGER: out.add("[%s] %lld\n", name, (long long)value.val.nInteger); break;
    case OT_FLOAT: out.add("[%s] %.14g\n", name, double(value.val.fFloat)); break;
    case OT_STRING: out.add("[%s] \"%s\"\n", name, mask_secret_fields(value.val.pString->Chars()).c_str()); break;
    case OT_ARRAY:
      out.add("[%s] ARRAY=[", name);
      append_array(v, out, value.val.pArray);
      break;
    case OT_TABLE:
      out.add("[%s] TABLE={", name);
      append_table(v, out, value.val.pTable);
      break;
    case OT_CLOSURE:
    case OT_NATIVECLOSURE:
    case OT_INSTANCE:
      out.add("[%s] %s=", name,
                 value.tag == OT_CLOSURE ? "CLOSURE" : value.tag == OT_INSTANCE ? "INSTANCE" : "NATIVECLOSURE");
      // A closure reads "[f] CLOSURE=FN:name", the part after the equals sign coming from
      // append_short.
      append_short(v, out, value, true);
      out.append("\n");
      break;
    case OT_GENERATOR: out.add("[%s] GENERATOR\n", name); break;
    case OT_USERPOINTER: out.add("[%s] USERPOINTER\n", name); break;
    case OT_THREAD: out.add("[%s] THREAD\n", name); break;
    case OT_CLASS: out.add("[%s] CLASS\n", name); break;
    case OT_WEAKREF: out.add("[%s] WEAKREF\n", name); break;
    case OT_USERDATA: out.add("[%s] USERDATA\n", name); break;
    default: break;
  }
}

void write_callstack(SQVM *v, TextBuffer &out)
{
  // Keeps the decimal point of %.14g the same whatever locale the process has set.
  CLocaleScope c_locale;
  out.append("\nCALLSTACK\n");
  SQStackInfos si;
  for (SQInteger level = 0; SQ_SUCCEEDED(sq_stackinfos(v, level, &si)); level++)
  {
    // A negative line marks a native frame. At level 0 that is the call asking for the report, so
    // it is skipped; native frames further down are listed.
    if (level == 0 && si.line < 0)
      continue;
    out.add("*FUNCTION [%s()] %s:%lld\n", si.funcname ? si.funcname : "unknown",
               si.source ? si.source : "unknown", (long long)si.line);
  }
  out.append("\nLOCALS\n");
  for (SQUnsignedInteger level = 0; level < kLocalsLevels; level++)
    for (SQUnsignedInteger seq = 0;; seq++)
    {
      const SQChar *name = sq_getlocal(v, level, seq);
      if (!name)
        break;
      SQObjectPtr value(v->Top());
      sq_pop(v, 1);
      if (strncmp(name, kNoDumpPrefix, sizeof(kNoDumpPrefix) - 1) != 0)
        append_local(v, out, name, value);
    }
}

// Level 0 runs script code, or there is a level below it.
bool has_script_frame(SQVM *v)
{
  SQStackInfos si;
  if (SQ_FAILED(sq_stackinfos(v, 0, &si)))
    return false;
  return si.line >= 0 || SQ_SUCCEEDED(sq_stackinfos(v, 1, &si));
}

// The formatted text in the scratch pad (valid until its next request), or
// null when formatting failed.
const SQChar *format_scratch(SQVM *v, const SQChar *fmt, va_list args, SQInteger &len)
{
  CLocaleScope c_locale;
  va_list first;
  va_copy(first, args);
  SQChar *buf = sq_getscratchpad(v, kScratchSize);
  int n = vsnprintf(buf, size_t(kScratchSize), fmt, first);
  va_end(first);
  if (n < 0)
    return nullptr;
  // A length of 256 does not fit either, since the terminator needs a byte: 255 characters go
  // through in one pass, 256 ask for 257 bytes. The second pass can use args because the first
  // read a copy.
  if (n >= kScratchSize)
  {
    buf = sq_getscratchpad(v, SQInteger(n) + 1);
    n = vsnprintf(buf, size_t(n) + 1, fmt, args);
    if (n < 0)
      return nullptr;
  }
  len = n;
  return buf;
}
} // namespace

// Prints straight through the error function, with empty text for a missing description or source;
// without an error function the message is dropped.
void sqstd_compiler_error_handler(SQVM *v, const SQChar *desc, const SQChar *source, SQInteger line,
                                  SQInteger column, const SQChar *extra)
{
  SQPRINTFUNCTION pf = sq_geterrorfunc(v);
  if (!pf)
    return;
  pf(v, "%s\n", desc ? desc : "");
  pf(v, "%s:%d:%d\n", source ? source : "", int(line), int(column));
  if (extra)
    pf(v, "%s\n", extra);
}

// Called with the error at 2 and, optionally, a context at 3. It only reports: it returns no value
// and leaves the stack as it found it.
SQInteger sqstd_runtime_error_handler(SQVM *v)
{
  SQPRINTFUNCTION pf = sq_geterrorfunc(v);
  if (!pf || sq_gettop(v) <= 1)
    return 0;
  sqstd_push_error_string(v, 2);
  const SQChar *text = nullptr;
  if (SQ_FAILED(sq_getstring(v, -1, &text)))
    text = "unknown";
  // A thrown text is often built from an answer ("login failed: <body>").
  pf(v, "\nAN ERROR HAS OCCURRED [%s]\n", mask_secret_fields(text).c_str());
  // Popped only after printing, because text points into the string on the stack.
  sq_pop(v, 1);

  HSQOBJECT context;
  if (sq_gettop(v) < 3 || SQ_FAILED(sq_getstackobj(v, 3, &context)))
    context = SQObject();
  // Stays an error when there is neither a script frame nor a context, so the pop below runs only
  // if something was pushed.
  SQRESULT pushed = SQ_ERROR;
  if (has_script_frame(v))
    pushed = sqstd_formatcallstackstring(v);
  else if (context.tag != OT_NULL)
    pushed = sqstd_push_error_trace(v, context);
  if (SQ_SUCCEEDED(pushed))
  {
    if (SQ_SUCCEEDED(sq_getstring(v, -1, &text)))
      pf(v, "%s", text);
    sq_pop(v, 1);
  }
  return 0;
}

void sqstd_seterrorhandlers(SQVM *v)
{
  sq_setcompilererrorhandler(v, sqstd_compiler_error_handler);
  sq_newclosure(v, sqstd_runtime_error_handler, 0);
  // Three parameters: `this`, the error and the context.
  sq_setparamscheck(v, 3, nullptr);
  sq_seterrorhandler(v);
}

void sqstd_printcallstack(SQVM *v)
{
  SQPRINTFUNCTION pf = sq_geterrorfunc(v);
  if (!pf)
    return;
  TextBuffer out(v);
  if (!out.ok())
    return;
  write_callstack(v, out);
  // The dump holds script data, so it is passed as an argument and not as the format.
  pf(v, "%s", out.text());
}

SQRESULT sqstd_formatcallstackstring(SQVM *v)
{
  TextBuffer out(v);
  if (!out.ok())
    return sq_throwerror(v, "Cannot allocate memory");
  write_callstack(v, out);
  sq_pushstring(v, out.text(), SQInteger(out.size()));
  return SQ_OK;
}

SQRESULT sqstd_push_error_trace(SQVM *v, const HSQOBJECT &trace)
{
  SQVector<SQChar> text(sq_getallocctx(v));
  static const SQChar kHeader[] = "\nERROR TRACE\n";
  for (const SQChar *p = kHeader; *p; p++)
    text.push_back(*p);
  if (!sqasync_format_task_trace(v, trace, text))
    return SQ_ERROR;
  // The length is given because the collected characters have no terminator.
  sq_pushstring(v, text.data(), SQInteger(text.size()));
  return SQ_OK;
}

// Prefers the live stack and uses the trace only when no script frame is left. On an error from
// the last line nothing has been pushed.
SQRESULT sqstd_push_callstack_or_trace(SQVM *v, const HSQOBJECT &trace)
{
  if (has_script_frame(v))
    return sqstd_formatcallstackstring(v);
  if (trace.tag != OT_NULL)
    return sqstd_push_error_trace(v, trace);
  return SQ_ERROR;
}

void sqstd_push_error_string(SQVM *v, SQInteger idx)
{
  HSQOBJECT o;
  sq_getstackobj(v, idx, &o);
  // A string is pushed as it is, at full length; other values get a short description that has to
  // fit 64 bytes.
  if (o.tag == OT_STRING)
  {
    sq_push(v, idx);
    return;
  }
  SQChar buf[64];
  sq_describevalue(o, buf, sizeof(buf));
  sq_pushstring(v, buf, -1);
}

// Hands back the result of sq_throwerror, so a native can return this call directly, as
// is_nuvel_object_larger_than does.
SQRESULT sqstd_throwerrorf(SQVM *v, const SQChar *fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  SQInteger len = 0;
  const SQChar *text = format_scratch(v, fmt, args, len);
  va_end(args);
  return sq_throwerror(v, text ? text : "@failed to generate formatted error message");
}

void sqstd_pushstringf(SQVM *v, const SQChar *fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  SQInteger len = 0;
  const SQChar *text = format_scratch(v, fmt, args, len);
  // One value is pushed in either case, null standing for a failed format, so callers can count on
  // the stack depth.
  va_end(args);
  if (text)
    sq_pushstring(v, text, len);
  else
    sq_pushnull(v);
}
