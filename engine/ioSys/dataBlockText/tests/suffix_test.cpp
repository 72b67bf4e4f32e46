// The type suffix of a param is looked up through packed words; it must
// answer what comparing the word with every suffix answers.
#include "../blkValueSyntax.h"

#include <ioSys/tarsDataBlock.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using blktext::type_from_suffix;

namespace
{
int by_comparison(const char *word)
{
  for (int t = DataBlock::TYPE_STRING; t < DataBlock::TYPE_COUNT; t++)
    if (!strcmp(word, DataBlock::typeSuffix(t)))
      return t;
  return -1;
}
} // namespace

TEST(BlkTypeSuffix, AnswersAsComparingEverySuffix)
{
  std::vector<std::string> words = {"", "none", "err", "T", "I", "ip", "ip5", "i6", "i644", "i64 ", " i", "p",
    "p1", "p22", "bb", "tt", "c\x01", "\xff", "ip2\x01", "string", "int", "real"};
  for (int t = DataBlock::TYPE_STRING; t < DataBlock::TYPE_COUNT; t++)
  {
    const std::string suffix = DataBlock::typeSuffix(t);
    words.push_back(suffix);
    words.push_back(suffix + "x");
    words.push_back(suffix.substr(0, suffix.size() - 1));
  }
  for (const std::string &w : words)
    EXPECT_EQ(type_from_suffix(w.c_str()), by_comparison(w.c_str())) << "'" << w << "'";
  EXPECT_EQ(type_from_suffix("i64"), int(DataBlock::TYPE_INT64));
  EXPECT_EQ(type_from_suffix("t"), int(DataBlock::TYPE_STRING));
}
