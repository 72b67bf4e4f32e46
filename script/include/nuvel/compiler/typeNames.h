#pragma once
// Type names and their 32-bit masks, the parser of native declaration texts
// such as "pure string.slice(start: int, [end: int|null]): string", and the
// printers of masks and declarations.
#include <nuvel/object.h>

struct SQFunctionDecl
{
  SQObjectPtr name;
  SQUnsignedInteger32 resultTypeMask = 0x1;
  SQUnsignedInteger32 objectTypeMask = ~0u;
  SQVector<SQObjectPtr> argumentNames;
  SQVector<SQUnsignedInteger32> argumentTypeMasks;
  SQVector<SQObjectPtr> defaultValues; // source text of the default, or null
  SQInteger requiredArgumentCount = 0;
  SQUnsignedInteger32 varargsTypeMask = 0;
  bool isPure = false;
  bool isNodiscard = false;
  bool isFastcall = false;

  explicit SQFunctionDecl(SQAllocContext *ctx) : argumentNames(ctx), argumentTypeMasks(ctx), defaultValues(ctx) {}
};

// Exact, case-sensitive match: true and the mask. Otherwise false, and the
// suggestion is the table name of the last row whose name or alternative
// spelling matches ignoring ASCII case (or null).
bool lookupTypeName(const char *name, size_t len, SQUnsignedInteger32 &mask, const char *&suggestion);

// A type list at *cursor ("int|null", "(table|array)"); moves the cursor
// past it. On failure: the cursor where it failed and the message.
bool parseTypeList(SQSharedState *ss, const char *&cursor, SQUnsignedInteger32 &mask, SQObjectPtr &error_message);

// The whole text as a declaration; false with a VM-string message and the
// 1-based position of the character where the error was found.
bool parse_function_type_string(SQSharedState *ss, const char *text, SQFunctionDecl &decl, SQInteger &error_pos,
                                SQObjectPtr &error_message);

// The mask as type names joined by "|", cut to size - 1 and zero-terminated.
void type_mask_to_string(char *buffer, size_t size, SQUnsignedInteger32 mask);

// The declaration as text (a VM string), or null when it has no name.
SQObjectPtr function_type_to_string(SQSharedState *ss, const SQFunctionDecl &decl);
