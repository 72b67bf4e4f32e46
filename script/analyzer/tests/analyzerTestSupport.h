#pragma once
// Trees for the analyser's tests: snippets parsed on a bare script system,
// kept alive (arena, comments, context) until the test ends.
#include "../../compiler/tests/compilerTestSupport.h"

#include <nuvel/compiler/comments.h>
#include <nuvel/compiler/parser.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Reproducible numbers for generated cases: next(bound) lies in [0, bound).
class SeededNumbers
{
public:
  explicit SeededNumbers(uint64_t seed) : seed_(seed) {}
  uint64_t next(uint64_t bound)
  {
    seed_ = seed_ * 6364136223846793005ull + 1442695040888963407ull;
    return (seed_ >> 33) % bound;
  }

private:
  uint64_t seed_;
};

class AnalyzerTest : public VmTest
{
protected:
  void TearDown() override
  {
    // Every arena goes back before the system's blocks are counted.
    parsed_.clear();
    hand_.reset();
    VmTest::TearDown();
  }

  // The root block of the snippet; a parse error fails the test and gives null.
  SQCompilation::Block *parse(const std::string &text, const char *source_name = "test.nut")
  {
    auto p = std::make_unique<Parsed>(ss, text, source_name);
    OutletRecorder rec(ss);
    SQCompilation::Parser parser(nullptr, ss, p->text.data(), p->text.size(), source_name, &p->arena, &p->ctx,
                                 &p->comments);
    p->root = parser.parseProgram();
    EXPECT_NE(p->root, nullptr) << "parse of <" << text << "> failed: " << rec.lastError;
    SQCompilation::Block *root = p->root;
    parsed_.push_back(std::move(p));
    return root;
  }

  // The first statement of the snippet that is not a directive.
  SQCompilation::Statement *statement(const std::string &text)
  {
    SQCompilation::Block *root = parse(text);
    if (root)
      for (SQCompilation::Statement *s : root->statements)
        if (s->op != SQCompilation::TO_DIRECTIVE)
          return s;
    ADD_FAILURE() << "no statement in <" << text << ">";
    return nullptr;
  }

  // The expression of the snippet's first statement, which must be an
  // expression statement.
  SQCompilation::Expr *expression(const std::string &text)
  {
    SQCompilation::Statement *s = statement(text);
    if (!s || s->op != SQCompilation::TO_EXPR_STMT)
    {
      ADD_FAILURE() << "<" << text << "> is not an expression statement";
      return nullptr;
    }
    return static_cast<SQCompilation::ExprStatement *>(s)->expression;
  }

  // The initializer of the snippet's first statement, a variable declaration
  // ("local f = ...", "function f() {...}", "class C {...}").
  SQCompilation::Expr *initializer(const std::string &text)
  {
    SQCompilation::Statement *s = statement(text);
    if (!s || s->op != SQCompilation::TO_VAR)
    {
      ADD_FAILURE() << "<" << text << "> is not a variable declaration";
      return nullptr;
    }
    return static_cast<SQCompilation::VarDecl *>(s)->initializer;
  }

  // The context (with the parsed comments) of the last snippet parsed.
  SQCompilation::CompileContext &lastContext() { return parsed_.back()->ctx; }

  // An arena for nodes a test builds by hand.
  SQCompilation::Arena &handArena()
  {
    if (!hand_)
      hand_ = std::make_unique<SQCompilation::Arena>(ss->allocCtx, "hand");
    return *hand_;
  }

private:
  struct Parsed
  {
    Parsed(SQSharedState *ss, const std::string &source, const char *source_name)
      : text(source), arena(ss->allocCtx, "Ast"), comments(ss->allocCtx),
        ctx(source_name, nullptr, ss, text.data(), text.size(), &arena, false, &comments)
    {}
    std::string text;
    SQCompilation::Arena arena;
    SQCompilation::Comments comments;
    SQCompilation::CompileContext ctx;
    SQCompilation::Block *root = nullptr;
  };
  std::vector<std::unique_ptr<Parsed>> parsed_;
  std::unique_ptr<SQCompilation::Arena> hand_;
};
