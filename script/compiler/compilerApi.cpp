// The compiler's public sq_ entries: diagnostic switches and their list, syntax warnings, the bytecode dump.
// The switches are process-wide: set them before compiling, not while another thread compiles.
#include <nuvel/closure.h>
#include <nuvel/compiler/bytecodeDump.h>
#include <nuvel/compiler/diagnostics.h>
#include <nuvel/sqcompiler.h>

bool sq_setdiagnosticstatebyname(const SQChar *text_id, bool enable)
{
  return SQCompilation::switchDiagnosticByTextId(text_id, enable);
}

bool sq_setdiagnosticstatebyid(SQInt32 number, bool enable)
{
  return SQCompilation::switchDiagnosticById(number, enable);
}

void sq_printdiagnostics(FILE *out) { SQCompilation::printDiagnosticList(out); }

void sq_enablesyntaxwarnings(bool enable) { SQCompilation::switchSyntaxWarnings(enable); }

void sq_dumpbytecode(SQVM *, HSQOBJECT obj, SQDUMPPRINTFUNCTION print, SQUserPointer user, SQInteger marked)
{
  SQFunctionProto *proto = obj.tag == OT_CLOSURE     ? obj.val.pClosure->function
                           : obj.tag == OT_FUNCPROTO ? obj.val.pFunctionProto
                                                     : nullptr;
  if (!proto)
  {
    print("Object is not a FunctionProto", user);
    return;
  }
  SQCompilation::dumpBytecode(print, user, proto, true, marked);
}
