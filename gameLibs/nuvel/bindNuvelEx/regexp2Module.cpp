// The class "regexp2" over PcreRegExp: match, fullmatch, replace (every
// match), multiExtract and pattern.
#include <bindNuvelEx/regexp2Module.h>

#include <bindNuvelEx/pcreRegExp.h>
#include <bindNuvelEx/sqglueClass.h>

#include <nuvel/sqModules.h>

namespace
{
using RegExpClass = Sqglue::ClassType<PcreRegExp>;

// multiExtract(templateStr, text): for each successive match, the template
// rewritten with it. An instance made without the constructor has no
// pattern and gives an empty array.
SQInteger multi_extract(SQVM *vm)
{
  if (!RegExpClass::IsInstance(vm, 1))
    return -1;
  PcreRegExp *re = RegExpClass::GetNativeObject(vm, 1);
  Sqglue::StringArg rewrite(vm, 2), text(vm, 3);
  sq_newarray(vm, 0);
  if (re)
  {
    PcreRegExp::ExtractCursor cursor;
    re->startExtractAll(cursor, text.View());
    while (auto piece = re->extractNext(cursor, rewrite.View()))
    {
      sq_pushstring(vm, piece->data(), SQInteger(piece->size()));
      sq_arrayappend(vm, -2);
    }
  }
  return 1;
}
} // namespace

namespace bindnuvel
{
void bind_regexp2(SqModules *modules)
{
  SQVM *vm = modules->getVM();
  auto cls = RegExpClass::Register(vm, "regexp2");
  cls.BindConstructor(&RegExpClass::StringConstructor, 1)
      .BindMethod("match", &PcreRegExp::partialMatch)
      .BindMethod("fullmatch", &PcreRegExp::fullMatch)
      .BindMethod("replace", &PcreRegExp::replaceAll)
      .BindDeclared(&multi_extract, "instance.multiExtract(templateStr: string, text: string): array")
      .BindMethod("pattern", &PcreRegExp::patternCStr);
  if (cls.IsValid())
    modules->addNativeModule("regexp2", cls.GetClassObject());
}
} // namespace bindnuvel
