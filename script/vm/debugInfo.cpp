// Call-stack queries, frame tables and the task-trace formatter.
#include <nuvel/array.h>
#include <nuvel/debugInfo.h>
#include <nuvel/generator.h>
#include <nuvel/string.h>
#include <nuvel/table.h>
#include <nuvel/weakRef.h>

#include <util/tarsCLocale.h>
#include <util/tarsSecretFields.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace
{
// Captured variables and locals have separate limits, so one frame lists at most 8 + 16 = 24
// entries. sq_frame_table counts what passes a limit: 20 visible locals give 16 entries and a
// left-out count of 4.
constexpr SQInteger kMaxCaptured = 8;
constexpr SQInteger kMaxLocals = 16;
constexpr const SQChar kNoDumpPrefix[] = "no_dump_";

// The result points into the string object itself, so it stays valid only while something keeps
// that string alive.
const SQChar *text_or(const SQObject &o, const SQChar *fallback)
{
  return o.tag == OT_STRING ? o.val.pString->Chars() : fallback;
}

bool hidden_name(const SQObject &name)
{
  // sizeof counts the closing NUL, so the 1 taken off leaves the 8 characters of the prefix:
  // `no_dump_x` matches, `no_dump` does not.
  return name.tag == OT_STRING && strncmp(name.val.pString->Chars(), kNoDumpPrefix, sizeof(kNoDumpPrefix) - 1) == 0;
}

SQInteger line_at(SQFunctionProto *f, const SQInstruction *ip)
{
  return f->nLineInfos > 0 ? f->GetLine(ip) : 0;
}

SQInteger first_line(SQFunctionProto *f) { return f->nLineInfos > 0 ? f->BaseLine() : 0; }

// The instruction being executed: the one before the saved pointer.
const SQInstruction *executing_ip(const CallInfo &ci)
{
  if (ci.closure.tag != OT_CLOSURE)
    return ci.ip;
  SQInstruction *start = ci.closure.val.pClosure->function->Instructions();
  // The interpreter loop moves its pointer past an instruction as it fetches it, hence the step
  // back by one. A null pointer, or one still at the first instruction, gives the start, so the
  // result never lies before the code.
  return ci.ip && ci.ip > start ? ci.ip - 1 : start;
}

struct Keys
{
  SQSharedState *ss;
  const SQObjectPtr &operator[](SQKeyString k) const { return ss->keyStrings[k]; }
};

// Only plain values and strings are stored themselves. Arrays and tables leave their count,
// closures their name, source and first line, and generators their state, so the entry keeps none
// of those objects alive. format_value reads these same keys back.
void describe_into(SQVM *v, SQTable *var, const SQObject &value)
{
  Keys key{v->sharedState};
  // IdType2Name takes a type bit, so a tag of 0 is named through _RT_NULL.
  var->NewSlot(key[SQ_KEY_TYPE], SQObjectPtr(v, IdType2Name(value.tag ? value.tag : _RT_NULL), -1));
  switch (value.tag)
  {
    case OT_NULL:
    case OT_BOOL:
    case OT_INTEGER:
    case OT_FLOAT:
    case OT_STRING: var->NewSlot(key[SQ_KEY_VALUE], value); break;
    case OT_ARRAY: var->NewSlot(key[SQ_KEY_COUNT], SQObjectPtr(value.val.pArray->Size())); break;
    case OT_TABLE: var->NewSlot(key[SQ_KEY_COUNT], SQObjectPtr(value.val.pTable->CountUsed())); break;
    case OT_CLOSURE:
    {
      SQFunctionProto *f = value.val.pClosure->function;
      if (f->Name().tag == OT_STRING)
        var->NewSlot(key[SQ_KEY_FUNC], f->Name());
      if (f->sourceName.tag == OT_STRING)
        var->NewSlot(key[SQ_KEY_SOURCE], f->sourceName);
      var->NewSlot(key[SQ_KEY_LINE], SQObjectPtr(first_line(f)));
      break;
    }
    case OT_NATIVECLOSURE:
      if (value.val.pNativeClosure->name.tag == OT_STRING)
        var->NewSlot(key[SQ_KEY_FUNC], value.val.pNativeClosure->name);
      break;
    case OT_GENERATOR:
      var->NewSlot(key[SQ_KEY_GSTATE], SQObjectPtr(v, SQGenerator::StateName(value.val.pGenerator->state), -1));
      break;
    default: break;
  }
}

// The array is made with the first variable. Until then arr is no array, which is how
// sq_frame_table knows that there is nothing to list.
void add_variable(SQVM *v, SQObjectPtr &arr, const SQObject &name, bool captured, const SQObject &value)
{
  Keys key{v->sharedState};
  if (arr.tag != OT_ARRAY)
    arr = SQArray::Create(v->sharedState, 0);
  SQTable *var = SQTable::Create(v->sharedState, 0);
  // Owns the new table while the slots below are filled; afterwards the array holds it too.
  SQObjectPtr hold(var);
  var->NewSlot(key[SQ_KEY_NAME], name);
  if (captured)
    var->NewSlot(key[SQ_KEY_CAPTURED], SQObjectPtr(true));
  describe_into(v, var, value);
  arr.val.pArray->Append(hold);
}
} // namespace

void sq_describevalue(const SQObject &o, SQChar *buf, SQInteger size)
{
  // Without room for even the closing NUL nothing is written. Any other size gets terminated text,
  // cut where it does not fit.
  if (!buf || size <= 0)
    return;
  CLocaleScope c_locale;
  switch (o.tag)
  {
    case OT_NULL: snprintf(buf, size_t(size), "null"); break;
    case OT_BOOL: snprintf(buf, size_t(size), "bool %s", o.val.nInteger ? "true" : "false"); break;
    case OT_INTEGER: snprintf(buf, size_t(size), "integer %lld", (long long)o.val.nInteger); break;
    // The 32-bit float is widened to double, and 14 digits show its real value: 0.1 reads
    // `0.10000000149012`.
    case OT_FLOAT: snprintf(buf, size_t(size), "float %.14g", double(o.val.fFloat)); break;
    // Strings land here too, so their type name is given and their text is not.
    default:
    {
      const SQChar *t = GetTypeName(o);
      snprintf(buf, size_t(size), "<%s>", t ? t : "unknown");
      break;
    }
  }
}

// Returns the same number it stores in out->line: -1 for a native closure, 0 for an unknown kind
// or a prototype without line records.
SQInteger sq_frame_stackinfos(const CallInfo &ci, const SQInstruction *ip, SQStackInfosEx *out)
{
  // Cleared first because some cases below leave them unset, and out may still hold the objects of
  // an earlier frame.
  out->funcnameObj.Null();
  out->sourceObj.Null();
  switch (ci.closure.tag)
  {
    case OT_NATIVECLOSURE:
    {
      const SQObjectPtr &name = ci.closure.val.pNativeClosure->name;
      out->funcname = text_or(name, "unknown");
      if (name.tag == OT_STRING)
        out->funcnameObj = name;
      out->source = "NATIVE";
      out->line = -1;
      return -1;
    }
    case OT_CLOSURE:
    {
      SQFunctionProto *f = ci.closure.val.pClosure->function;
      out->funcname = text_or(f->Name(), "unknown");
      out->source = text_or(f->sourceName, "unknown");
      out->funcnameObj = f->Name();
      out->sourceObj = f->sourceName;
      out->line = line_at(f, ip);
      return out->line;
    }
    default:
      out->funcname = "unknown";
      out->source = "unknown";
      out->line = 0;
      return 0;
  }
}

SQInteger sq_stackinfos(SQVM *v, SQInteger level, SQStackInfos *si)
{
  if (level < 0 || level >= v->callStackSize)
    return -1;
  // Level 0 is the innermost frame: with 5 frames on the stack, level 1 reads index 5 - 1 - 1 = 3.
  const CallInfo &ci = v->callStack[v->callStackSize - 1 - level];
  SQStackInfosEx ex;
  sq_frame_stackinfos(ci, ci.ip, &ex);
  si->funcname = ex.funcname;
  si->source = ex.source;
  si->line = ex.line;
  return 0;
}

// Only a script closure's frame has an answer. A level out of range and a native frame both raise
// the same error and leave fi untouched. The line given is the function's first one, not the one
// being executed.
SQRESULT sq_getfunctioninfo(SQVM *v, SQInteger level, SQFunctionInfo *fi)
{
  if (level >= 0 && level < v->callStackSize)
  {
    const CallInfo &ci = v->callStack[v->callStackSize - 1 - level];
    if (ci.closure.tag == OT_CLOSURE)
    {
      SQFunctionProto *f = ci.closure.val.pClosure->function;
      fi->funcid = f;
      fi->name = text_or(f->Name(), "unknown");
      fi->source = text_or(f->sourceName, "unknown");
      fi->line = first_line(f);
      return SQ_OK;
    }
  }
  v->Raise_Error("the object is not a closure");
  return SQ_ERROR;
}

// n counts only the locals alive at instruction nop, in record order. With ranges 0-9, 2-4 and 3-8
// and nop 5, the second record is passed over, so n = 1 finds the third.
const SQChar *sq_proto_local_name(SQFunctionProto *func, SQVM *v, SQInteger stackbase, SQInteger n, SQInteger nop)
{
  if (func->nLocalVarInfos == 0 || func->nLocalVarInfos <= n)
    return nullptr;
  SQInteger seen = 0;
  for (SQInt32 i = 0; i < func->nLocalVarInfos; i++)
  {
    const SQLocalVarInfo &lv = func->LocalVarInfos()[i];
    // Both ends of the range belong to it.
    if (SQInteger(lv.startOp) <= nop && nop <= SQInteger(lv.endOp))
    {
      if (seen == n)
      {
        // On a match the value is left on the stack for the caller; when no n-th live local is
        // found, nothing is pushed.
        v->Push(v->stack[SQUnsignedInteger32(stackbase + lv.pos)]);
        return text_or(lv.name, nullptr);
      }
      seen++;
    }
  }
  return nullptr;
}

// values points at the frame's register 0 and nvalues says how many slots may be read from there.
// With null values, or for a frame that is not a script closure's, the table carries no variables.
SQObjectPtr sq_frame_table(SQVM *v, const CallInfo &ci, const SQInstruction *ip, bool awaited,
                           const SQObjectPtr *values, SQInteger nvalues, bool suspended)
{
  Keys key{v->sharedState};
  SQStackInfosEx info;
  sq_frame_stackinfos(ci, ip, &info);
  SQTable *t = SQTable::Create(v->sharedState, awaited ? 4 : 3);
  SQObjectPtr table(t);
  t->NewSlot(key[SQ_KEY_FUNC], SQObjectPtr(v, info.funcname, -1));
  t->NewSlot(key[SQ_KEY_SOURCE], SQObjectPtr(v, info.source, -1));
  t->NewSlot(key[SQ_KEY_LINE], SQObjectPtr(info.line));
  if (awaited)
    t->NewSlot(key[SQ_KEY_AWAITED], SQObjectPtr(true));
  if (!values || ci.closure.tag != OT_CLOSURE)
    return table;

  SQClosure *c = ci.closure.val.pClosure;
  SQFunctionProto *f = c->function;
  SQObjectPtr arr;
  SQInteger left_out = 0, captured = 0, locals = 0;
  for (SQInt32 i = 0; i < f->nOuterValues; i++)
  {
    const SQObjectPtr &cell = c->outerValues[i];
    bool open = cell.tag == OT_OUTER && !cell.val.pOuter->IsClosed();
    // An open cell still points into a value stack instead of holding its own copy. For a
    // suspended frame it is skipped, and not counted as left out.
    if (suspended && open)
      continue;
    const SQObjectPtr &name = f->outerValues[i].name;
    // Tested before the limit, so a hidden name neither takes up room nor shows in the left-out
    // count.
    if (hidden_name(name))
      continue;
    if (captured == kMaxCaptured)
    {
      left_out++;
      continue;
    }
    captured++;
    // valptr leads to the current value of an open and a closed cell alike; a captured value that
    // is no cell is taken directly.
    add_variable(v, arr, name, true, cell.tag == OT_OUTER ? *cell.val.pOuter->valptr : cell);
  }
  SQInteger op = ip ? ip - f->Instructions() : 0;
  for (SQInt32 i = 0; i < f->nLocalVarInfos; i++)
  {
    const SQLocalVarInfo &lv = f->LocalVarInfos()[i];
    // A local counts only while its range covers the current instruction, and its register must
    // lie within the slots handed in.
    if (op < SQInteger(lv.startOp) || op > SQInteger(lv.endOp) || SQInteger(lv.pos) >= nvalues)
      continue;
    if (hidden_name(lv.name))
      continue;
    if (locals == kMaxLocals)
    {
      left_out++;
      continue;
    }
    locals++;
    // A weak reference in slot 0 of a suspended frame is read through, so the object itself is
    // described.
    const SQObject &value = suspended && lv.pos == 0 ? sq_real_value(values[0]) : values[lv.pos];
    add_variable(v, arr, lv.name, false, value);
  }
  // A left-out count implies a full list, so it never needs a place of its own when arr was not
  // made.
  if (arr.tag == OT_ARRAY)
  {
    t->NewSlot(key[SQ_KEY_LOCALS], arr);
    if (left_out > 0)
      t->NewSlot(key[SQ_KEY_LOCALS_MORE], SQObjectPtr(left_out));
  }
  return table;
}

SQObjectPtr sq_callstack_snapshot(SQVM *v)
{
  SQObjectPtr result(SQArray::Create(v->sharedState, 0));
  // The base of the innermost frame. Each frame records its distance from its caller's base, so
  // the walk subtracts: from base 25 with a distance of 15, the caller's registers start at 10.
  SQInteger base = v->stackBase;
  SQInteger stacksize = v->stack.size();
  for (SQInteger i = v->callStackSize - 1; i >= 0; i--)
  {
    const CallInfo &ci = v->callStack[i];
    // A base outside the stack gives a frame without variables instead of a read out of bounds.
    bool inside = base >= 0 && base < stacksize;
    SQObjectPtr frame = sq_frame_table(v, ci, executing_ip(ci), false, inside ? v->stack.data() + base : nullptr,
                                       inside ? stacksize - base : 0, false);
    result.val.pArray->Append(frame);
    // A root frame was entered from native code and ends the snapshot. It is included itself; the
    // frames of the run outside it are not.
    if (ci.root)
      break;
    base -= ci.prevStkbase;
  }
  return result;
}

void sq_append_awaited_frame(SQVM *v, SQArray *arr, const CallInfo &ci, SQGenerator *gen)
{
  // Only a suspended generator has its registers saved in its own stack. In other states the frame
  // is recorded without variables.
  bool with_values = gen && gen->state == SQGenerator::eSuspended;
  SQObjectPtr frame = sq_frame_table(v, ci, executing_ip(ci), true, with_values ? gen->stack.data() : nullptr,
                                     with_values ? SQInteger(gen->stack.size()) : 0, true);
  arr->Append(frame);
}

void sq_make_trace_record(SQObjectPtr &out, SQVM *v, const SQObject &source, const SQObject &func, SQInteger line,
                          const SQChar *kind)
{
  Keys key{v->sharedState};
  SQTable *t = SQTable::Create(v->sharedState, 4);
  SQObjectPtr hold(t);
  t->NewSlot(key[SQ_KEY_FUNC], func);
  t->NewSlot(key[SQ_KEY_SOURCE], source);
  t->NewSlot(key[SQ_KEY_LINE], SQObjectPtr(line));
  // The kind later selects the line's wording in sqasync_format_task_trace, which knows `launched`
  // and `taskroot` and prints others as ordinary frames.
  t->NewSlot(key[SQ_KEY_KIND], SQObjectPtr(v, kind, -1));
  out = std::move(hold);
}

namespace
{
// Copies no closing NUL, so pieces can follow one another; whoever needs a C string adds it at the
// end.
void append_text(SQVector<SQChar> &out, const SQChar *s)
{
  for (; *s; s++)
    out.push_back(*s);
}

// Reads a key of a trace table; weak values read through.
bool get_key(SQTable *t, const SQObject &key, SQObjectPtr &out) { return t->Get(key, out); }

// The text returned belongs to holder, which must outlive its use. A missing key and a value of
// another type both give the fallback.
const SQChar *text_key(SQTable *t, const SQObject &key, const SQChar *fallback, SQObjectPtr &holder)
{
  if (get_key(t, key, holder) && holder.tag == OT_STRING)
    return holder.val.pString->Chars();
  return fallback;
}

// A missing key or a non-integer reads as 0, the same as a stored 0.
SQInteger int_key(SQTable *t, const SQObject &key)
{
  SQObjectPtr o;
  return get_key(t, key, o) && o.tag == OT_INTEGER ? o.val.nInteger : 0;
}

bool true_key(SQTable *t, const SQObject &key)
{
  SQObjectPtr o;
  return get_key(t, key, o) && o.tag == OT_BOOL && o.val.nInteger;
}

void format_value(const Keys &key, SQTable *var, char *buf, size_t size)
{
  SQObjectPtr value;
  if (get_key(var, key[SQ_KEY_VALUE], value))
  {
    switch (value.tag)
    {
      case OT_NULL: snprintf(buf, size, "null"); return;
      case OT_BOOL: snprintf(buf, size, "%s", value.val.nInteger ? "true" : "false"); return;
      case OT_INTEGER: snprintf(buf, size, "%lld", (long long)value.val.nInteger); return;
      case OT_FLOAT: snprintf(buf, size, "%.14g", double(value.val.fFloat)); return;
      case OT_STRING:
      {
        // Masked before it is cut, so a cut never splits a secret's key
        // from its value.
        const std::string s = mask_secret_fields(std::string_view(value.val.pString->Chars(), value.val.pString->len));
        // Up to 120 characters are shown whole; from 121 on, the first 120 and three dots. With
        // the quotes that is at most 125 characters, which fits format_locals' buffer of 160.
        if (s.size() < 121)
          snprintf(buf, size, "'%.*s'", int(s.size()), s.data());
        else
          snprintf(buf, size, "'%.*s...'", 120, s.data());
        return;
      }
      default:
      {
        const SQChar *t = GetTypeName(value);
        snprintf(buf, size, "%s", t ? t : "?");
        return;
      }
    }
  }
  // These keep the strings found by text_key alive until the text is formatted.
  SQObjectPtr th, fh, sh, gh;
  const SQChar *type = text_key(var, key[SQ_KEY_TYPE], "?", th);
  if (!strcmp(type, "array"))
    snprintf(buf, size, "array(%d)", int(int_key(var, key[SQ_KEY_COUNT])));
  else if (!strcmp(type, "table"))
    snprintf(buf, size, "table(%d keys)", int(int_key(var, key[SQ_KEY_COUNT])));
  else if (!strcmp(type, "function"))
  {
    const SQChar *fn = text_key(var, key[SQ_KEY_FUNC], "?", fh);
    SQObjectPtr src;
    if (get_key(var, key[SQ_KEY_SOURCE], src) && src.tag == OT_STRING)
      snprintf(buf, size, "function %s (%s:%d)", fn, src.val.pString->Chars(), int(int_key(var, key[SQ_KEY_LINE])));
    else
      snprintf(buf, size, "function %s", fn);
  }
  else if (!strcmp(type, "generator"))
    snprintf(buf, size, "generator(%s)", text_key(var, key[SQ_KEY_GSTATE], "?", gh));
  else
    snprintf(buf, size, "%s", type);
}

void format_locals(const Keys &key, SQTable *frame, SQVector<SQChar> &out)
{
  SQObjectPtr locals;
  if (!get_key(frame, key[SQ_KEY_LOCALS], locals) || locals.tag != OT_ARRAY)
    return;
  for (const SQObjectPtr &e : locals.val.pArray->values)
  {
    const SQObject &el = sq_real_value(e);
    if (el.tag != OT_TABLE)
      continue;
    SQTable *var = el.val.pTable;
    SQObjectPtr nh;
    const SQChar *name = text_key(var, key[SQ_KEY_NAME], "?", nh);
    // The trace reaches the log: a secret's value is never shown.
    char value[160] = "***";
    // For a secret name format_value is not called at all, so the `***` set above stays.
    if (!is_secret_field_name(name))
      format_value(key, var, value, sizeof(value));
    char line[320];
    snprintf(line, sizeof(line), "      %s%s = %s\n", name, true_key(var, key[SQ_KEY_CAPTURED]) ? " (captured)" : "",
             value);
    append_text(out, line);
  }
}
} // namespace

// Appends to out without clearing it or adding a NUL. The result says whether any text was added:
// false for a trace that is no array, is empty, or holds no tables.
bool sqasync_format_task_trace(SQVM *v, const SQObject &trace, SQVector<SQChar> &out)
{
  const SQObject &tr = sq_real_value(trace);
  if (tr.tag != OT_ARRAY)
    return false;
  Keys key{v->sharedState};
  SQArray *arr = tr.val.pArray;
  // A guess of 64 characters per frame to save regrowth; longer text still fits.
  out.reserve(SQUnsignedInteger32(out.size() + 64 * SQUnsignedInteger32(arr->Size())));
  SQUnsignedInteger32 start = out.size();
  CLocaleScope c_locale;
  for (SQInteger i = 0; i < arr->Size(); i++)
  {
    // Copied: formatting must not see the element go.
    SQObjectPtr element = sq_real_value(arr->values[SQUnsignedInteger32(i)]);
    if (element.tag != OT_TABLE)
      continue;
    SQTable *frame = element.val.pTable;
    SQObjectPtr fh, sh, kh;
    const SQChar *func = text_key(frame, key[SQ_KEY_FUNC], "?", fh);
    const SQChar *source = text_key(frame, key[SQ_KEY_SOURCE], "?", sh);
    int line_no = int(int_key(frame, key[SQ_KEY_LINE]));
    const SQChar *kind = text_key(frame, key[SQ_KEY_KIND], "", kh);
    char line[320];
    // The `?` fallback must not pass for a function name, so the holder's tag is tested as well: a
    // missing or empty name prints `<root>`.
    if (!strcmp(kind, "launched"))
      snprintf(line, sizeof(line), "    launched at %s:%d %s\n", source, line_no, *func && fh.tag == OT_STRING ? func : "<root>");
    else if (!strcmp(kind, "taskroot"))
      snprintf(line, sizeof(line), "    task root: %s (%s:%d)\n", func, source, line_no);
    else
      snprintf(line, sizeof(line), "    %s%s (%s:%d)\n", true_key(frame, key[SQ_KEY_AWAITED]) ? "awaited at " : "at ",
               func, source, line_no);
    append_text(out, line);
    format_locals(key, frame, out);
    SQInteger more = int_key(frame, key[SQ_KEY_LOCALS_MORE]);
    if (more > 0)
    {
      snprintf(line, sizeof(line), "      ... (%d more)\n", int(more));
      append_text(out, line);
    }
  }
  return out.size() > start;
}

void sqasync_print_error_trace(SQVM *v, const SQObject &trace, SQPRINTFUNCTION printer)
{
  if (!printer)
    return;
  SQVector<SQChar> text(v->sharedState->allocCtx);
  if (!sqasync_format_task_trace(v, trace, text))
    return;
  // The formatter leaves the text unterminated, and `%s` below needs its end.
  text.push_back('\0');
  printer(v, "\nERROR TRACE\n");
  // Passed as an argument, not as the format, so a percent sign in a name or value is printed as
  // it is.
  printer(v, "%s", text.data());
}
