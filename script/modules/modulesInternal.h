#pragma once
// What the module manager's files share: formatted error texts and the
// natives every script module gets in its bindings.
#include <nuvel/sqModules.h>

#include <string>

// printf-style text; formats are always literals of ours.
std::string sqmodules_format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The natives a module's bindings and the "modules" library hold.
struct SqModulesNatives
{
  static SQInteger require(SQVM *v);
  static SQInteger requireOptional(SQVM *v);
  static SQInteger persist(SQVM *v);
  static SQInteger keepref(SQVM *v);
  static SQInteger getNativeModuleNames(SQVM *v);
  static SQInteger resetStaticMemos(SQVM *v);

  static SQInteger requireImpl(SQVM *v, bool must_exist);
};

SQInteger sqmodules_on_module_unload(SQVM *v);
