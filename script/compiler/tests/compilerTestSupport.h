/*
 * Captures what the compiler reports so that a test can compare it afterwards. OutletRecorder puts
 * static callbacks into the shared state and the last-error sink for its lifetime; they find the
 * live recorder through current() and copy what they receive into its public fields. The shared
 * state must outlive the recorder, whose destructor writes to it.
 */
#pragma once
// A bare script system for compiler tests (from the VM tests: every block
// must come back), plus a recorder of what reaches the compiler's outlets.
#include "../../vm/tests/vmTestSupport.h"

#include <nuvel/compiler/compileContext.h>
#include <nuvel/compiler/vmLink.h>
#include <nuvel/sqcompiler.h>
#include <nuvel/string.h>

#include <string>
#include <vector>

struct RecordedDiagnostic
{
  SQInt32 number;
  std::string textId;
  SQInt32 line, column, width;
  std::string message, fileName;
  bool isError;
};

struct RecordedHandlerCall
{
  std::string message, source;
  SQInteger line, column;
  // Tells a null extra text from an empty one, which `excerpt` alone cannot.
  bool hasExcerpt;
  std::string excerpt;
};

// Installs recording outlets and a last-error sink; one recorder at a time.
class OutletRecorder
{
public:
  explicit OutletRecorder(SQSharedState *ss) : ss_(ss)
  {
    current() = this;
    ss->compilerDiagCb = &OutletRecorder::onDiagnostic;
    ss->compilerErrorHandler = &OutletRecorder::onError;
    // The previous sink is kept for the destructor, whereas the two callbacks go back to null.
    savedSink_ = sq_compiler_set_last_error_sink(&OutletRecorder::onLastError);
  }
  ~OutletRecorder()
  {
    ss_->compilerDiagCb = nullptr;
    ss_->compilerErrorHandler = nullptr;
    sq_compiler_set_last_error_sink(savedSink_);
    current() = nullptr;
  }

  std::vector<RecordedDiagnostic> diagnostics;
  std::vector<RecordedHandlerCall> handlerCalls;
  std::string lastError;
  SQVM *lastErrorVm = nullptr;

private:
  // The callbacks get no user argument, so they reach the recorder through this static slot.
  static OutletRecorder *&current()
  {
    static OutletRecorder *r = nullptr;
    return r;
  }
  static void onDiagnostic(SQVM *, const void *p)
  {
    auto *d = static_cast<const SQCompilerDiagnostic *>(p);
    current()->diagnostics.push_back(
      {d->number, d->textId, d->line, d->column, d->width, d->message, d->fileName, d->isError});
  }
  static void onError(SQVM *, const SQChar *desc, const SQChar *source, SQInteger line, SQInteger column,
                      const SQChar *extra)
  {
    current()->handlerCalls.push_back({desc, source, line, column, extra != nullptr, extra ? extra : ""});
  }
  static void onLastError(SQVM *v, const SQObject &error)
  {
    current()->lastErrorVm = v;
    // Copies by the stored length, not up to a terminating zero.
    current()->lastError = error.tag == OT_STRING ? std::string(error.val.pString->Chars(), size_t(error.val.pString->len)) : "<not a string>";
  }

  SQSharedState *ss_;
  SQCompilerLastErrorSink savedSink_;
};
