// The diagnostic table, its switches, comment suppression, report texts,
// excerpts and the error path of the compile context.
#include "compilerTestSupport.h"
#include "../../vm/tests/threadTestSupport.h"

#include <nuvel/compiler/ast.h>
#include <nuvel/compiler/lexer.h>

#include "diagnosticTableFixture.h"

#include <set>
#include <sstream>

using namespace SQCompilation;

namespace
{
const char *severity_text(SQInt32 s) { return s == DS_HINT ? "hint" : "warning"; }
const char *subsystem_text(SQInt32 s)
{
  // Indexed by the subsystem's number, so the order here has to follow that enumeration.
  static const char *names[] = {"lexer", "parser", "analyser", "constant code"};
  return names[s];
}

// Restores every row's switch after a test that changes them.
class DiagnosticTableGuard
{
public:
  // The switches sit in a table that outlives the single test, so the guard has to be created
  // before the first change; otherwise later tests would find rows switched off.
  DiagnosticTableGuard()
  {
    for (int i = 0; i < DI_NUM_OF_DIAGNOSTICS; i++)
      saved_[i] = diagnostic_descriptor(i).disabled;
  }
  ~DiagnosticTableGuard()
  {
    for (int i = 0; i < DI_NUM_OF_DIAGNOSTICS; i++)
      diagnostic_descriptor(i).disabled = saved_[i];
  }

private:
  bool saved_[DI_NUM_OF_DIAGNOSTICS];
};

// Rebuilds each row as tab-separated text (letter and number, text id, severity, subsystem,
// format) and compares it with the fixture line at the same position.
TEST(DiagnosticTable, RowsEqualTheFixture)
{
  int row = 0;
  for (const char *line : kExpectedDiagnosticRows)
  {
    // Stops before an index past the table is used if the fixture has too many lines; the count
    // after the loop catches one with too few.
    ASSERT_LT(row, DI_NUM_OF_DIAGNOSTICS);
    const DiagnosticDescriptor &d = diagnostic_descriptor(row);
    std::ostringstream got;
    got << diagnostic_letter(d.severity) << d.number << '\t' << d.textId << '\t' << severity_text(d.severity) << '\t'
        << subsystem_text(d.subsystem) << '\t' << d.format;
    EXPECT_EQ(got.str(), line) << "row " << row;
    row++;
  }
  EXPECT_EQ(row, DI_NUM_OF_DIAGNOSTICS);
  // Ties two enumerators to their rows, which the loop cannot do because it goes by position.
  EXPECT_EQ(diagnostic_descriptor(DI_UNREACHABLE_CODE).number, 205);
  EXPECT_EQ(diagnostic_descriptor(DI_EXTENT_TO_APPEND).severity, DS_HINT);
}

TEST(DiagnosticTable, SyntaxWarningsSwitchExactlyTheirRows)
{
  DiagnosticTableGuard guard;
  sq_enablesyntaxwarnings(false);
  // Collecting the numbers in a set makes the comparison exact both ways: a row missing and a row
  // too many both fail.
  std::set<SQInt32> disabled;
  for (int i = 0; i < DI_NUM_OF_DIAGNOSTICS; i++)
    if (diagnostic_descriptor(i).disabled)
      disabled.insert(diagnostic_descriptor(i).number);
  EXPECT_EQ(disabled, (std::set<SQInt32>{190, 192, 262, 263, 267, 269, 272, 277, 315, 316, 317}));
  sq_enablesyntaxwarnings(true);
  for (int i = 0; i < DI_NUM_OF_DIAGNOSTICS; i++)
    EXPECT_FALSE(diagnostic_descriptor(i).disabled) << i;
}

// The second argument is the wanted state, false to disable. An unknown name or number returns
// false and leaves the table as it was. Name and number lead to the same row: 205 switches back on
// what "unreachable-code" switched off.
TEST(DiagnosticTable, SwitchesByNameAndNumber)
{
  DiagnosticTableGuard guard;
  EXPECT_FALSE(sq_setdiagnosticstatebyname("no-such-diagnostic", false));
  EXPECT_FALSE(sq_setdiagnosticstatebyid(9999, false));
  for (int i = 0; i < DI_NUM_OF_DIAGNOSTICS; i++)
    EXPECT_FALSE(diagnostic_descriptor(i).disabled) << i;
  EXPECT_TRUE(sq_setdiagnosticstatebyname("unreachable-code", false));
  EXPECT_TRUE(diagnostic_descriptor(DI_UNREACHABLE_CODE).disabled);
  EXPECT_TRUE(sq_setdiagnosticstatebyid(205, true));
  EXPECT_FALSE(diagnostic_descriptor(DI_UNREACHABLE_CODE).disabled);
  EXPECT_TRUE(sq_setdiagnosticstatebyid(270, false));
  EXPECT_TRUE(diagnostic_descriptor(DI_EXTENT_TO_APPEND).disabled);
}

// formatDiagnostic appends to the string, so the "x" survives in front of the last message and the
// first result has to be cleared before the second.
TEST(DiagnosticTable, MessageText)
{
  std::string out;
  formatDiagnostic(DI_UNREACHABLE_CODE, &out, "return");
  EXPECT_EQ(out, "WARNING: w205 (unreachable-code) Unreachable code after 'return'.");
  out.clear();
  formatDiagnostic(DI_EXTENT_TO_APPEND, &out);
  EXPECT_EQ(out, "HINT: h270 (extent-to-append) It is better to use 'append(A, B, ...)' instead of 'extend([A, B, ...])'.");
  out = "x";
  formatDiagnostic(DI_PARAM_COUNT, &out, "f", 1, 2, 3);
  EXPECT_EQ(out, "xWARNING: w288 (param-count) Function 'f' (1..2 parameters) is called with the wrong number of "
                 "arguments (3).");
}

TEST(DiagnosticTable, ListingShowsPlaceholdersAsStars)
{
  char *buf = nullptr;
  size_t size = 0;
  // open_memstream sets buf and size when the stream is flushed or closed, so they are read after
  // fclose(), and the buffer has to be freed here.
  FILE *f = open_memstream(&buf, &size);
  ASSERT_NE(f, nullptr);
  sq_printdiagnostics(f);
  fclose(f);
  std::string text(buf, size);
  free(buf);
  // rfind with position 0 can match at the very start and nowhere else, so this checks that the
  // listing begins with w190.
  EXPECT_EQ(text.rfind("w190 (paren-is-function-call)\n'(' on a new line parsed as function call.\n\n", 0), 0u);
  EXPECT_NE(text.find("w205 (unreachable-code)\nUnreachable code after '***'.\n\n"), std::string::npos);
  EXPECT_NE(text.find("w270 (extent-to-append)\n"), std::string::npos); // the letter is always w
  // Text and number placeholders alike become ***: the message test above has "(1..2 parameters)"
  // in the same place.
  EXPECT_NE(text.find("(***..*** parameters) is called with the wrong number of arguments (***)."), std::string::npos);
}

class ContextTest : public VmTest
{
protected:
  // Reports w205 at (line, column 1) in a source, with comments read from it.
  std::vector<RecordedDiagnostic> reportIn(const std::string &text, SQInt32 id, SQInt32 line, bool collect = true)
  {
    OutletRecorder rec(ss);
    Arena arena(ss->allocCtx, "Parser");
    Comments comments(ss->allocCtx);
    {
      // First pass: the lexer is driven to the end of the source to fill `comments`, and its
      // tokens are dropped. This has to be finished before the second context looks for marks.
      CompileContext lex_ctx("t.nut", nullptr, ss, text.data(), text.size(), &arena, false, nullptr);
      Lexer lexer(ss, &lex_ctx, &comments);
      lexer.init(text.data(), text.size());
      while (lexer.lex() != TK_EOF)
      {}
    }
    // With `collect` false the context gets no comments, so a mark in the text cannot count.
    CompileContext ctx("t.nut", nullptr, ss, text.data(), text.size(), &arena, true, collect ? &comments : nullptr);
    // "return" fills the placeholder of w205; a format without one, such as that of h270, leaves
    // it unused.
    ctx.reportDiagnosticAt(id, line, 1, 1, "return");
    return rec.diagnostics;
  }
};

// `reported` false means that a mark swallowed the diagnostic; otherwise exactly one record is
// expected.
struct SuppressionCase
{
  const char *text;
  SQInt32 id;
  SQInt32 line;
  bool reported;
};

TEST_F(ContextTest, CommentMarksSuppress)
{
  const SuppressionCase cases[] = {
    {"a\nb // -w205\nc", DI_UNREACHABLE_CODE, 2, false},
    {"a\nb // -w205\nc", DI_UNREACHABLE_CODE, 1, true},
    {"a\nb // -w205\nc", DI_UNREACHABLE_CODE, 3, true},
    {"a\nb // -unreachable-code\nc", DI_UNREACHABLE_CODE, 2, false},
    {"b // foo -w205 bar", DI_UNREACHABLE_CODE, 1, false},
    {"b /* -w205 */", DI_UNREACHABLE_CODE, 1, false},
    {"a\nb\nc // -file:unreachable-code", DI_UNREACHABLE_CODE, 1, false},
    {"a // -file:w205\nb", DI_UNREACHABLE_CODE, 2, false},
    {"a // -file:w205\nb", DI_ASSIGNED_TWICE, 2, true},
    {"a // -w206\nb", DI_UNREACHABLE_CODE, 1, true},
    {"a // -h270", DI_EXTENT_TO_APPEND, 1, false},
    {"a // -w270", DI_EXTENT_TO_APPEND, 1, true},
    {"a // -extent-to-append", DI_EXTENT_TO_APPEND, 1, false},
    {"a // -w205", DI_UNREACHABLE_CODE, 40, true}, // a line outside the source
  };
  for (const SuppressionCase &c : cases)
    EXPECT_EQ(reportIn(c.text, c.id, c.line).size(), c.reported ? 1u : 0u) << c.text << " line " << c.line;
}

TEST_F(ContextTest, WithoutCommentsOnlyTheSwitchCounts)
{
  // Needed because row 205 is switched off below and would stay off for later tests.
  DiagnosticTableGuard guard;
  EXPECT_EQ(reportIn("a // -w205", DI_UNREACHABLE_CODE, 1, false).size(), 1u);
  sq_setdiagnosticstatebyid(205, false);
  EXPECT_EQ(reportIn("a", DI_UNREACHABLE_CODE, 1, false).size(), 0u);
}

TEST_F(ContextTest, WarningRecord)
{
  std::vector<RecordedDiagnostic> d = reportIn("a\nb\nc", DI_UNREACHABLE_CODE, 2);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].number, 205);
  EXPECT_EQ(d[0].textId, "unreachable-code");
  EXPECT_EQ(d[0].message, "WARNING: w205 (unreachable-code) Unreachable code after 'return'.");
  EXPECT_EQ(d[0].fileName, "t.nut");
  EXPECT_EQ(d[0].line, 2);
  EXPECT_FALSE(d[0].isError);
}

// The width is the end column minus the start column, but at least 1: columns 4 to 9 give 5, and
// an empty range at 7 gives 1. A node that spans lines gets 1, since its columns belong to
// different lines.
TEST_F(ContextTest, NodeWidths)
{
  struct Case
  {
    SQInt32 line0, col0, line1, col1, width;
  } cases[] = {{1, 4, 2, 2, 1}, {3, 5, 3, 6, 1}, {3, 4, 3, 9, 5}, {3, 7, 3, 7, 1}};
  for (const Case &c : cases)
  {
    Id id("x");
    id.setStart(c.line0, c.col0);
    id.setEnd(c.line1, c.col1);
    EXPECT_EQ(CompileContext::nodeWidth(&id), c.width) << c.line0 << ":" << c.col0 << "-" << c.line1 << ":" << c.col1;
  }
  OutletRecorder rec(ss);
  Arena arena(ss->allocCtx, "t");
  CompileContext ctx("t", nullptr, ss, "", 0, &arena, false, nullptr);
  Id id("x");
  id.setStart(3, 4);
  id.setEnd(3, 9);
  // Position and width are taken from the node, so column 4 and width 9 - 4 = 5 must arrive in the
  // record.
  ctx.reportNodeDiagnostic(DI_UNREACHABLE_CODE, &id, "break");
  ASSERT_EQ(rec.diagnostics.size(), 1u);
  EXPECT_EQ(rec.diagnostics[0].width, 5);
  EXPECT_EQ(rec.diagnostics[0].column, 4);
}

TEST_F(ContextTest, ErrorReachesBothOutletsAndThrows)
{
  OutletRecorder rec(ss);
  Arena arena(ss->allocCtx, "t");
  std::string text = "one\ntwo\nthree";
  // The VM pointer is a made-up address that serves to check that the same value reaches the sink;
  // nothing on this path may dereference it. The `true` lets the error handler be called.
  CompileContext ctx("src.nut", reinterpret_cast<SQVM *>(0x1000), ss, text.data(), text.size(), &arena, true, nullptr);
  EXPECT_THROW(ctx.throwErrorAt(2, 1, 2, "bad '%s'", "tw"), CompilerError);
  ASSERT_EQ(rec.diagnostics.size(), 1u);
  EXPECT_EQ(rec.diagnostics[0].message, "ERROR: bad 'tw'");
  // A thrown error has no row in the table, so it carries -1 and an empty text id.
  EXPECT_EQ(rec.diagnostics[0].number, -1);
  EXPECT_EQ(rec.diagnostics[0].textId, "");
  EXPECT_TRUE(rec.diagnostics[0].isError);
  ASSERT_EQ(rec.handlerCalls.size(), 1u);
  EXPECT_EQ(rec.handlerCalls[0].message, "ERROR: bad 'tw'");
  EXPECT_EQ(rec.handlerCalls[0].source, "src.nut");
  EXPECT_EQ(rec.handlerCalls[0].line, 2);
  EXPECT_EQ(rec.handlerCalls[0].column, 1);
  EXPECT_EQ(rec.handlerCalls[0].excerpt, "\none\ntwo\n ^-\nthree\n\n");
  EXPECT_EQ(rec.lastError, "ERROR: bad 'tw'");
  EXPECT_EQ(rec.lastErrorVm, reinterpret_cast<SQVM *>(0x1000));
}

// Without a test recorder the message lands in the compiling thread's own
// last-error slot, where the script API reads it.
class ContextOnThreadTest : public ThreadTest
{
};

TEST_F(ContextOnThreadTest, ErrorIsStoredAsTheThreadsLastError)
{
  // With another sink installed, the thread's slot would not be written and the checks below would
  // say nothing about it.
  ASSERT_EQ(sq_compiler_last_error_sink(), &sq_compiler_store_last_error);
  Arena arena(ss->allocCtx, "t");
  CompileContext ctx("s", v, ss, "x", 1, &arena, false, nullptr);
  EXPECT_THROW(ctx.throwGeneralError("oops %d", 7), CompilerError);
  EXPECT_EQ(lastError(), "ERROR: oops 7");
  // A compile without a thread stores nowhere and still fails.
  CompileContext detached("s", nullptr, ss, "x", 1, &arena, false, nullptr);
  EXPECT_THROW(detached.throwGeneralError("again"), CompilerError);
  EXPECT_EQ(lastError(), "ERROR: oops 7");
}

// The `false` in the context keeps the error handler out, while the diagnostic callback, the
// last-error sink and the exception still do their part. A general error has no position, hence
// line and column -1.
TEST_F(ContextTest, ErrorWithoutRaiseSkipsTheHandler)
{
  OutletRecorder rec(ss);
  Arena arena(ss->allocCtx, "t");
  CompileContext ctx("s", nullptr, ss, "x", 1, &arena, false, nullptr);
  EXPECT_THROW(ctx.throwGeneralError("oops %d", 7), CompilerError);
  EXPECT_EQ(rec.handlerCalls.size(), 0u);
  ASSERT_EQ(rec.diagnostics.size(), 1u);
  EXPECT_EQ(rec.diagnostics[0].line, -1);
  EXPECT_EQ(rec.diagnostics[0].column, -1);
  EXPECT_EQ(rec.lastError, "ERROR: oops 7");
}

// Lines count from 1 and columns from 0; a position with no line behind it gives an empty excerpt.
struct ExcerptCase
{
  const char *text;
  SQInt32 line, column, width;
  const char *excerpt;
};

TEST_F(ContextTest, Excerpts)
{
  // The excerpt shows the line with its neighbours and puts the marker below the line itself.
  // Blank neighbours are left out, as around "bad line", and carriage returns are dropped.
  // Oversized values are cut to the text: column 2000000000 in "short" puts the marker after its
  // five characters, and such a width from column 1 gives '^' and four dashes.
  const ExcerptCase cases[] = {
    {"first\nsecond", 1, 0, 1, "\nfirst\n^\nsecond\n\n"},
    {"first\nsecond", 2, 3, 3, "\nfirst\nsecond\n   ^--\n\n"},
    {"a\n  \t\nbad line\n\t\nz", 3, 4, 1, "\nbad line\n    ^\n\n"},
    {"a\r\nb\r\n", 1, 0, 1, "\na\n^\nb\n\n"},
    {"only", -1, -1, 0, ""},
    {"only", 5, 0, 1, ""},
    {"short", 1, 2000000000, 1, "\nshort\n     ^\n\n"},
    {"short", 1, 1, 2000000000, "\nshort\n ^----\n\n"},
  };
  for (const ExcerptCase &c : cases)
  {
    Arena arena(ss->allocCtx, "t");
    CompileContext ctx("s", nullptr, ss, c.text, strlen(c.text), &arena, false, nullptr);
    EXPECT_EQ(ctx.buildExcerpt(c.line, c.column, c.width), c.excerpt) << c.text << " line " << c.line;
  }
}

TEST_F(ContextTest, SkipRequireMark)
{
  Arena arena(ss->allocCtx, "t");
  Comments comments(ss->allocCtx);
  std::string text = "require(\"x\") // -skip-require\ny";
  {
    CompileContext lex_ctx("t", nullptr, ss, text.data(), text.size(), &arena, false, nullptr);
    Lexer lexer(ss, &lex_ctx, &comments);
    lexer.init(text.data(), text.size());
    while (lexer.lex() != TK_EOF)
    {}
  }
  CompileContext ctx("t", nullptr, ss, text.data(), text.size(), &arena, false, &comments);
  EXPECT_TRUE(ctx.hasSkipRequireComment(1));
  EXPECT_FALSE(ctx.hasSkipRequireComment(2));
  CompileContext bare("t", nullptr, ss, text.data(), text.size(), &arena, false, nullptr);
  EXPECT_FALSE(bare.hasSkipRequireComment(1));
}

// Lines count from 1. The newline at the end of the text opens an empty third line at offset 6,
// the end of the text; 0 and 4 lie outside and give null.
TEST_F(ContextTest, LineStarts)
{
  Arena arena(ss->allocCtx, "t");
  std::string text = "ab\ncd\n";
  CompileContext ctx("t", nullptr, ss, text.data(), text.size(), &arena, false, nullptr);
  EXPECT_EQ(ctx.getLineStart(1), text.data());
  EXPECT_EQ(ctx.getLineStart(2), text.data() + 3);
  EXPECT_EQ(ctx.getLineStart(3), text.data() + 6);
  EXPECT_EQ(ctx.getLineStart(4), nullptr);
  EXPECT_EQ(ctx.getLineStart(0), nullptr);
}
} // namespace
