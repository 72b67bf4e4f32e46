// The class "utf8" over Utf8String.
#include <bindNuvelEx/utf8String.h>

#include <bindNuvelEx/sqglueClass.h>

#include <nuvel/sqModules.h>

namespace bindnuvel
{
namespace
{
using Utf8Class = Sqglue::ClassType<Utf8String>;

// The natives read their own arguments; an instance made without the
// constructor carries no text and is refused like any other wrong `this`.
Utf8String *checked_this(SQVM *vm)
{
  if (!Utf8Class::IsInstance(vm, 1))
    return nullptr;
  // Null for an object made by utf8.instance(), which passes the class check above but holds no
  // Utf8String.
  Utf8String *s = Utf8Class::GetNativeObject(vm, 1);
  if (!s)
    sq_throwerror(vm, Sqglue::FormatTypeError(vm, 1, Utf8Class::Name()).c_str());
  return s;
}

SQInteger utf8_slice_native(SQVM *vm)
{
  Utf8String *s = checked_this(vm);
  if (!s)
    return -1;
  // The view points into the object's result buffer, so it has to be pushed before another method
  // of the same object runs.
  std::string_view r = s->slice(vm);
  sq_pushstring(vm, r.data(), SQInteger(r.size()));
  return 1;
}

SQInteger utf8_indexof_native(SQVM *vm)
{
  Utf8String *s = checked_this(vm);
  if (!s)
    return -1;
  int i = s->indexof(vm);
  // Index 0 is a real match, so the test is for negative values and only those become null.
  if (i < 0)
    sq_pushnull(vm);
  else
    sq_pushinteger(vm, i);
  return 1;
}
} // namespace

void bind_utf8(SqModules *modules)
{
  SQVM *vm = modules->getVM();
  auto cls = Utf8Class::Register(vm, "utf8");
  // slice and indexof are bound as natives because they have an optional argument and, for
  // indexof, a null answer. The other methods are bound directly, and _tostring gives the same
  // text as str.
  cls.BindConstructor(&Utf8Class::StringConstructor, 1)
      .BindMethod("_tostring", &Utf8String::str)
      .BindMethod("str", &Utf8String::str)
      .BindMethod("charCount", &Utf8String::charCount)
      .BindMethod("strtr", &Utf8String::strtr)
      .BindMethod("toLower", &Utf8String::toLower)
      .BindMethod("toUpper", &Utf8String::toUpper)
      .BindDeclared(&utf8_slice_native, "instance.slice(from: int, [to: int]): string")
      .BindDeclared(&utf8_indexof_native, "instance.indexof(substring: string, [startIndex: int]): int|null");
  // The module is published only when the class registration succeeded.
  if (cls.IsValid())
    modules->addNativeModule("utf8", cls.GetClassObject());
}
} // namespace bindnuvel
