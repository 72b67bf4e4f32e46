#pragma once
// The lexer: script bytes to tokens with positions, newline/blank flags and
// per-line comments; interpolated-string parts on the parser's request.
// Every lexical error goes through the compile context and throws.
#include <nuvel/compiler/comments.h>
#include <nuvel/compiler/compileContext.h>
#include <nuvel/compiler/textPool.h>
#include <nuvel/object.h>

namespace SQCompilation
{

// Token kinds: 0 the end, 1..255 one-character tokens (bytes 128..255
// included), the rest below.
enum TokenKind : SQInteger
{
  TK_NONE = -1,
  TK_EOF = 0,
  TK_IDENTIFIER = 258,
  TK_STRING_LITERAL = 259,
  TK_INTEGER = 260,
  TK_FLOAT = 261,
  TK_BASE = 262,
  TK_DELETE = 263,
  TK_EQ = 264,
  TK_NE = 265,
  TK_LE = 266,
  TK_GE = 267,
  TK_SWITCH = 268,
  TK_ANDAND = 270,
  TK_OROR = 271,
  TK_IF = 272,
  TK_ELSE = 273,
  TK_WHILE = 274,
  TK_BREAK = 275,
  TK_FOR = 276,
  TK_DO = 277,
  TK_NULL = 278,
  TK_FOREACH = 279,
  TK_IN = 280,
  TK_NEWSLOT = 281,
  TK_LOCAL = 283,
  TK_CLONE = 284,
  TK_FUNCTION = 285,
  TK_RETURN = 286,
  TK_TYPEOF = 287,
  TK_PLUSEQ = 289,
  TK_MINUSEQ = 290,
  TK_CONTINUE = 291,
  TK_YIELD = 292,
  TK_TRY = 293,
  TK_CATCH = 294,
  TK_THROW = 295,
  TK_SHL = 296,
  TK_SHR = 297,
  TK_RESUME = 298,
  TK_DOUBLE_COLON = 299,
  TK_CASE = 300,
  TK_DEFAULT = 301,
  TK_THIS = 302,
  TK_PLUSPLUS = 303,
  TK_MINUSMINUS = 304,
  TK_3CMP = 305,
  TK_USHR = 306,
  TK_CLASS = 307,
  TK_CONSTRUCTOR = 310,
  TK_INSTANCEOF = 311,
  TK_ELLIPSIS = 312,
  TK___LINE__ = 313,
  TK___FILE__ = 314,
  TK_TRUE = 315,
  TK_FALSE = 316,
  TK_MULEQ = 317,
  TK_DIVEQ = 318,
  TK_MODEQ = 319,
  TK_ASYNC = 320,
  TK_AWAIT = 321,
  TK_STATIC = 322,
  TK_ENUM = 323,
  TK_CONST = 324,
  TK_NULL_DOT = 326,
  TK_NULL_BRACKET = 327,
  TK_NULLC = 328,
  TK_NULL_CALL = 329,
  TK_GLOBAL = 331,
  TK_DIRECTIVE = 332,
  TK_NOT = 334,
  TK_LET = 336,
  TK_TEMPLATE_HEAD = 337,
  TK_TEMPLATE_MIDDLE = 338,
  TK_TEMPLATE_TAIL = 339,
  TK_TEMPLATE_START = 340,
  TK_DOT_DOLLAR = 341,
  TK_NULL_DOT_DOLLAR = 342,
  TK_DOCSTRING = 343,
  TK_CODE_BLOCK_START = 344,
};

enum TokenFlags : SQUnsignedInteger32
{
  TF_PREP_EOL = 1,   // a newline came before the token
  TF_PREP_SPACE = 2, // a space, tab or carriage return came before it
};

class Lexer
{
public:
  // comments may be null (not collected).
  Lexer(SQSharedState *ss, CompileContext *ctx, Comments *comments);
  ~Lexer();
  Lexer(const Lexer &) = delete;
  Lexer &operator=(const Lexer &) = delete;

  void init(const char *source, size_t size);
  SQInteger lex();
  // The keyword with this kind, or null.
  const char *tokenText(SQInteger kind) const;
  // Bytes of stringValue (strings may hold zero bytes); a name kept in the
  // pool has its own length.
  SQUnsignedInteger32 stringLength() const
  {
    if (currentToken == TK_IDENTIFIER && stringValue != valueText.data)
      return nameLength;
    return valueText.size ? valueText.size - 1 : 0;
  }

  SQInteger currentToken = TK_NONE;
  // When set, a name's stringValue is its copy in this pool (lives as long
  // as the pool's texts), not the value buffer.
  TextPool *names = nullptr;
  SQUnsignedInteger32 nameLength = 0;
  SQObjectPtr keywords;
  bool reachedEnd = false;
  CompileContext *context;
  const unsigned char *source = nullptr;
  size_t sourceSize = 0;
  size_t readPos = 0;
  Comments *comments;
  PodVector<char> commentText;
  SQInteger prevToken = TK_NONE;
  SQInt32 currentLine = 1;
  SQInt32 prevTokenEndLine = 0;
  SQInt32 prevTokenEndColumn = 0;
  SQInt32 currentColumn = 0;
  SQInt32 tokenStartColumn = 0;
  SQInt32 tokenStartLine = 0;
  SQInteger templatePart = TK_NONE;
  SQUnsignedInteger32 tokenFlags = 0;
  SQUnsignedInteger32 pendingFlags = 0;
  SQInt32 templateMode = 0;
  const char *stringValue = nullptr;
  SQInteger intValue = 0;
  SQFloat floatValue = 0;
  int currentChar = 0; // the byte read unsigned; 0 at the end
  SQSharedState *sharedState;
  PodVector<char> valueText;

private:
  // The byte at readPos becomes current (0 at the end).
  void readNext();
  void next();
  // next() for a current byte known not to be a newline (an operator, a
  // blank, a digit): no line-end test per byte.
  void step();
  // Steps from the current byte up to source[end] (no newline between), as
  // next() would byte by byte.
  void skipTo(size_t end);
  // source[pos] becomes current, the column unchanged (0 past the end).
  void moveTo(size_t pos);
  // Steps over a run of blanks and newlines starting at the current byte,
  // as the token loop would one by one.
  void skipBlanks();
  // The column moved n bytes on within a line (saturating).
  void addColumns(size_t n);
  SQInteger finish(SQInteger kind);
  [[noreturn]] void error(const char *format, ...) __attribute__((format(printf, 2, 3)));
  [[noreturn]] void errorWidth(SQInt32 width, const char *format, ...) __attribute__((format(printf, 3, 4)));
  void newLine();
  void readLineComment();
  void readBlockComment();
  void fileComment(SQInt32 kind, SQInteger piece, SQInteger start_column);
  SQInteger readIdentifier();
  // The name's bytes into the value buffer as stringValue.
  void copyName(const char *name, SQUnsignedInteger32 len);
  SQInteger readNumber();
  SQInteger readNumberBytewise();
  SQInteger readString(int delimiter, bool verbatim, bool skip_first);
  void readEscape();
  SQInteger readDirective();
  void appendValue(char c) { valueText.push_back(c); }
};

} // namespace SQCompilation
