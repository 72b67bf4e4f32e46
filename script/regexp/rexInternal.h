#pragma once
// The compiled expression shared by the pattern compiler (rexCompile.cpp)
// and the matcher (rexMatch.cpp): the node array, the subexpression slots,
// the matcher's position stack and capture save area, the step budget.
#include <nuvel/sqstdRex.h>
#include <nuvel/vmAlloc.h>

#include <cstring>

namespace sqrex
{
// Node types; 0..255 are literal bytes.
enum NodeType : SQInteger
{
  NT_GREEDY = 256,     // left operand, right min * 65536 + max
  NT_OR = 257,         // left first branch, right second branch
  NT_GROUP = 258,      // left body, right subexpression number
  NT_NOCAPTURE = 259,  // left body
  NT_ANY = 260,
  NT_CLASS = 261,      // left first item
  NT_CCLASS = 262,     // left class letter
  NT_NCLASS = 263,     // left first item
  NT_RANGE = 264,      // left low byte, right high byte (class items only)
  NT_EOL = 266,
  NT_BOL = 267,
  NT_WORDB = 268,      // left 'b' or 'B'
  NT_MB = 269,         // left open byte, right close byte
};

inline constexpr SQInteger QUANT_UNBOUNDED = 0xFFFF;
inline constexpr SQInteger MAX_QUANT_VALUE = 65534;
inline constexpr SQInteger MAX_PARSE_DEPTH = 200;
inline constexpr SQInteger MAX_NODES = 2000;
inline constexpr SQInteger MAX_POSITION_INDEX = 1048575;
inline constexpr SQInteger MAX_SAVED_SLOTS = 1048576;
inline constexpr SQInteger KEEP_CAPACITY = 4096;
inline constexpr SQInteger INITIAL_POSITIONS = 64;

struct Node
{
  SQInteger type;
  SQInteger left;
  SQInteger right;
  SQInteger next; // -1 ends the chain
  SQInteger aux;  // greedy: its GreedyInfo index; class: its ByteSet index
};

// What the compiler works out for each quantifier, so the matcher never
// walks an operand to find it: the subexpressions inside the operand
// [lo, hi), and for an operand that is one single-byte node (possibly in
// non-capturing groups and one capturing group holding only it) that node
// and the group's subexpression (-1 when none).
struct GreedyInfo
{
  SQInteger lo;
  SQInteger hi;
  SQInteger singleNode; // -1: any other operand
  SQInteger singleGroup;
};

struct Position
{
  const unsigned char *end;
  SQInteger alt;
};

// One 256-bit set per bracket class, built from its items when the class
// is compiled, so testing a byte costs the same whatever the class holds.
struct ByteSet
{
  uint64_t bits[4];
  bool has(unsigned char c) const { return (bits[c >> 6] >> (c & 63)) & 1; }
  void add(unsigned char c) { bits[c >> 6] |= uint64_t(1) << (c & 63); }
};

// A growable array in VM-allocator memory; the owner frees it.
template <typename T>
struct Buf
{
  T *data = nullptr;
  SQInteger size = 0;
  SQInteger capacity = 0;

  bool reserve(SQAllocContext *ctx, SQInteger n)
  {
    if (n <= capacity)
      return true;
    void *p = sq_vm_realloc(ctx, data, SQUnsignedInteger(capacity) * sizeof(T), SQUnsignedInteger(n) * sizeof(T));
    if (!p)
      return false;
    data = static_cast<T *>(p);
    capacity = n;
    return true;
  }
  void release(SQAllocContext *ctx)
  {
    sq_vm_free(ctx, data, SQUnsignedInteger(capacity) * sizeof(T));
    data = nullptr;
    size = capacity = 0;
  }
};

// Byte classes of the class escapes, from a table (never the C library's,
// which follows the process locale).
enum : unsigned char
{
  CH_ALPHA = 1,
  CH_DIGIT = 2,
  CH_SPACE = 4,
  CH_XDIGIT = 8,
  CH_CNTRL = 16,
  CH_PUNCT = 32,
  CH_LOWER = 64,
  CH_UPPER = 128,
};

struct ByteTable
{
  unsigned char flags[256];
  constexpr ByteTable() : flags()
  {
    for (int c = 0; c < 256; c++)
    {
      unsigned char f = 0;
      if (c >= 'a' && c <= 'z')
        f |= CH_ALPHA | CH_LOWER;
      if (c >= 'A' && c <= 'Z')
        f |= CH_ALPHA | CH_UPPER;
      if (c >= '0' && c <= '9')
        f |= CH_DIGIT | CH_XDIGIT;
      if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))
        f |= CH_XDIGIT;
      if (c == ' ' || (c >= 9 && c <= 13))
        f |= CH_SPACE;
      if (c < 32 || c == 127)
        f |= CH_CNTRL;
      if ((c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126))
        f |= CH_PUNCT;
      flags[c] = f;
    }
  }
};
inline constexpr ByteTable byte_table{};

inline bool is_word_byte(unsigned char c)
{
  return (byte_table.flags[c] & (CH_ALPHA | CH_DIGIT)) || c == '_';
}

// The letters a A w W s S d D x X c C p P l u.
bool is_class_letter(unsigned char letter);
// Whether the class escape of `letter` accepts `c`.
bool class_escape_matches(unsigned char letter, unsigned char c);

} // namespace sqrex

struct SQRex
{
  SQAllocContext *ctx;
  const unsigned char *bol; // where '^' matches
  const unsigned char *eol; // end of the subject
  const unsigned char *cursor; // parse cursor, while compiling
  sqrex::Buf<sqrex::Node> nodes;
  sqrex::Buf<sqrex::ByteSet> classSets;
  sqrex::Buf<sqrex::GreedyInfo> greedyInfo;
  SQInteger first; // root node
  SQInteger depth; // atoms being parsed
  SQInteger nsubexpr;
  SQRexMatch *matches; // one slot per subexpression
  sqrex::Buf<sqrex::Position> positions;
  sqrex::Buf<SQRexMatch> saved;
  SQInteger counter; // the stop-here continuation's iteration counter
  SQInteger budget;
  bool aborted;
};
