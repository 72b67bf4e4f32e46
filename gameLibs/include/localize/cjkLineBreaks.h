#pragma once
// Line-break marks for Chinese and Japanese text: a copy of a UTF-8 text
// with a mark character between two neighbours wherever a line may break
// there. U+0009 and U+200B already in the text count as marks, and a run
// of them comes out as one.
#include <string>
#include <string_view>

namespace bindnuvel
{
// Empty for an empty input. Bytes that do not form a well-formed UTF-8
// character are copied through one by one, with no mark beside them.
std::string process_hyphenations_cn(std::string_view text, char32_t mark);
std::string process_hyphenations_jp(std::string_view text, char32_t mark);
} // namespace bindnuvel
