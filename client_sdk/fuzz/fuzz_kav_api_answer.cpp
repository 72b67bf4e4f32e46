// The session's answer cursors over outside JSON (every web-API answer):
// a full walk must visit exactly the tree's members and elements, in
// order, with every reading defined, and a walk after parsing again must see the same.
#include "../session/kavApiAnswer.h"
#include "fuzzLogSink.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
void walk(IKavrel2AnswerValue *cursor, const KavParserVal &tree)
{
  const int32_t type = cursor->getType();
  if (type < 0 || type > 6)
    abort();
  if (strlen(cursor->getString()) > tree.toString().size())
    abort();
  (void)cursor->getInt();
  (void)cursor->getFloat();
  (void)cursor->getBool();

  const KavParserVal::DictEntries &members = tree.getDict();
  size_t seen = 0;
  const char *key = nullptr;
  while (IKavrel2AnswerValue *child = cursor->nextMember(&key))
  {
    // The key is the tree's own text (keys may hold NUL bytes, so compare
    // where it points rather than what it reads).
    if (seen >= members.size() || key != members[seen].first.c_str())
      abort();
    walk(child, members[seen].second);
    ++seen;
  }
  if (key || seen != (tree.isObject() ? members.size() : 0))
    abort();

  const KavParserVal::ArrayElements &elements = tree.getArray();
  int32_t index = 0;
  size_t count = 0;
  while (IKavrel2AnswerValue *child = cursor->nextElement(&index))
  {
    if (index < 0 || size_t(index) != count || count >= elements.size())
      abort();
    walk(child, elements[count]);
    ++count;
  }
  if (index != -1 || count != (tree.isArray() ? elements.size() : 0))
    abort();
}

// The root as a cursor: the answer's own nextMember, the rest through a
// cursor pointed at the same root.
void walk_root(KavApiAnswer &answer)
{
  KavApiAnswer::AnswerValue root;
  root.setValue(&answer.value());
  walk(&root, answer.value());
  size_t n = 0;
  const char *key = nullptr;
  while (answer.nextMember(&key))
    ++n;
  if (n != (answer.value().isObject() ? answer.value().getDict().size() : 0))
    abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_check_log_lines();
  const std::vector<uint8_t> body(data, data + size);
  KavApiAnswer answer;
  if (!answer.parse(body))
  {
    if (!answer.isNull() || answer.nextMember(nullptr))
      abort();
    return 0;
  }
  walk_root(answer);
  // Parsing again starts every walk from the beginning.
  if (!answer.parse(body))
    abort();
  walk_root(answer);
  return 0;
}
