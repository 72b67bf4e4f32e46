// The members of strings: conversions, slicing and searching, case,
// placeholder substitution, replacing, joining and splitting.
#include "baseInternal.h"

#include <nuvel/array.h>
#include <nuvel/numConvert.h>
#include <nuvel/string.h>
#include <nuvel/table.h>
#include <nuvel/weakRef.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace
{
// Implements the string members as native functions that read the string at index 1 and the
// arguments after it, and push a new value, leaving the string itself unchanged. Index arguments
// go through int_arg, other values become text through to_text, and results built in a std::string
// leave through push_text. Searching, case change and trimming are thin members over shared
// helpers. The argument types are not tested again in most functions, so they rely on the masks in
// the table at the end.
SQString *self_string(SQVM *v) { return sq_base_arg(v, 1).val.pString; }

// A float is converted and anything else is read as an integer, so the member's mask must have let
// only numbers through.
SQInteger int_arg(SQVM *v, SQInteger i)
{
  const SQObjectPtr &o = sq_base_arg(v, i);
  return o.tag == OT_FLOAT ? sq_float_to_int64(o.val.fFloat) : o.val.nInteger;
}

bool to_text(SQVM *v, const SQObject &o, std::string &out)
{
  SQObjectPtr s;
  if (!v->ToString(o, s) || s.tag != OT_STRING)
    return false;
  // The length is passed along, so zero bytes inside the text survive.
  out.assign(s.val.pString->Chars(), size_t(s.val.pString->len));
  return true;
}

SQInteger push_text(SQVM *v, const std::string &s)
{
  sq_pushstring(v, s.data(), SQInteger(s.size()));
  return 1;
}

SQInteger string_constructor(SQVM *v)
{
  SQObjectPtr s;
  if (!v->ToString(sq_base_arg(v, 2), s))
    return sq_throwerror(v, "cannot convert to String");
  v->PushMove(s);
  return 1;
}

SQInteger string_tointeger(SQVM *v)
{
  SQInteger base = sq_gettop(v) > 1 ? int_arg(v, 2) : 10;
  SQObjectPtr n;
  if (!sq_base_parse_number(self_string(v)->Chars(), base, n))
    return sq_throwerror(v, "cannot convert the string to integer");
  // Text such as "1e3" is parsed as a float, hence the second conversion.
  sq_pushinteger(v, n.tag == OT_FLOAT ? sq_float_to_int64(n.val.fFloat) : n.val.nInteger);
  return 1;
}

SQInteger string_tofloat(SQVM *v)
{
  SQFloat f;
  if (!sq_base_parse_float(self_string(v)->Chars(), f))
    return sq_throwerror(v, "cannot convert the string to float");
  sq_pushfloat(v, f);
  return 1;
}

SQInteger string_itself(SQVM *v)
{
  sq_push(v, 1);
  return 1;
}

SQInteger string_hash(SQVM *v)
{
  SQString *s = self_string(v);
  SQInteger h = SQInteger(sq_string_stable_hash(s->Chars(), SQUnsignedInteger(s->len)));
  // Makes the hash non-negative: -1 becomes 0 and -5 becomes 4. Unlike a change of sign, the
  // complement also works for the smallest integer.
  sq_pushinteger(v, h < 0 ? ~h : h);
  return 1;
}

SQInteger string_slice(SQVM *v)
{
  SQString *s = self_string(v);
  SQInteger len = s->len;
  // Negative positions count from the end, and both are then clamped, so no range is an error. For
  // "hello".slice(-3, 10) start becomes 2, end becomes 5 and the result is "llo". If start is not
  // below end, the result is empty.
  SQInteger start = sq_gettop(v) > 1 ? int_arg(v, 2) : 0, end = sq_gettop(v) > 2 ? int_arg(v, 3) : len;
  if (start < 0)
    start += len;
  if (end < 0)
    end += len;
  start = std::clamp<SQInteger>(start, 0, len);
  end = std::clamp<SQInteger>(end, 0, len);
  sq_pushstring(v, s->Chars() + start, start < end ? end - start : 0);
  return 1;
}

// The index of the text from start on (C-string search), -1 none, -2 error.
SQInteger find_text(SQVM *v)
{
  SQString *s = self_string(v), *needle = sq_base_arg(v, 2).val.pString;
  if (needle->len == 0)
  {
    // The separate code -2 lets the callers tell this error from a text that was not found.
    sq_throwerror(v, "empty substring");
    return -2;
  }
  SQInteger start = sq_gettop(v) > 2 ? int_arg(v, 3) : 0;
  // A start outside the string counts as not found; negative values do not count from the end
  // here.
  if (start < 0 || start >= s->len)
    return -1;
  const SQChar *hit = std::strstr(s->Chars() + start, needle->Chars());
  // The index counts from the beginning of the string, not from start: "bc" in "abcabc" from 2 on
  // gives 4.
  return hit ? hit - s->Chars() : -1;
}

SQInteger string_indexof(SQVM *v)
{
  SQInteger i = find_text(v);
  if (i == -2)
    return SQ_ERROR;
  if (i < 0)
    return 0;
  sq_pushinteger(v, i);
  return 1;
}

SQInteger string_contains(SQVM *v)
{
  SQInteger i = find_text(v);
  if (i == -2)
    return SQ_ERROR;
  sq_pushbool(v, i >= 0);
  return 1;
}

SQInteger string_hasindex(SQVM *v)
{
  SQInteger i = int_arg(v, 2);
  // Negative indexes are simply outside, unlike in slice.
  sq_pushbool(v, i >= 0 && i < self_string(v)->len);
  return 1;
}

// Shared by tolower and toupper. The whole string is returned and only the given range changes:
// "Hello".toupper(1, 3) gives "HELlo". Unlike slice, a range that does not fit is an error.
SQInteger change_case(SQVM *v, bool lower)
{
  SQString *s = self_string(v);
  SQInteger len = s->len;
  SQInteger start = sq_gettop(v) > 1 ? int_arg(v, 2) : 0, end = sq_gettop(v) > 2 ? int_arg(v, 3) : len;
  if (start < 0)
    start += len;
  if (end < 0)
    end += len;
  // Checked after negative positions have been resolved. Together the two tests leave 0 <= start
  // <= end <= len, which the indexing below depends on.
  if (end < start)
    return sq_throwerror(v, "wrong indexes");
  if (end > len || start < 0)
    return sq_throwerror(v, "slice out of range");
  std::string out(s->Chars(), size_t(len));
  for (SQInteger i = start; i < end; i++)
  {
    char &c = out[size_t(i)];
    // Only the ASCII letters change, whose two cases lie 32 apart; other bytes, such as those of
    // UTF-8 sequences, stay as they are.
    if (lower && c >= 'A' && c <= 'Z')
      c = char(c + 32);
    else if (!lower && c >= 'a' && c <= 'z')
      c = char(c - 32);
  }
  return push_text(v, out);
}
SQInteger string_tolower(SQVM *v) { return change_case(v, true); }
SQInteger string_toupper(SQVM *v) { return change_case(v, false); }

// The value a placeholder names: argument k for a digit run, else the first
// table argument holding the name as a string key.
bool placeholder_value(SQVM *v, const std::string &name, SQObjectPtr &out)
{
  SQInteger nargs = sq_gettop(v) - 1;
  bool digits = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
  // At most nine digits keep std::stoll in range. A longer run, or a number with no matching
  // argument, is still looked up as a name in the tables.
  if (digits && name.size() < 10)
  {
    SQInteger k = std::stoll(name);
    if (k < nargs)
    {
      // Placeholder 0 is the first argument after the string, at index 2.
      out = sq_base_arg(v, k + 2);
      return true;
    }
  }
  SQObjectPtr key(v, name.data(), SQInteger(name.size()));
  // Arguments are searched in order, so the first table that has the key wins; arguments that are
  // not tables are skipped.
  for (SQInteger i = 2; i <= nargs + 1; i++)
  {
    const SQObjectPtr &a = sq_base_arg(v, i);
    SQTable::Node *n = a.tag == OT_TABLE ? a.val.pTable->FindNode(key) : nullptr;
    if (n)
    {
      out = sq_real_value(n->val);
      return true;
    }
  }
  return false;
}

SQInteger string_subst(SQVM *v)
{
  SQString *s = self_string(v);
  std::string buf(s->Chars(), size_t(s->len));
  size_t pos = 0;
  // The shortest placeholder, such as {x}, takes three characters, so the search stops when fewer
  // remain.
  while (pos + 2 < buf.size())
  {
    if (buf[pos] != '{')
    {
      pos++;
      continue;
    }
    // Braces are matched by depth, so the name in "{a{b}c}" is "a{b}c" and does not end at the
    // first closing brace.
    size_t depth = 1, close = pos + 1;
    for (; close < buf.size(); close++)
    {
      if (buf[close] == '{')
        depth++;
      else if (buf[close] == '}' && --depth == 0)
        break;
    }
    SQObjectPtr val;
    // An unclosed, empty or unknown placeholder stays in the text. Only its opening brace is
    // skipped, so an inner one still gets its turn: in "{x {0}}" the outer name is unknown, but
    // {0} is replaced.
    if (close >= buf.size() || close == pos + 1 || !placeholder_value(v, buf.substr(pos + 1, close - pos - 1), val))
    {
      pos++;
      continue;
    }
    std::string text;
    if (!to_text(v, val, text))
      return sq_throwerror(v, "subst: Failed to convert value to string");
    buf.replace(pos, close - pos + 1, text);
    // Going on behind the inserted text keeps braces in a value from being expanded again, which
    // could otherwise go on without end.
    pos += text.size();
  }
  return push_text(v, buf);
}

SQInteger string_replace(SQVM *v)
{
  SQString *s = self_string(v), *from = sq_base_arg(v, 2).val.pString, *to = sq_base_arg(v, 3).val.pString;
  // An empty search text would match everywhere without moving p forward, so the string is
  // returned as it is.
  if (from->len == 0)
    return string_itself(v);
  std::string out;
  const SQChar *p = s->Chars(), *end = p + s->len;
  while (p < end)
  {
    // The length test comes first so that memcmp does not read past the end. Matches are taken
    // from the left and do not overlap: replacing "aa" by "b" in "aaa" gives "ba".
    if (end - p >= from->len && std::memcmp(p, from->Chars(), size_t(from->len)) == 0)
    {
      out.append(to->Chars(), size_t(to->len));
      p += from->len;
    }
    else
      out.push_back(*p++);
  }
  return push_text(v, out);
}

// The join of an array that holds only strings, without a filter: the
// length is known before a byte moves, so the text is put together in one
// buffer of that size with no per-item growth or references. False when an
// item is not a string (the general loop converts those).
bool join_strings(SQVM *v, const SQString *sep, const SQArray *a, bool skip_empty)
{
  SQUnsignedInteger32 n = a->values.size();
  SQInteger total = 0, items = 0;
  for (SQUnsignedInteger32 i = 0; i < n; i++)
  {
    const SQObjectPtr &e = a->values[i];
    if (e.tag != OT_STRING)
      return false;
    if (skip_empty && e.val.pString->len == 0)
      continue;
    total += e.val.pString->len;
    items++;
  }
  // One separator fewer than items: three items with a separator of two bytes add four.
  if (items > 1)
    total += (items - 1) * sep->len;
  std::string out(size_t(total), '\0');
  char *p = out.data();
  bool first = true;
  for (SQUnsignedInteger32 i = 0; i < n; i++)
  {
    const SQString *e = a->values[i].val.pString;
    // This must skip exactly the items the first pass skipped, or the copies would not fit the
    // buffer.
    if (skip_empty && e->len == 0)
      continue;
    if (!first)
    {
      memcpy(p, sep->Chars(), size_t(sep->len));
      p += sep->len;
    }
    memcpy(p, e->Chars(), size_t(e->len));
    p += e->len;
    first = false;
  }
  push_text(v, out);
  return true;
}

SQInteger string_join(SQVM *v)
{
  // The negative count in the member table sets only a minimum, so the maximum is checked here.
  if (sq_gettop(v) > 3)
    return sq_throwerror(v, "Too many arguments");
  SQString *sep = self_string(v);
  SQObjectPtr arr(sq_base_arg(v, 2)), filter;
  if (sq_gettop(v) > 2)
    filter = sq_base_arg(v, 3);
  // The third argument has two uses: true drops empty items, and a function decides for each item
  // whether it is kept.
  bool skip_empty = filter.tag == OT_BOOL && filter.val.nInteger;
  bool call_filter = filter.tag == OT_CLOSURE || filter.tag == OT_NATIVECLOSURE;
  SQArray *a = arr.val.pArray;
  // With a filter function the quick way is not open, since the function must see each item.
  if (!call_filter && join_strings(v, sep, a, skip_empty))
    return 1;
  std::string out;
  bool first = true;
  // The size is read again in each round because the filter may change the array, and the copy in
  // e keeps the item alive during the call.
  for (SQInteger i = 0; i < a->Size(); i++)
  {
    SQObjectPtr e(sq_real_value(a->values[SQUnsignedInteger32(i)]));
    // Null counts as empty here; without skip_empty it is turned into text like other values.
    if (skip_empty && (e.tag == OT_NULL || (e.tag == OT_STRING && e.val.pString->len == 0)))
      continue;
    if (call_filter)
    {
      // The filter gets the separator string as its environment and the item as its one argument.
      v->Push(filter);
      sq_push(v, 1);
      v->Push(e);
      if (SQ_FAILED(sq_call(v, 2, true, true)))
      {
        // After a failed call only the filter is left to remove; after a successful one the result
        // lies above it, hence the two pops below.
        v->Pop();
        return SQ_ERROR;
      }
      bool use = !SQVM::IsFalse(v->Top());
      v->Pop(2);
      if (!use)
        continue;
    }
    if (e.tag == OT_STRING)
    {
      // A string item goes in as it is, without a copy of its text.
      if (!first)
        out.append(sep->Chars(), size_t(sep->len));
      out.append(e.val.pString->Chars(), size_t(e.val.pString->len));
      first = false;
      continue;
    }
    std::string text;
    if (!to_text(v, e, text))
      return sq_throwerror(v, "Failed to convert array item to string");
    // The separator goes before each kept item but the first, so skipped items leave no doubled
    // separators.
    if (!first)
      out.append(sep->Chars(), size_t(sep->len));
    out += text;
    first = false;
  }
  return push_text(v, out);
}

SQInteger string_concat(SQVM *v)
{
  SQString *sep = self_string(v);
  std::string out;
  for (SQInteger i = 2; i <= sq_gettop(v); i++)
  {
    std::string text;
    if (!to_text(v, sq_base_arg(v, i), text))
      return sq_throwerror(v, "Failed to convert array item to string");
    // The arguments start at 2, so the first gets no separator: ", ".concat(1, 2) gives "1, 2".
    if (i > 2)
      out.append(sep->Chars(), size_t(sep->len));
    out += text;
  }
  return push_text(v, out);
}

SQInteger string_split(SQVM *v)
{
  SQString *s = self_string(v);
  SQObjectPtr out(SQArray::Create(v->sharedState, 0));
  auto add = [&](const SQChar *b, SQInteger n) { out.val.pArray->Append(SQObjectPtr(v, b, n)); };
  const SQChar *p = s->Chars(), *end = p + s->len;
  // Without a separator the text is split at whitespace, meaning the space and the codes 9 to 13,
  // tab to carriage return. Runs count as one gap and the ends give no empty pieces, so " a  b "
  // gives "a" and "b".
  if (sq_gettop(v) < 2)
  {
    while (p < end)
    {
      while (p < end && (*p == ' ' || (*p >= 9 && *p <= 13)))
        p++;
      const SQChar *b = p;
      while (p < end && !(*p == ' ' || (*p >= 9 && *p <= 13)))
        p++;
      // False when only whitespace was left, so no empty piece is added at the end.
      if (p > b)
        add(b, p - b);
    }
  }
  else
  {
    SQString *sep = sq_base_arg(v, 2).val.pString;
    // An empty separator would match without moving p, and the loop would not end.
    if (sep->len == 0)
      return sq_throwerror(v, "empty separator");
    const SQChar *b = p;
    while (true)
    {
      // Once the rest is shorter than the separator it becomes the last piece, even when empty:
      // "a,b," split at "," gives "a", "b" and "", and an empty string gives one empty piece.
      if (end - p < sep->len)
      {
        add(b, end - b);
        break;
      }
      if (std::strncmp(p, sep->Chars(), size_t(sep->len)) == 0)
      {
        add(b, p - b);
        p += sep->len;
        // The next piece starts right behind the separator, so two in a row give an empty piece
        // between them.
        b = p;
      }
      else
        p++;
    }
  }
  v->PushMove(out);
  return 1;
}

SQInteger string_strip(SQVM *v) { return sq_string_strip(v, 1); }
SQInteger string_lstrip(SQVM *v) { return sq_string_lstrip(v, 1); }
SQInteger string_rstrip(SQVM *v) { return sq_string_rstrip(v, 1); }
SQInteger string_split_by_chars(SQVM *v) { return sq_string_split_by_chars(v, 1); }
SQInteger string_escape(SQVM *v) { return sq_string_escape(v, 1); }
SQInteger string_startswith(SQVM *v) { return sq_string_startswith(v, 1); }
SQInteger string_endswith(SQVM *v) { return sq_string_endswith(v, 1); }
} // namespace

// Stands outside the unnamed namespace, so other source files can link to it as well.
SQInteger sq_string_len_method(SQVM *v)
{
  sq_pushinteger(v, self_string(v)->len);
  return 1;
}

// The counts include the string itself: 3 for replace is exact, -1 for slice allows no further
// argument, -2 for subst asks for at least one. The row with the null name ends the table.
const SQRegFunction sq_string_members[] = {
    {"constructor", string_constructor, 2, nullptr, nullptr, false, false},
    {"len", sq_string_len_method, 1, "s", nullptr, true, false},
    {"tointeger", string_tointeger, -1, "sn", nullptr, true, false},
    {"tofloat", string_tofloat, 1, "s", nullptr, true, false},
    {"tostring", string_itself, 1, ".", nullptr, true, false},
    {"hash", string_hash, 1, "s", nullptr, true, false},
    {"slice", string_slice, -1, "s n  n", nullptr, true, false},
    {"indexof", string_indexof, -2, "s s n", nullptr, true, false},
    {"contains", string_contains, -2, "s s n", nullptr, true, false},
    {"hasindex", string_hasindex, -2, "s n", nullptr, true, false},
    {"tolower", string_tolower, -1, "s n n", nullptr, true, false},
    {"toupper", string_toupper, -1, "s n n", nullptr, true, false},
    {"subst", string_subst, -2, "s", nullptr, true, false},
    {"replace", string_replace, 3, "s s s", nullptr, true, false},
    {"join", string_join, -2, "s a b|c", nullptr, true, false},
    {"concat", string_concat, -2, "s.", nullptr, true, false},
    {"split", string_split, -1, "s s", nullptr, true, false},
    {"weakref", sq_base_weakref, 1, nullptr, nullptr, false, false},
    {"clone", string_itself, 1, ".", nullptr, false, false},
    {"strip", string_strip, 1, "s", nullptr, false, false},
    {"lstrip", string_lstrip, 1, "s", nullptr, false, false},
    {"rstrip", string_rstrip, 1, "s", nullptr, false, false},
    {"split_by_chars", string_split_by_chars, -2, "ssb", nullptr, false, false},
    {"escape", string_escape, 1, "s", nullptr, false, false},
    {"startswith", string_startswith, 2, "ss", nullptr, false, false},
    {"endswith", string_endswith, 2, "ss", nullptr, false, false},
    {nullptr, nullptr, 0, nullptr, nullptr, false, false}};
