// The script class "regexp": one compiled SQRex per instance, freed by the
// instance's release hook. Methods answer byte offsets into the string they
// were given; an aborted match is a script error so a hostile pattern never
// reads as "no match".
#include <nuvel/nuvel.h>
#include <nuvel/sqstdRex.h>

namespace
{
// Its address is the class's type tag: unique to this class in the process.
const char g_regexp_type_tag = 0;

SQUserPointer regexp_tag()
{
  return const_cast<char *>(&g_regexp_type_tag);
}

void release_rex(SQVM *, SQUserPointer p, SQInteger)
{
  sqstd_rex_free(static_cast<SQRex *>(p));
}

// The instance's expression, or null with "invalid type tag" raised (also
// for a value that is no instance at all) or "invalid regexp object" for an
// instance whose constructor never succeeded.
SQRex *this_rex(SQVM *v)
{
  SQUserPointer p = nullptr;
  if (sq_gettype(v, 1) != OT_INSTANCE || sq_getinstanceup(v, 1, &p, regexp_tag()) != SQ_OK)
  {
    sq_throwerror(v, "invalid type tag");
    return nullptr;
  }
  if (!p)
    sq_throwerror(v, "invalid regexp object");
  return static_cast<SQRex *>(p);
}

SQInteger raise_aborted(SQVM *v)
{
  return sq_throwerror(v, SQREX_ABORTED_MESSAGE);
}

SQInteger regexp_constructor(SQVM *v)
{
  SQUserPointer p = nullptr;
  if (sq_gettype(v, 1) != OT_INSTANCE || sq_getinstanceup(v, 1, &p, regexp_tag()) != SQ_OK)
    return sq_throwerror(v, "invalid type tag");
  if (p)
    return sq_throwerror(v, "invalid regexp object");
  const SQChar *pattern = nullptr;
  if (sq_getstring(v, 2, &pattern) != SQ_OK)
    return SQ_ERROR;
  const SQChar *error = nullptr;
  SQRex *rex = sqstd_rex_compile(sq_getallocctx(v), pattern, &error);
  if (!rex)
    return sq_throwerror(v, error ? error : "invalid regexp pattern");
  sq_setinstanceup(v, 1, rex);
  sq_setreleasehook(v, 1, release_rex);
  return 0;
}

SQInteger regexp_match(SQVM *v)
{
  SQRex *rex = this_rex(v);
  if (!rex)
    return SQ_ERROR;
  const SQChar *str = nullptr;
  if (sq_getstring(v, 2, &str) != SQ_OK)
    return SQ_ERROR;
  SQBool matched = sqstd_rex_match(rex, str);
  if (sqstd_rex_aborted(rex))
    return raise_aborted(v);
  sq_pushbool(v, matched);
  return 1;
}

// The subject and start of search/capture: (this, str, [start]).
struct Subject
{
  const SQChar *str = nullptr;
  SQInteger len = 0;
  SQInteger start = 0;
};

bool read_subject(SQVM *v, Subject &s)
{
  SQInteger top = sq_gettop(v);
  if (top > 3)
  {
    sq_throwerror(v, "wrong number of parameters");
    return false;
  }
  if (sq_gettype(v, 2) != OT_STRING)
  {
    sq_throwerror(v, "string expected");
    return false;
  }
  sq_getstringandsize(v, 2, &s.str, &s.len);
  if (top == 3)
  {
    if (sq_gettype(v, 3) != OT_INTEGER)
    {
      sq_throwerror(v, "integer expected");
      return false;
    }
    sq_getinteger(v, 3, &s.start);
  }
  if (s.start < 0 || s.start > s.len)
  {
    sq_throwerror(v, "start index out of range");
    return false;
  }
  return true;
}

// Pushes {"begin": b, "end": e}.
void push_range(SQVM *v, SQInteger begin, SQInteger end)
{
  sq_newtableex(v, 2);
  sq_pushstring(v, "begin", -1);
  sq_pushinteger(v, begin);
  sq_newslot(v, -3, false);
  sq_pushstring(v, "end", -1);
  sq_pushinteger(v, end);
  sq_newslot(v, -3, false);
}

// 1 found, 0 not found, -1 aborted (raised).
SQInteger run_search(SQVM *v, SQRex *rex, const Subject &s, const SQChar **out_begin, const SQChar **out_end)
{
  SQBool found = sqstd_rex_searchrange(rex, s.str + s.start, s.str + s.len, out_begin, out_end);
  if (sqstd_rex_aborted(rex))
  {
    raise_aborted(v);
    return -1;
  }
  return found ? 1 : 0;
}

SQInteger regexp_search(SQVM *v)
{
  SQRex *rex = this_rex(v);
  Subject s;
  if (!rex || !read_subject(v, s))
    return SQ_ERROR;
  const SQChar *b = nullptr, *e = nullptr;
  SQInteger r = run_search(v, rex, s, &b, &e);
  if (r < 0)
    return SQ_ERROR;
  if (r == 0)
    sq_pushnull(v);
  else
    push_range(v, b - s.str, e - s.str);
  return 1;
}

SQInteger regexp_capture(SQVM *v)
{
  SQRex *rex = this_rex(v);
  Subject s;
  if (!rex || !read_subject(v, s))
    return SQ_ERROR;
  SQInteger r = run_search(v, rex, s, nullptr, nullptr);
  if (r < 0)
    return SQ_ERROR;
  if (r == 0)
  {
    sq_pushnull(v);
    return 1;
  }
  SQInteger n = sqstd_rex_getsubexpcount(rex);
  sq_newarray(v, 0);
  for (SQInteger i = 0; i < n; i++)
  {
    SQRexMatch m{nullptr, 0};
    sqstd_rex_getsubexp(rex, i, &m);
    // A group that took no part in the match reads {0, 0}.
    SQInteger begin = m.begin ? m.begin - s.str : 0;
    SQInteger end = m.begin ? begin + m.len : 0;
    push_range(v, begin, end);
    sq_arrayappend(v, -2);
  }
  return 1;
}

SQInteger regexp_subexpcount(SQVM *v)
{
  SQRex *rex = this_rex(v);
  if (!rex)
    return SQ_ERROR;
  sq_pushinteger(v, sqstd_rex_getsubexpcount(rex));
  return 1;
}

SQInteger regexp_typeof(SQVM *v)
{
  sq_pushstring(v, "regexp", -1);
  return 1;
}

struct Method
{
  const SQChar *name;
  SQFUNCTION func;
  SQInteger nparamscheck; // as sq_setparamscheck: exact count, or -n for at least n
  const SQChar *typemask; // null: the method checks its arguments itself
};

// In this order; `this` is checked by each method (its own message), the
// arguments by the masks where the plain parameter type error is the answer.
const Method g_methods[] = {
  {"constructor", regexp_constructor, 2, ". s"},
  {"match", regexp_match, 2, ". s"},
  {"search", regexp_search, -2, nullptr},
  {"capture", regexp_capture, -2, nullptr},
  {"subexpcount", regexp_subexpcount, 1, nullptr},
  {"_typeof", regexp_typeof, 1, nullptr},
};
} // namespace

SQUserPointer sqstd_regexp_typetag()
{
  return regexp_tag();
}

SQRESULT sqstd_register_regexp_class(SQVM *v)
{
  SQInteger top = sq_gettop(v);
  sq_pushstring(v, "regexp", -1);
  if (sq_newclass(v, false) != SQ_OK)
  {
    sq_settop(v, top);
    return SQ_ERROR;
  }
  sq_settypetag(v, -1, regexp_tag());
  for (const Method &m : g_methods)
  {
    sq_pushstring(v, m.name, -1);
    sq_newclosure(v, m.func, 0);
    if (sq_setparamscheck(v, m.nparamscheck, m.typemask) != SQ_OK || sq_setnativeclosurename(v, -1, m.name) != SQ_OK ||
        sq_newslot(v, -3, false) != SQ_OK)
    {
      sq_settop(v, top);
      return SQ_ERROR;
    }
  }
  if (sq_newslot(v, -3, false) != SQ_OK)
  {
    sq_settop(v, top);
    return SQ_ERROR;
  }
  return SQ_OK;
}
