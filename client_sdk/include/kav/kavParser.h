#pragma once
// KavParser: reads one serialised value into its KavParserVal. The JSON and
// bencode forms (kavJson.h, kavBencode.h) supply parseValue.
//
// The readers answer true or false and log nothing; a failed read leaves
// the target as it was (containers are collected aside and stored at the
// end). Reading state is a position and an unsigned 32-bit remaining count
// advanced together, so inputs of 4 GiB or more are refused.
#include <kav/kavParserVal.h>
#include <kav/kavPath.h>
#include <kav/kavValueArena.h>

#include <cstdint>
#include <string_view>
#include <vector>

class KavParser
{
public:
  KavParser() = default;
  KavParser(const KavParser &) = delete;
  KavParser &operator=(const KavParser &) = delete;
  virtual ~KavParser() = default;

  // Reads one value at `pos` into `target`, moving pos and remaining past
  // what it consumed.
  virtual bool parseValue(const uint8_t *&pos, uint32_t &remaining, KavParserVal &target) = 0;

  // An empty input answers false and leaves the value as it was; bytes
  // after the first value are ignored.
  bool parse(std::string_view text);
  bool parse(const std::vector<uint8_t> &data);
  // The whole file; a failed read or an empty file answers false.
  bool parseFile(const KavPath &path);

  // The value in the SDK log (KavParserVal::dump at depth 0).
  void dump() const { val.dump(0); }

  KavParserVal &value() { return val; }
  const KavParserVal &value() const { return val; }

protected:
  // Counts one nesting level for as long as it lives; the readers refuse
  // to go deeper than KavParserVal::maxDepth.
  class DepthGuard
  {
  public:
    explicit DepthGuard(uint32_t &d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
    DepthGuard(const DepthGuard &) = delete;
    DepthGuard &operator=(const DepthGuard &) = delete;
    bool tooDeep() const { return depth > KavParserVal::maxDepth; }

  private:
    uint32_t &depth;
  };

  uint32_t nesting = 0;
  // Where the values read are placed; what they hold lives on after the
  // reader (kavValueArena.h).
  KavValueArena arena;
  KavParserVal val;
  // Members of the containers being read, the innermost last: they collect
  // here and move into an exactly sized container once it is complete, so
  // no container regrows member by member (kavReadStack.h).
  KavParserVal::ArrayElements elementStack;
  KavParserVal::DictEntries memberStack;
};
