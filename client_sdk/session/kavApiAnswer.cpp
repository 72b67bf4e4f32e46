// KavApiAnswer: the web API's typed answer tree and its cursors.
// The type numbers are what getType answers the application: keep them as they are.
#include "kavApiAnswer.h"

#include <cstdint>

namespace
{
enum AnswerType : int32_t
{
  typeNone = 0,
  typeString = 1,
  typeInt = 2,
  typeFloat = 3,
  typeBool = 4,
  typeObject = 5,
  typeArray = 6,
};
} // namespace

// Folds two cases into one null: a cursor without a holder and a holder with a JSON null. The
// getters then need a single test before they fall back to their defaults.
const KavParserVal::Value *KavApiAnswer::AnswerValue::current() const
{
  if (!value || value->isNull())
    return nullptr;
  return &value->value();
}

int32_t KavApiAnswer::AnswerValue::getType()
{
  const KavParserVal::Value *v = current();
  if (!v)
    return typeNone;
  // In this order: the tree's integer test also accepts booleans.
  if (v->isString())
    return typeString;
  if (v->isInt())
    return typeInt;
  if (v->isFloat())
    return typeFloat;
  if (v->isBool())
    return typeBool;
  if (v->isObject())
    return typeObject;
  if (v->isArray())
    return typeArray;
  return typeNone;
}

// The text is stored in the cursor, so the returned pointer lasts only until the next getString on
// the same cursor or until the cursor is destroyed, which happens when its parent is moved.
const char *KavApiAnswer::AnswerValue::getString()
{
  const KavParserVal::Value *v = current();
  text = v ? v->toString() : std::string();
  return text.c_str();
}

int64_t KavApiAnswer::AnswerValue::getInt()
{
  const KavParserVal::Value *v = current();
  return v ? v->asInt() : 0;
}

float KavApiAnswer::AnswerValue::getFloat()
{
  const KavParserVal::Value *v = current();
  return v ? v->asFloat() : 0.0f;
}

bool KavApiAnswer::AnswerValue::getBool()
{
  const KavParserVal::Value *v = current();
  return v ? v->asBool() : false;
}

// Dropping the child is what restarts a walk: the next step finds none, makes a new one and sets
// its position back to the start.
void KavApiAnswer::AnswerValue::setValue(const KavParserVal *holder)
{
  value = holder;
  child.reset();
}

KavApiAnswer::AnswerValue &KavApiAnswer::AnswerValue::stepChild(bool &fresh)
{
  fresh = !child;
  if (fresh)
    child = std::make_unique<AnswerValue>();
  return *child;
}

// At the end the position stays where it is, so further calls keep answering null until this
// cursor is moved. The key points into the parsed tree and is good only while that tree stands.
IKavrel2AnswerValue *KavApiAnswer::AnswerValue::nextMember(const char **key)
{
  if (key)
    *key = nullptr;
  const KavParserVal::Value *v = current();
  if (!v || !v->isObject() || v->getDict().empty())
    return nullptr;
  bool fresh;
  AnswerValue &next = stepChild(fresh);
  if (fresh)
    memberPos = 0;
  const KavParserVal::DictEntries &members = v->getDict();
  if (memberPos >= members.size())
    return nullptr;
  const KavParserVal::DictEntry &member = members[memberPos++];
  if (key)
    *key = member.first.c_str();
  next.setValue(&member.second);
  return &next;
}

IKavrel2AnswerValue *KavApiAnswer::AnswerValue::nextElement(int32_t *index)
{
  if (index)
    *index = -1;
  const KavParserVal::Value *v = current();
  if (!v || !v->isArray() || v->getArray().empty())
    return nullptr;
  bool fresh;
  AnswerValue &next = stepChild(fresh);
  if (fresh)
    elementIndex = 0;
  const KavParserVal::ArrayElements &elements = v->getArray();
  // Excluding INT32_MAX keeps the increment below from overflowing.
  if (elementIndex < 0 || elementIndex == INT32_MAX || size_t(elementIndex) >= elements.size())
    return nullptr;
  if (index)
    *index = elementIndex;
  // Moving the reused child also ends any walk below it, so the previous element's nested cursors
  // are gone after this step.
  next.setValue(&elements[size_t(elementIndex)]);
  ++elementIndex;
  return &next;
}

bool KavApiAnswer::isNull() { return value().isNull(); }

IKavrel2AnswerValue *KavApiAnswer::nextMember(const char **key) { return rootCursor.nextMember(key); }

// The root cursor is set again even when parsing fails, because cursors from an earlier walk may
// point into the tree that the parser has replaced.
bool KavApiAnswer::parse(const std::vector<uint8_t> &body)
{
  const bool ok = KavParser::parse(body);
  rootCursor.setValue(&value());
  return ok;
}

bool KavApiAnswer::parseText(std::string_view body)
{
  const bool ok = KavParser::parse(body);
  rootCursor.setValue(&value());
  return ok;
}

// The holder stays the same object; setting it again serves to destroy child cursors that point
// into the discarded tree.
void KavApiAnswer::clear()
{
  value().reset();
  rootCursor.setValue(&value());
}
