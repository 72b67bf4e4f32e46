#pragma once
// JSON as the SDK reads and writes it.
//
// KavJson reads leniently: bytes that cannot begin a value are skipped,
// commas and colons may be missing or repeated, numbers are decimal with at
// most one '.' and no exponent (a '.' makes a float, else an int64), and
// reading stops after one value. \uXXXX escapes are encoded one by one as
// UTF-8 (surrogates are not paired); an unknown escape is dropped.
//
// KavJsoner writes compact JSON: no blanks, dictionary keys in their sorted
// order, '/' escaped, control bytes as \b \t \n \f \r or \u00XX, other
// bytes raw. Floats and nulls cannot be written: the writer logs "Value
// type incompatible with JSON" and fails.
#include <kav/kavParser.h>

#include <string>

class KavJson : public KavParser
{
public:
  bool parseValue(const uint8_t *&pos, uint32_t &remaining, KavParserVal &target) override;

private:
  bool readArray(const uint8_t *&pos, uint32_t &remaining, KavParserVal &target);
  bool readObject(const uint8_t *&pos, uint32_t &remaining, KavParserVal &target);

  // Where a string with escapes is decoded before it is placed; kept from
  // one string to the next.
  std::string decoded;
};

class KavJsoner : public KavJson
{
public:
  // Appends the JSON text of the value (the output is not cleared).
  bool toJson(std::string &output) const { return writeJson(output, val); }
  // Writes nothing when the value cannot be written.
  bool saveFile(const KavPath &path) const;

  // A failure stops at once; what was appended so far stays in the output.
  static bool writeJson(std::string &output, const KavParserVal &value);
  static void writeJsonString(std::string &output, const KavParserVal::Bytes &bytes);
};
