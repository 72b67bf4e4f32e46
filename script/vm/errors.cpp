// The error raisers and the short value descriptions used in messages. All
// text is formatted under the "C" locale: the process locale follows the
// user's language and would change how numbers read.
#include <nuvel/sharedState.h>
#include <nuvel/string.h>
#include <nuvel/vm.h>

#include <util/tarsCLocale.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

void SQVM::Raise_Error(const SQChar *fmt, ...)
{
  SQInteger size = SQInteger(strlen(fmt)) + 256;
  auto *buf = reinterpret_cast<SQChar *>(sharedState->GetScratchPad(size));
  int n;
  {
    CLocaleScope c_locale;
    va_list ap;
    va_start(ap, fmt);
    n = vsnprintf(buf, size_t(size), fmt, ap);
    va_end(ap);
  }
  if (n < 0)
    n = 0;
  lastError = SQObjectPtr(this, buf, n < size ? n : size - 1);
}

void SQVM::Raise_Error(const SQObject &desc) { lastError = desc; }

SQObjectPtr SQVM::PrintObjVal(const SQObject &o)
{
  char buf[80];
  const SQChar *type = GetTypeName(o);
  CLocaleScope c_locale;
  switch (o.tag)
  {
    case OT_INTEGER: snprintf(buf, sizeof(buf), "'%lld' (type='%s')", (long long)o.val.nInteger, type); break;
    case OT_FLOAT: snprintf(buf, sizeof(buf), "'%.14g' (type='%s')", double(o.val.fFloat), type); break;
    case OT_STRING:
    {
      SQString *s = o.val.pString;
      if (s->len < 59)
        snprintf(buf, sizeof(buf), "'%.*s' (type='%s')", int(s->len), s->Chars(), type);
      else
        snprintf(buf, sizeof(buf), "'%.*s...' (type='%s')", 58, s->Chars(), type);
      break;
    }
    default: snprintf(buf, sizeof(buf), "%s", type ? type : "unknown"); break;
  }
  return SQObjectPtr(this, buf, -1);
}

void SQVM::Raise_IdxError(const SQObject &key)
{
  SQObjectPtr desc = PrintObjVal(key);
  Raise_Error("the index %s does not exist", desc.val.pString->Chars());
}

void SQVM::Raise_MetaMethodError(const SQChar *mmname)
{
  // Keeps the old error's text alive while the new one is formatted.
  SQObjectPtr old = lastError;
  SQObjectPtr text = old.tag == OT_STRING ? old : PrintObjVal(old);
  Raise_Error("Error in '%s' metamethod: %s", mmname, text.val.pString->Chars());
}

void SQVM::Raise_CompareError(const SQObject &a, const SQObject &b)
{
  SQObjectPtr da = PrintObjVal(a), db = PrintObjVal(b);
  Raise_Error("comparison between %s and %s", da.val.pString->Chars(), db.val.pString->Chars());
}

void SQVM::Raise_ParamTypeError(SQInteger nparam, SQInteger typemask, SQUnsignedInteger32 type, const SQChar *funcname)
{
  // Bits 0-15 only; bits sharing a name name it once each.
  std::string expected;
  for (int i = 0; i < 16; i++)
  {
    if (!(typemask & (SQInteger(1) << i)))
      continue;
    if (!expected.empty())
      expected += '|';
    expected += IdType2Name(1u << i);
  }
  Raise_Error("parameter %d of '%s' has an invalid type '%s' ; expected: '%s'", int(nparam),
              funcname && *funcname ? funcname : "<unknown>", IdType2Name(type ? type : _RT_NULL), expected.c_str());
}
