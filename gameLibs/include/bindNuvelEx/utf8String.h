#pragma once
// The script module "utf8": a string class that counts, slices, searches,
// translates and changes case by characters (code points in UTF-8) rather
// than bytes. Its native object is a Utf8String, whose text is always
// well-formed UTF-8: the constructor keeps the longest well-formed prefix.
#include <util/tarsMemString.h>

#include <nuvel/nuvel.h>

#include <cstdint>
#include <string_view>

class SqModules;

namespace bindnuvel
{

enum Utf8Status
{
  UTF8_OK = 0,
  UTF8_TRUNCATED = 1,      // the input ends inside the character
  UTF8_BAD_LEAD = 2,       // 0x80-0xBF or 0xF8-0xFF cannot start a character
  UTF8_BAD_FOLLOWER = 3,   // a following byte is not 10xxxxxx
  UTF8_OVERLONG = 4,       // the code point fits a shorter sequence
  UTF8_OUT_OF_RANGE = 5,   // a surrogate, or above U+10FFFF
};

// Reads one character at *cursor (before end). On UTF8_OK the cursor moves
// past it and the code point is stored (when code_point is given); on any
// other status the cursor stays. Never reads at or past end.
int utf8_validate_next(const char **cursor, const char *end, uint32_t *code_point);

class Utf8String
{
public:
  Utf8String() = default;
  // Ends at the first zero byte; keeps the bytes before the first malformed
  // character.
  explicit Utf8String(std::string_view text);

  std::string_view str() const { return {text.str(), text.length()}; }
  int charCount() const;
  std::string_view toLower() { return convertCase(false); }
  std::string_view toUpper() { return convertCase(true); }
  // Each character found at position k of `from` becomes the character at
  // position k of `to`; one that `to` lacks is dropped. Malformed `from` or
  // `to` throws std::invalid_argument (a script error).
  std::string_view strtr(std::string_view from, std::string_view to);
  // Characters from..to-1 (negative counts from the end; to defaults to
  // the count).
  std::string_view slice(int from, int to, bool has_to);
  // Character index of the first occurrence at or after start, or -1.
  int indexof(std::string_view substring, int start) const;

  // The script-facing forms, reading their arguments from the stack
  // (indices 2 and 3) and logging what the declarations let past.
  std::string_view slice(SQVM *vm);
  int indexof(SQVM *vm) const;

  // The case maps, built once per process on first use.
  static void initCaseTables();

private:
  std::string_view convertCase(bool upper);
  std::string_view freshResult(uint32_t reserve_bytes);

  MemString text;
  MemString result;
};

// The class "utf8" made in the manager's VM and registered as the module
// "utf8".
void bind_utf8(SqModules *modules);

} // namespace bindnuvel
