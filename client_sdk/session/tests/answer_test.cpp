/*
 * Checks the JSON answer reader the way a caller uses it: a body is parsed, the root is walked
 * with nextMember, and the cursor handed back is read as a value or walked one level deeper. The
 * tests fix that a level has a single cursor which the next step moves, so a value must be read
 * before that step. They also fix how a walk ends, with null and a cleared key or an index of -1,
 * and what starts it afresh: a step of the parent, another parse or a clear.
 */
#include "../kavApiAnswer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
std::vector<uint8_t> bytes(const std::string &text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// The cursor of the root member `name`, or null.
IKavrel2AnswerValue *member(KavApiAnswer &answer, const std::string &name)
{
  const char *key = nullptr;
  // The search goes forward from where the root cursor stands, so a name already passed is not
  // found again. The root stays on the member returned, and another root step would move that same
  // cursor away.
  while (IKavrel2AnswerValue *v = answer.nextMember(&key))
    if (name == key)
      return v;
  return nullptr;
}
} // namespace

TEST(ApiAnswer, RootShapes)
{
  struct Case
  {
    const char *body;
    bool parses;
    bool isNull;
    bool hasMember;
  };
  // The text null parses and an empty body does not, yet both leave a fresh answer null, so isNull
  // alone cannot tell them apart.
  const Case cases[] = {
      {"{}", true, false, false},
      {"[1,2]", true, false, false}, // a root that is no object has no members
      {"{\"a\":1}", true, false, true},
      {"null", true, true, false},
      {"", false, true, false},
      {"17", true, false, false},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.body);
    KavApiAnswer answer;
    EXPECT_EQ(answer.parse(bytes(c.body)), c.parses);
    EXPECT_EQ(answer.isNull(), c.isNull);
    // Starts as a non-null text, so the null check below proves that a step without a member
    // overwrites it.
    const char *key = "untouched";
    IKavrel2AnswerValue *first = answer.nextMember(&key);
    EXPECT_EQ(first != nullptr, c.hasMember);
    if (!c.hasMember)
    {
      EXPECT_EQ(key, nullptr);
    }
  }
}

TEST(ApiAnswer, ValueTypesAndReadings)
{
  const char *body = R"({"s":"12","i":7,"f":1.5,"t":true,"o":{"x":1},"a":[1],"n":null,"neg":-3})";
  struct Case
  {
    const char *name;
    int32_t type;
    const char *text;
    int64_t integer;
    float real;
    bool flag;
  };
  // Readings convert across types: the text "12" reads as 12 and 12.0 but not as true, and 1.5 is
  // cut to 1 and reads as false. Objects, arrays and null give an empty text, zeros and false.
  const Case cases[] = {
      {"s", 1, "12", 12, 12.0f, false},
      {"i", 2, "7", 7, 7.0f, true},
      {"f", 3, "1.5", 1, 1.5f, false},
      {"t", 2, "", 1, 0.0f, true}, // booleans pass the integer test first
      {"o", 5, "", 0, 0.0f, false},
      {"a", 6, "", 0, 0.0f, false},
      {"n", 0, "", 0, 0.0f, false},
      {"neg", 2, "-3", -3, -3.0f, true},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    KavApiAnswer answer;
    ASSERT_TRUE(answer.parseText(body));
    IKavrel2AnswerValue *v = member(answer, c.name);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->getType(), c.type);
    EXPECT_STREQ(v->getString(), c.text);
    EXPECT_EQ(v->getInt(), c.integer);
    EXPECT_FLOAT_EQ(v->getFloat(), c.real);
    EXPECT_EQ(v->getBool(), c.flag);
  }
}

TEST(ApiAnswer, ArrayWalkEndsForGood)
{
  KavApiAnswer answer;
  ASSERT_TRUE(answer.parseText(R"({"list":[10,20]})"));
  IKavrel2AnswerValue *list = member(answer, "list");
  ASSERT_NE(list, nullptr);

  // No step gives 99, so the 0 expected below must have been written by the call.
  int32_t index = 99;
  IKavrel2AnswerValue *e = list->nextElement(&index);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(e->getInt(), 10);
  IKavrel2AnswerValue *again = list->nextElement(&index);
  EXPECT_EQ(again, e) << "one cursor per level, moved on each step";
  EXPECT_EQ(index, 1);
  EXPECT_EQ(again->getInt(), 20);
  // Steps after the last element neither wrap round to 10 nor leave the index alone: each turns 99
  // into -1.
  for (int i = 0; i < 3; ++i)
  {
    index = 99;
    EXPECT_EQ(list->nextElement(&index), nullptr);
    EXPECT_EQ(index, -1);
  }
  EXPECT_EQ(list->nextElement(nullptr), nullptr);
}

TEST(ApiAnswer, WrongShapeStepsGiveNothing)
{
  struct Case
  {
    const char *name;
    bool members;
    bool elements;
  };
  const Case cases[] = {{"o", true, false}, {"a", false, true}, {"e", false, false}, {"s", false, false}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    KavApiAnswer answer;
    ASSERT_TRUE(answer.parseText(R"({"o":{"k":1},"a":[1],"e":[],"s":"x"})"));
    IKavrel2AnswerValue *v = member(answer, c.name);
    ASSERT_NE(v, nullptr);
    int32_t index = 5;
    // Both kinds of step are tried on one cursor. For the object the element step fails first and
    // must not spoil the member step after it.
    EXPECT_EQ(v->nextElement(&index) != nullptr, c.elements);
    if (!c.elements)
    {
      EXPECT_EQ(index, -1);
    }
    const char *key = "x";
    EXPECT_EQ(v->nextMember(&key) != nullptr, c.members);
    if (!c.members)
    {
      EXPECT_EQ(key, nullptr);
    }
  }
}

TEST(ApiAnswer, NestedWalkRestartsWhenItsParentSteps)
{
  KavApiAnswer answer;
  ASSERT_TRUE(answer.parseText(R"({"a":{"x":1,"y":2},"b":{"x":3,"z":4}})"));
  const char *key = nullptr;
  IKavrel2AnswerValue *outer = answer.nextMember(&key);
  ASSERT_NE(outer, nullptr);
  EXPECT_STREQ(key, "a");
  const char *inner = nullptr;
  IKavrel2AnswerValue *v = outer->nextMember(&inner);
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(inner, "x");
  // The inner walk stops on its last member without having returned null, so the restart below
  // comes from the parent's step and not from a finished walk.
  v = outer->nextMember(&inner);
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(inner, "y");

  // The outer cursor moves to "b": the walk below it starts again.
  EXPECT_EQ(answer.nextMember(&key), outer);
  EXPECT_STREQ(key, "b");
  // A position kept from "a", two steps in, would already be past both members of "b".
  v = outer->nextMember(&inner);
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(inner, "x");
  EXPECT_EQ(v->getInt(), 3);
  v = outer->nextMember(&inner);
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(inner, "z");
  EXPECT_EQ(outer->nextMember(&inner), nullptr);
  EXPECT_EQ(answer.nextMember(&key), nullptr);
  EXPECT_EQ(key, nullptr);
}

TEST(ApiAnswer, ParsingAgainOrClearingRestartsTheRootWalk)
{
  KavApiAnswer answer;
  ASSERT_TRUE(answer.parseText(R"({"a":1,"b":2})"));
  const char *key = nullptr;
  ASSERT_NE(answer.nextMember(&key), nullptr);
  // Goes to the second member, so a position carried over would miss the only member of the next
  // tree.
  ASSERT_NE(answer.nextMember(&key), nullptr);
  EXPECT_STREQ(key, "b");

  ASSERT_TRUE(answer.parseText(R"({"c":3})"));
  IKavrel2AnswerValue *v = answer.nextMember(&key);
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(key, "c");

  // A body that is not JSON leaves the tree as it was; the walk restarts.
  EXPECT_FALSE(answer.parseText(""));
  EXPECT_FALSE(answer.isNull());
  EXPECT_NE(answer.nextMember(&key), nullptr);
  EXPECT_STREQ(key, "c");

  // Unlike a failed parse, this drops the tree as well as the walk.
  answer.clear();
  EXPECT_TRUE(answer.isNull());
  EXPECT_EQ(answer.nextMember(&key), nullptr);
}

TEST(ApiAnswer, StringStaysUntilTheCursorMoves)
{
  KavApiAnswer answer;
  ASSERT_TRUE(answer.parseText(R"({"a":"first","b":"second"})"));
  IKavrel2AnswerValue *v = answer.nextMember(nullptr);
  ASSERT_NE(v, nullptr);
  const char *text = v->getString();
  EXPECT_STREQ(text, "first");
  EXPECT_STREQ(v->getString(), "first");
  // The same cursor now stands on "b", so the text has to be asked for again instead of reading
  // the old pointer.
  ASSERT_EQ(answer.nextMember(nullptr), v);
  EXPECT_STREQ(v->getString(), "second");
}
