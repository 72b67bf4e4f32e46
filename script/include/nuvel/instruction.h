#pragma once
// One 8-byte bytecode instruction as the code generator writes it and the
// interpreter runs it: a 32-bit operand, the opcode and three byte operands,
// and the numbers of every opcode. The code generator, its dump, the
// static-memo reset and the interpreter all read this one header.
#include <nuvel/sqTypes.h>

#include <bit>
#include <cstddef>

// Stored as one little-endian word: bytes 0-3 _arg1, byte 4 op, bytes 5, 6
// and 7 _arg0, _arg2, _arg3. Prototypes are only ever built in memory, but
// the hint words and the memo patching rely on these exact offsets.
struct SQInstruction
{
  SQInt32 _arg1;       // register, literal index, immediate or jump offset
  unsigned char op;    // opcode
  unsigned char _arg0; // usually the target register, 255 for none
  unsigned char _arg2;
  unsigned char _arg3;
};
static_assert(sizeof(SQInstruction) == 8);

// The float literal an instruction carries in _arg1 (_OP_LOADFLOAT, the
// float compares and appends).
inline SQFloat sq_float_of_bits(SQInt32 bits) { return std::bit_cast<SQFloat>(bits); }
static_assert(alignof(SQInstruction) == 4);
static_assert(offsetof(SQInstruction, _arg1) == 0);
static_assert(offsetof(SQInstruction, op) == 4);
static_assert(offsetof(SQInstruction, _arg0) == 5);
static_assert(offsetof(SQInstruction, _arg2) == 6);
static_assert(offsetof(SQInstruction, _arg3) == 7);
static_assert(std::endian::native == std::endian::little, "the instruction word is little-endian");

// Opcode numbers; the interpreter dispatches on them and skips any number
// at or above SQ_OPCODE_COUNT like _OP_DATA_NOP.
enum SQOpcode : unsigned char
{
  _OP_DATA_NOP = 0,
  _OP_LOAD = 1,
  _OP_LOAD_MOVE = 2,
  _OP_LOADINT = 3,
  _OP_LOADFLOAT = 4,
  _OP_DLOAD = 5,
  _OP_TAILCALL = 6,
  _OP_CALL = 7,
  _OP_PREPCALL = 8,
  _OP_PREPCALLK = 9,
  _OP_GETK = 10,
  _OP_MOVE = 11,
  _OP_NEWSLOT = 12,
  _OP_NEWSLOTK = 13,
  _OP_DELETE = 14,
  _OP_SET = 15,
  _OP_SETK = 16,
  _OP_SETI = 17,
  _OP_GET = 18,
  _OP_SET_LITERAL = 19, // followed by a hint word
  _OP_GET_LITERAL = 20, // followed by a hint word
  _OP_EQ = 21,
  _OP_NE = 22,
  _OP_ADD = 23,
  _OP_ADDI = 24,
  _OP_SUB = 25,
  _OP_MUL = 26,
  _OP_DIV = 27,
  _OP_MOD = 28,
  _OP_BITW = 29,
  _OP_RETURN = 30,
  _OP_LOADNULLS = 31,
  _OP_LOADROOT = 32,
  _OP_LOADBOOL = 33,
  _OP_DMOVE = 34,
  _OP_JMP = 35,
  _OP_JCMP = 36,
  _OP_JCMPI = 37,
  _OP_JCMPF = 38,
  _OP_JCMPK = 39,
  _OP_JZ = 40,
  _OP_SETOUTER = 41,
  _OP_GETOUTER = 42,
  _OP_NEWOBJ = 43,
  _OP_APPENDARRAY = 44,
  _OP_COMPARITH = 45,
  _OP_COMPARITH_K = 46,
  _OP_INC = 47,
  _OP_INCL = 48,
  _OP_PINC = 49,
  _OP_PINCL = 50,
  _OP_CMP = 51,
  _OP_EXISTS = 52,
  _OP_INSTANCEOF = 53,
  _OP_AND = 54,
  _OP_OR = 55,
  _OP_NEG = 56,
  _OP_NOT = 57,
  _OP_BWNOT = 58,
  _OP_CLOSURE = 59,
  _OP_YIELD = 60,
  _OP_RESUME = 61,
  _OP_PREFOREACH = 62,
  _OP_POSTFOREACH = 63,
  _OP_FOREACH = 64,
  _OP_CLONE = 65,
  _OP_TYPEOF = 66,
  _OP_PUSHTRAP = 67,
  _OP_POPTRAP = 68,
  _OP_THROW = 69,
  _OP_NEWSLOTA = 70,
  _OP_GETBASE = 71,
  _OP_CLOSE = 72,
  _OP_NULLCOALESCE = 73,
  _OP_NULLCALL = 74,
  _OP_LOADCALLEE = 75,
  _OP_PATCH_DOCOBJ = 76,
  _OP_LOAD_STATIC_MEMO = 77,
  _OP_SAVE_STATIC_MEMO = 78,
  _OP_FREEZE = 79,
  _OP_CHECK_TYPE = 80,
  _OP_FASTCALL = 81,
};
inline constexpr int SQ_OPCODE_COUNT = 82;

// Whether an opcode is followed by the inline-cache hint word; every walker
// that steps through an instruction array one instruction at a time must
// skip that word.
constexpr bool sq_opcode_has_hint_word(unsigned op)
{
  return op == _OP_SET_LITERAL || op == _OP_GET_LITERAL;
}

// Comparison kinds (_arg3 of _OP_CMP, low three bits of the compare jumps).
enum SQCmpKind : unsigned char
{
  SQ_CMP_G = 0,
  SQ_CMP_GE = 2,
  SQ_CMP_L = 3,
  SQ_CMP_LE = 4,
  SQ_CMP_3W = 5,
};
// Bit of a compare jump's _arg3: jump when the comparison holds (else when it fails).
inline constexpr unsigned char SQ_CMP_JUMP_IF_TRUE = 8;

// _arg3 of _OP_ADDI: subtract the immediate instead (`x - 5`: the left
// operand's `_sub`, the subtraction's errors).
inline constexpr unsigned char SQ_ADDI_SUBTRACT = 1;

// Bitwise kinds (_arg3 of _OP_BITW).
enum SQBitwKind : unsigned char
{
  SQ_BW_AND = 0,
  SQ_BW_OR = 2,
  SQ_BW_XOR = 3,
  SQ_BW_SHIFTL = 4,
  SQ_BW_SHIFTR = 5,
  SQ_BW_USHIFTR = 6,
};

// Lookup flags (_arg3 of _OP_GET and _OP_GETK).
inline constexpr unsigned char SQ_LOOKUP_TYPE_METHODS = 1;
inline constexpr unsigned char SQ_LOOKUP_MISSING_NULL = 2;
inline constexpr unsigned char SQ_LOOKUP_MISSING_KEEP = 4;
inline constexpr unsigned char SQ_LOOKUP_TYPE_METHODS_ONLY = 8;

// Append kinds (_arg2 of _OP_APPENDARRAY).
enum SQAppendKind : unsigned char
{
  SQ_APPEND_REGISTER = 0,
  SQ_APPEND_LITERAL = 1,
  SQ_APPEND_INT = 2,
  SQ_APPEND_FLOAT = 3,
  SQ_APPEND_BOOL = 4,
};

// Object kinds (_arg3 of _OP_NEWOBJ).
enum SQNewObjKind : unsigned char
{
  SQ_NEWOBJ_TABLE = 0,
  SQ_NEWOBJ_ARRAY = 1,
  SQ_NEWOBJ_CLASS = 2,
};

// Bit 15 of a static memo's index: an automatic memo, which does not keep
// arrays, tables, classes or instances.
inline constexpr SQInt32 SQ_STATIC_MEMO_AUTO = 0x8000;

// Static-memo distance: high byte in _arg2, low byte in _arg3.
constexpr unsigned sq_memo_distance(const SQInstruction &i)
{
  return (unsigned(i._arg2) << 8) | i._arg3;
}
constexpr void sq_set_memo_distance(SQInstruction &i, unsigned d)
{
  i._arg2 = (unsigned char)(d >> 8);
  i._arg3 = (unsigned char)d;
}
