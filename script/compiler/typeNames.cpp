// Type names of declarations ("int", "string", "table", ...) and their type masks.
// The names are those a skin author writes in a declaration; their masks are the VM's type bits.
#include <nuvel/compiler/typeNames.h>
#include <nuvel/sharedState.h>
#include <nuvel/string.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace
{
// Turns written type names and function declarations into type masks, and masks and declarations
// back into text, all by way of the one table g_types. parse_function_type_string runs a
// DeclParser, which moves one cursor over modifiers, name, arguments and result, and hands each
// type list to parseTypeList and so to lookupTypeName. The first failure stops the parse and
// leaves a message and a position. In the other direction type_mask_to_string and
// function_type_to_string build their text with mask_names.
struct TypeName
{
  const char *name;
  // These spellings are not accepted as types; they only lead to a "did you mean" suggestion.
  // Unused ones are null.
  const char *alt1, *alt2;
  SQUnsignedInteger32 mask;
};

// The printers walk this table in order, so wider rows ("number") come
// before the narrower ones they cover.
const TypeName g_types[] = {
  {"bool", "boolean", nullptr, 0x8},
  {"number", "num", nullptr, 0x6},
  {"int", "integer", nullptr, 0x2},
  {"float", "double", "real", 0x4},
  {"string", "str", nullptr, 0x10},
  {"table", "dict", "map", 0x20},
  {"array", "list", "vector", 0x40},
  {"userdata", "user", "object", 0x80},
  {"function", "func", "closure", 0x300},
  {"generator", "gen", "yield", 0x400},
  {"userpointer", "ptr", "pointer", 0x800},
  {"thread", "coroutine", "fiber", 0x1000},
  {"instance", "inst", "object", 0x8000},
  {"class", nullptr, nullptr, 0x4000},
  {"weakref", "reference", "ref", 0x10000},
  {"null", "nil", "none", 0x1},
  {"any", nullptr, nullptr, 0xFFFFFFFF},
};

// Both bits of the "function" row. type_mask_to_string needs them to complete a mask that has only
// one of the two.
constexpr SQUnsignedInteger32 FUNCTION_BITS = 0x300;

// Codes 9 to 13 run from tab to carriage return. The terminator is not a blank, so skip_blanks
// stops at the end of the text.
bool is_blank(char c) { return c == ' ' || (c >= 9 && c <= 13); }
bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_ident_char(char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }
const char *skip_blanks(const char *p)
{
  while (is_blank(*p))
    p++;
  return p;
}
const char *skip_ident(const char *p)
{
  while (is_ident_char(*p))
    p++;
  return p;
}

// Only a is measured by len, as it points into a longer text. A null b, an unused spelling in the
// table, matches nothing. Only ASCII letters are folded.
bool equals_ignoring_case(const char *a, size_t len, const char *b)
{
  if (!b || strlen(b) != len)
    return false;
  for (size_t i = 0; i < len; i++)
  {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z')
      x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z')
      y = char(y - 'A' + 'a');
    if (x != y)
      return false;
  }
  return true;
}

// Names of the mask joined by "|", by the table walk.
std::string mask_names(SQUnsignedInteger32 mask)
{
  // A row matches only when all its bits are set, and those bits are then removed. The mask 0x7
  // gives "number|null": "number" takes 0x6, which leaves nothing for "int" and "float". Mask 0
  // gives an empty text. Callers deal with the all-bits mask first, because the walk would list
  // the rows one by one before reaching "any".
  std::string out;
  for (const TypeName &t : g_types)
    if ((t.mask & mask) == t.mask && mask != 0)
    {
      if (!out.empty())
        out += '|';
      out += t.name;
      mask &= ~t.mask;
    }
  return out;
}

// A recursive descent parser over a zero-terminated text. Its methods return true with p behind
// what they read, or false with message and errorAt set, and callers pass a false straight up.
struct DeclParser
{
  SQSharedState *ss;
  const char *text;
  const char *p;
  SQObjectPtr &message;
  const char *errorAt = nullptr;

  // Returns false so that a caller can record the error and leave in one statement.
  bool fail(const char *at, const char *msg)
  {
    errorAt = at;
    message = SQObjectPtr(ss, msg, -1);
    return false;
  }
  SQObjectPtr str(const char *b, const char *e) { return SQObjectPtr(ss, b, SQInteger(e - b)); }

  bool typeList(SQUnsignedInteger32 &mask)
  {
    // parseTypeList moves p in both outcomes; after a failure p is the place to report.
    if (!parseTypeList(ss, p, mask, message))
    {
      errorAt = p;
      return false;
    }
    return true;
  }

  // Modifiers may come in any order. The space is part of the match, so in "pure(x)" the word is
  // read as the function's name.
  bool modifiers(SQFunctionDecl &d)
  {
    for (;;)
    {
      if (strncmp(p, "pure ", 5) == 0)
        d.isPure = true, p = skip_blanks(p + 5);
      else if (strncmp(p, "nodiscard ", 10) == 0)
        d.isNodiscard = true, p = skip_blanks(p + 10);
      else if (strncmp(p, "fastcall ", 9) == 0)
        d.isFastcall = true, p = skip_blanks(p + 9);
      else
        return true;
    }
  }

  // Takes "name", "type.name" or "(type|type).name". The first two begin alike, so the identifier
  // is read first and the dot behind it decides.
  bool functionName(SQFunctionDecl &d)
  {
    if (*p == '(')
    {
      if (!typeList(d.objectTypeMask))
        return false;
      p = skip_blanks(p);
      if (*p != '.')
        return fail(p, "Expected '.' after object type");
      p = skip_blanks(p + 1);
      if (!is_ident_start(*p))
        return fail(p, "Expected function name after '.'");
    }
    else if (!is_ident_start(*p))
      return fail(p, "Expected function name");
    const char *b = p, *e = skip_ident(p);
    // The mask test expects objectTypeMask to start with all bits set, meaning no object type yet.
    // It keeps a name after a parenthesized type list from being taken for a second type. In
    // "table.len" the mask becomes 0x20 and the name "len".
    if (*e == '.' && d.objectTypeMask == ~0u)
    {
      // The identifier names the object's type.
      const char *q = b;
      SQUnsignedInteger32 mask = 0;
      if (!parseTypeList(ss, q, mask, message))
      {
        errorAt = q;
        return false;
      }
      if (q != e)
        return fail(b, "Invalid object type");
      d.objectTypeMask = mask;
      p = skip_blanks(e + 1);
      if (!is_ident_start(*p))
        return fail(p, "Expected function name after '.'");
      b = p, e = skip_ident(p);
    }
    d.name = str(b, e);
    p = e;
    return true;
  }

  // The text of a default value up to ",", ")" or "]" outside brackets and quotes.
  bool defaultValue(SQObjectPtr &out)
  {
    p = skip_blanks(p);
    // The stack holds the closing bracket expected at each level. In "[1, (2)], b" the first comma
    // is at depth 1 and is kept, and the one after "]" is at depth 0 and ends the value.
    const char *b = p;
    char stack[40];
    int depth = 0;
    for (;;)
    {
      char c = *p;
      if (c == 0)
        return fail(p, depth ? "Unfinished default value, unmatched brackets" : "Unterminated function type string");
      if (depth == 0 && (c == ',' || c == ')' || c == ']'))
        break;
      if (c == '(' || c == '[' || c == '{')
      {
        // Refusing the fortieth level keeps depth within the stack.
        if (depth >= 39)
          return fail(p, "Default value too complex. Too many nested structures");
        stack[depth++] = c == '(' ? ')' : c == '[' ? ']' : '}';
      }
      else if (c == ')' || c == ']' || c == '}')
      {
        // At depth 0 only "}" can get here, since ")" and "]" have already ended the value above.
        if (depth == 0 || stack[depth - 1] != c)
          return fail(p, c == ')'   ? "Unmatched ')' in default value"
                         : c == ']' ? "Unmatched ']' in default value"
                                    : "Unmatched '}' in default value");
        depth--;
      }
      else if (c == '"' || c == '\'')
      {
        // Brackets and commas between quotes do not count. The loop stops on the closing quote,
        // which the common p++ below then passes.
        p++;
        while (*p != c)
        {
          if (*p == 0)
            return fail(p, "Unterminated string in function type");
          if (*p == '\\')
          {
            // A backslash skips the next character, so this test keeps p from stepping over the
            // terminator.
            if (p[1] == 0)
              return fail(p, "Unterminated string in default value");
            p++;
          }
          p++;
        }
      }
      p++;
    }
    if (p == b)
      return fail(p, "Expected default value after '='");
    // Blanks before the value were skipped, but those between it and the ending character stay in
    // the text.
    out = str(b, p);
    return true;
  }

  // Starts behind "(" and ends behind ")". An optional block is written "a, [b]", with the comma
  // before the bracket, and only an ellipsis may follow it.
  bool arguments(SQFunctionDecl &d)
  {
    bool in_optional = false, optional_closed = false, seen_default = false;
    for (;;)
    {
      p = skip_blanks(p);
      char c = *p;
      if (c == 0)
        return fail(p, "Unterminated argument list");
      if (c == ')')
      {
        if (in_optional)
          return fail(p, "Unmatched '['");
        p++;
        return true;
      }
      if (c == '[')
      {
        if (in_optional)
          return fail(p, "Nested optional blocks are not allowed");
        if (optional_closed)
          return fail(p, "Optional block must be the last argument");
        in_optional = true;
        p++;
        continue;
      }
      if (c == ']')
      {
        if (!in_optional)
          return fail(p, "Unmatched ']'");
        in_optional = false;
        optional_closed = true;
        p++;
        // Reads the comma in "[b], ...", so the ellipsis can come next in the loop.
        if (!separator())
          return false;
        continue;
      }
      if (c == ',')
        return fail(p, "Argument expected before ','");
      if (strncmp(p, "...", 3) == 0)
      {
        // A type list never yields mask 0, so 0 can stand for no ellipsis so far. A second one can
        // only turn up after a block, as in "[...], ...".
        if (d.varargsTypeMask != 0)
          return fail(p, "Multiple ellipsis arguments");
        p = skip_blanks(p + 3);
        d.varargsTypeMask = ~0u;
        if (*p == ':')
        {
          p++;
          SQUnsignedInteger32 mask = 0;
          if (!typeList(mask))
            return false;
          d.varargsTypeMask = mask;
          p = skip_blanks(p);
        }
        // The bracket is left for the loop, which checks that "]" has an open block.
        if (*p != ')' && *p != ']')
          return fail(p, "Expected ')' after ellipsis argument");
        continue;
      }
      if (optional_closed)
        return fail(p, "Argument after optional block");
      if (!is_ident_start(c))
        return fail(p, "Expected argument name");
      const char *b = p, *e = skip_ident(p);
      p = skip_blanks(e);
      SQUnsignedInteger32 mask = ~0u;
      // The end of the text is tested before strchr, which would also find the terminator.
      if (*p == ':')
      {
        p++;
        mask = 0;
        if (!typeList(mask))
          return false;
        p = skip_blanks(p);
      }
      else if (*p == 0)
        return fail(p, "Unterminated argument list");
      else if (!strchr("),=[]", *p))
        return fail(p, "Expected ':' after argument name");
      SQObjectPtr def;
      if (*p == '=')
      {
        p++;
        if (!defaultValue(def))
          return false;
      }
      bool has_default = def.tag != OT_NULL;
      // Only arguments outside the block and without a default are required. After a default each
      // further one needs its own, so "a, b = 1, c" fails at c.
      if (!in_optional)
      {
        if (has_default)
          seen_default = true;
        else if (seen_default)
          return fail(b, "Default value expected after optional argument");
        else
          d.requiredArgumentCount++;
      }
      // The three lists grow together, one entry per argument, and function_type_to_string reads
      // them by a common index.
      d.argumentNames.push_back(str(b, e));
      d.argumentTypeMasks.push_back(mask);
      d.defaultValues.push_back(def);
      if (!separator())
        return false;
    }
  }

  // After an argument: "," continues; ")", "[" and "]" are left for the loop.
  bool separator()
  {
    // A comma directly followed by another comma or by ")" is refused here, so "(a,)" fails.
    p = skip_blanks(p);
    if (*p == ',')
    {
      p = skip_blanks(p + 1);
      if (*p == ',')
        return fail(p, "Argument expected before ','");
      if (*p == ')')
        return fail(p, "Argument expected before ','");
      return true;
    }
    if (*p == ')' || *p == '[' || *p == ']')
      return true;
    if (*p == 0)
      return fail(p, "Unterminated argument list");
    return fail(p, "Expected ',' or ')'");
  }

  bool parse(SQFunctionDecl &d)
  {
    // A null text is treated like an empty one. errorAt then stays null, and the caller reports
    // position 1.
    p = text ? skip_blanks(text) : nullptr;
    if (!p || *p == 0)
      return fail(text, "Empty function type string");
    if (!modifiers(d) || !functionName(d))
      return false;
    p = skip_blanks(p);
    if (*p != '(')
      return fail(p, "Expected '(' after function name");
    p++;
    if (!arguments(d))
      return false;
    p = skip_blanks(p);
    // Without ":" resultTypeMask keeps the value it had in decl.
    if (*p == ':')
    {
      p++;
      SQUnsignedInteger32 mask = 0;
      if (!typeList(mask))
        return false;
      d.resultTypeMask = mask;
      p = skip_blanks(p);
    }
    // The whole string has to be used up; text after a complete declaration is an error.
    if (*p != 0)
      return fail(p, "Unexpected characters after function type string");
    return true;
  }
};
} // namespace

// Only the exact main name counts, case included, and mask is written only then. For "Integer" the
// result is false with "int" as the suggestion.
bool lookupTypeName(const char *name, size_t len, SQUnsignedInteger32 &mask, const char *&suggestion)
{
  suggestion = nullptr;
  for (const TypeName &t : g_types)
    if (strlen(t.name) == len && memcmp(t.name, name, len) == 0)
    {
      mask = t.mask;
      return true;
    }
  // The search does not stop at a match, so the last row wins: "object" stands in two rows and
  // suggests "instance".
  for (const TypeName &t : g_types)
    if (equals_ignoring_case(name, len, t.name) || equals_ignoring_case(name, len, t.alt1) ||
        equals_ignoring_case(name, len, t.alt2))
      suggestion = t.name;
  return false;
}

// Reads "int|string" as 0x2 | 0x10 = 0x12, with or without parentheses around the list. The cursor
// moves on failure too, to the place of the error.
bool parseTypeList(SQSharedState *ss, const char *&cursor, SQUnsignedInteger32 &mask, SQObjectPtr &error_message)
{
  const char *p = skip_blanks(cursor);
  bool paren = *p == '(';
  if (paren)
    p = skip_blanks(p + 1);
  mask = 0;
  for (;;)
  {
    if (!is_ident_start(*p))
    {
      cursor = p;
      error_message = SQObjectPtr(ss, "Expected type name", -1);
      return false;
    }
    const char *b = p, *e = skip_ident(p);
    SQUnsignedInteger32 m = 0;
    const char *suggestion = nullptr;
    if (!lookupTypeName(b, size_t(e - b), m, suggestion))
    {
      char buf[256];
      int n = int(e - b);
      if (suggestion)
        snprintf(buf, sizeof buf, "Invalid type name '%.*s', did you mean '%s'?", n, b, suggestion);
      else
        snprintf(buf, sizeof buf, "Invalid type name '%.*s'", n, b);
      // The error position is the end of the bad name, not its start.
      cursor = e;
      error_message = SQObjectPtr(ss, buf, -1);
      return false;
    }
    mask |= m;
    p = skip_blanks(e);
    if (*p != '|')
      break;
    p = skip_blanks(p + 1);
  }
  if (paren)
  {
    if (*p != ')')
    {
      cursor = p;
      error_message = SQObjectPtr(ss, "Expected ')' after type list", -1);
      return false;
    }
    // Behind a closing parenthesis the blanks are skipped, unlike after a plain list.
    p = skip_blanks(p + 1);
    cursor = p;
    return true;
  }
  // Blanks after a plain list stay for the caller (an identifier read as a
  // type must end exactly where the identifier ends).
  const char *end = p;
  // Steps back from the next character to the end of the last name, so for "int )" the cursor
  // stays right behind "int".
  while (end > cursor && is_blank(end[-1]))
    end--;
  cursor = end;
  return true;
}

// On failure decl may already hold the parts read before the error, so callers should not use it
// then.
bool parse_function_type_string(SQSharedState *ss, const char *text, SQFunctionDecl &decl, SQInteger &error_pos,
                                SQObjectPtr &error_message)
{
  DeclParser parser{ss, text, text, error_message};
  if (parser.parse(decl))
    return true;
  // Positions count from 1: in "f(a: foo)" the unknown name ends at offset 8, which is reported as
  // 9.
  error_pos = parser.errorAt && text ? SQInteger(parser.errorAt - text) + 1 : 1;
  return false;
}

void type_mask_to_string(char *buffer, size_t size, SQUnsignedInteger32 mask)
{
  if (!buffer || size == 0)
    return;
  // Either function bit alone is shown as "function", since that row matches only with both bits:
  // 0x100 becomes 0x300.
  if (mask & FUNCTION_BITS)
    mask |= FUNCTION_BITS;
  std::string text = mask == 0xFFFFFFFF ? "any" : mask_names(mask);
  // Text that does not fit is cut to size - 1 characters, which leaves room for the terminator.
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  memcpy(buffer, text.data(), n);
  buffer[n] = 0;
}

SQObjectPtr function_type_to_string(SQSharedState *ss, const SQFunctionDecl &decl)
{
  // A declaration without a name has no text form and gives a null object.
  if (decl.name.tag != OT_STRING)
    return SQObjectPtr();
  // Masks that have one name in g_types, "any" excepted; a new row there needs its mask here. An
  // object type with several names, such as 0x22, is written "(int|table)." because functionName
  // reads only a single name without parentheses.
  static const SQUnsignedInteger32 single_masks[] = {0x1,   0x2,   0x4,   0x6,    0x8,    0x10,   0x20,   0x40,
                                                     0x80,  0x300, 0x400, 0x800,  0x1000, 0x4000, 0x8000, 0x10000};
  std::string out;
  if (decl.isPure)
    out += "pure ";
  if (decl.isNodiscard)
    out += "nodiscard ";
  if (decl.isFastcall)
    out += "fastcall ";
  if (decl.objectTypeMask != ~0u)
  {
    bool single = false;
    for (SQUnsignedInteger32 m : single_masks)
      single |= m == decl.objectTypeMask;
    out += single ? mask_names(decl.objectTypeMask) + "." : "(" + mask_names(decl.objectTypeMask) + ").";
  }
  out.append(decl.name.val.pString->Chars(), size_t(decl.name.val.pString->len));
  out += '(';
  SQUnsignedInteger32 n = decl.argumentNames.size();
  for (SQUnsignedInteger32 i = 0; i < n; i++)
  {
    if (i)
      out += ", ";
    // The bracket opens at the first argument that is not required, after the comma. Arguments
    // with defaults fall in the block too, so "a, b = 1" comes out as "a, [b = 1]".
    if (SQInteger(i) == decl.requiredArgumentCount)
      out += '[';
    const SQObjectPtr &name = decl.argumentNames[i];
    if (name.tag == OT_STRING)
      out.append(name.val.pString->Chars(), size_t(name.val.pString->len));
    if (decl.argumentTypeMasks[i] != ~0u)
      out += ": " + mask_names(decl.argumentTypeMasks[i]);
    // A default kept as a string is written as source text; a value of another type has none, so a
    // placeholder stands for it.
    const SQObjectPtr &def = decl.defaultValues[i];
    if (def.tag == OT_STRING)
      out.append(" = ").append(def.val.pString->Chars(), size_t(def.val.pString->len));
    else if (def.tag != OT_NULL)
      out += " = <default value>";
  }
  // Holds under the same condition as the opening bracket: at least one argument lies beyond the
  // required ones.
  if (SQInteger(n) > decl.requiredArgumentCount)
    out += ']';
  if (decl.varargsTypeMask != 0)
  {
    if (n)
      out += ", ";
    out += "...";
    if (decl.varargsTypeMask != ~0u)
      out += ": " + mask_names(decl.varargsTypeMask);
  }
  out += ')';
  // A null result is left out. The all-bits mask is named here because mask_names would spell out
  // the single types.
  if (decl.resultTypeMask != 0x1)
    out += ": " + (decl.resultTypeMask == ~0u ? std::string("any") : mask_names(decl.resultTypeMask));
  // Limits the result to 2047 characters, so a very long declaration loses its end.
  if (out.size() > 2047)
    out.resize(2047);
  return SQObjectPtr(ss, out.data(), SQInteger(out.size()));
}
