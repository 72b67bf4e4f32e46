#pragma once
// UTF-8 (the engine's own text) <-> UTF-16 (the table's boundary). The engine
// library links nothing of the launcher, so it carries its own conversion.
// Invalid input becomes U+FFFD; surrogate pairs map to one code point.
#include <string>
#include <string_view>

namespace ui
{
std::u16string utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::u16string_view text);
// The next code point of `text` at `pos` (advanced); U+FFFD for a bad byte.
char32_t next_code_point(std::string_view text, size_t &pos);
void append_utf8(std::string &out, char32_t cp);
size_t code_points(std::string_view text);
// The byte offset of code point `index` (the end when the text is shorter).
size_t byte_offset(std::string_view text, size_t index);
std::u16string_view u16_view(const char16_t *text); // null-terminated; null gives empty
std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);
} // namespace ui
