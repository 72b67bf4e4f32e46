#pragma once
// Whole analysis runs in tests: a script system with a root thread, snippets
// parsed with their comments kept, and what the run reports.
#include "analyzerTestSupport.h"

#include <nuvel/analyzer/checkerVisitor.h>
#include <nuvel/analyzer/codeAnalyzer.h>
#include <nuvel/analyzer/globalNames.h>
#include <nuvel/compiler/diagnostics.h>
#include <nuvel/table.h>
#include <nuvel/vm.h>

#include <cstring>
#include <initializer_list>
#include <utility>

// A checker that reads what the walk knows at each probe(...) call, the
// tests' mark of a point of the flow, outside muted passes: atProbe gets the
// call before its own slot runs.
class ProbeChecker : public SQCompilation::CheckerVisitor
{
public:
  using SQCompilation::CheckerVisitor::CheckerVisitor;
  void visitCallExpr(SQCompilation::CallExpr *call) override
  {
    const SQCompilation::Expr *callee = call->callee;
    if (callee->op == SQCompilation::TO_ID &&
        strcmp(static_cast<const SQCompilation::Id *>(callee)->name, "probe") == 0 && !muted)
      atProbe(call);
    SQCompilation::CheckerVisitor::visitCallExpr(call);
  }

protected:
  virtual void atProbe(SQCompilation::CallExpr *call) = 0;
};

// Every row of the diagnostic table switched on while it lives, the table as
// it was afterwards.
class AllDiagnosticsOn
{
public:
  AllDiagnosticsOn()
  {
    for (SQInt32 i = 0; i < SQCompilation::DI_NUM_OF_DIAGNOSTICS; i++)
    {
      saved_.push_back(SQCompilation::diagnostic_descriptor(i).disabled);
      SQCompilation::diagnostic_descriptor(i).disabled = false;
    }
  }
  ~AllDiagnosticsOn()
  {
    for (SQInt32 i = 0; i < SQCompilation::DI_NUM_OF_DIAGNOSTICS; i++)
      SQCompilation::diagnostic_descriptor(i).disabled = saved_[size_t(i)];
  }
  AllDiagnosticsOn(const AllDiagnosticsOn &) = delete;
  AllDiagnosticsOn &operator=(const AllDiagnosticsOn &) = delete;

private:
  std::vector<bool> saved_;
};

class AnalysisTest : public AnalyzerTest
{
protected:
  void SetUp() override
  {
    AnalyzerTest::SetUp();
    SQCompilation::resetGlobalNameRegistry();
    v = SQVM::Create(ss);
    ss->rootVm = v;
    v->Init(nullptr, 64);
    sq_vm_assign_to_alloc_context(ss->allocCtx, v);
  }
  void TearDown() override
  {
    SQCompilation::resetGlobalNameRegistry();
    AnalyzerTest::TearDown();
  }

  // A table of string keys.
  SQObjectPtr table(std::initializer_list<std::pair<const char *, SQObjectPtr>> slots)
  {
    SQObjectPtr t(SQTable::Create(ss, SQInteger(slots.size())));
    for (const auto &[key, value] : slots)
      t.val.pTable->NewSlot(str(key), value);
    return t;
  }

  // Runs the analysis over the last snippet parsed.
  void analyseLast(SQCompilation::Block *root, const SQObject *bindings)
  {
    SQCompilation::CompileContext &c = lastContext();
    SQCompilation::analyseParsedTree(v, root, c.sourceName, c.comments, bindings, c.sourceText,
                                     SQInteger(c.sourceSize));
  }

  // The diagnostics the analysis of the snippet reports (parser ones are
  // not counted).
  std::vector<RecordedDiagnostic> analyse(const std::string &text, const SQObject *bindings = nullptr,
                                          const char *source_name = "test.nut")
  {
    SQCompilation::Block *root = parse(text, source_name);
    if (!root)
      return {};
    OutletRecorder rec(ss);
    analyseLast(root, bindings);
    return rec.diagnostics;
  }

  // The messages alone, in emitted order.
  std::vector<std::string> messages(const std::string &text, const SQObject *bindings = nullptr)
  {
    std::vector<std::string> out;
    for (const RecordedDiagnostic &d : analyse(text, bindings))
      out.push_back(d.message);
    return out;
  }

  SQVM *v = nullptr;
};
