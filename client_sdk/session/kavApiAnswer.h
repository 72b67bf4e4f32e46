#pragma once
// KavApiAnswer: the parsed JSON answer every session action keeps, seen
// from outside through IKavrel2Answer and walked with AnswerValue cursors.
//
// A cursor points at a holder (a KavParserVal slot of the tree). Stepping
// through an object or array moves one child cursor, created on the first
// step and reused for every further one; moving a cursor destroys its own
// child, so a nested walk starts again from its first member whenever its
// parent steps. At most one cursor per nesting level is ever allocated.
//
// Not guarded: written by the thread that completes the action, read after
// it; cursors must not be shared between threads.
#include <kav/kavJson.h>
#include <kav/kavSessionApi.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class KavApiAnswer final : public IKavrel2Answer, public KavJson
{
public:
  class AnswerValue final : public IKavrel2AnswerValue
  {
  public:
    AnswerValue() = default;
    AnswerValue(const AnswerValue &) = delete;
    AnswerValue &operator=(const AnswerValue &) = delete;

    int32_t getType() override;
    const char *getString() override;
    int64_t getInt() override;
    float getFloat() override;
    bool getBool() override;
    IKavrel2AnswerValue *nextMember(const char **key) override;
    IKavrel2AnswerValue *nextElement(int32_t *index) override;

    // Points at another holder (null: no value) and ends any walk below.
    void setValue(const KavParserVal *holder);

  private:
    // Null when there is no value to read.
    const KavParserVal::Value *current() const;
    // The child for the next step, made on the first one.
    AnswerValue &stepChild(bool &fresh);

    const KavParserVal *value = nullptr;
    std::unique_ptr<AnswerValue> child;
    size_t memberPos = 0;
    int32_t elementIndex = -1;
    std::string text;
  };

  KavApiAnswer() { rootCursor.setValue(&value()); }
  KavApiAnswer(const KavApiAnswer &) = delete;
  KavApiAnswer &operator=(const KavApiAnswer &) = delete;

  bool isNull() override;
  IKavrel2AnswerValue *nextMember(const char **key) override;

  // Parses a body; the root walk starts again either way. A body that is
  // not JSON answers false and leaves the root as the reader left it.
  bool parse(const std::vector<uint8_t> &body);
  bool parseText(std::string_view body);
  // Forgets the parsed value (the root becomes null).
  void clear();

  // Keys of the root object: the text (empty when missing), the 64-bit
  // integer (0), the boolean (false), presence.
  std::string getText(std::string_view key) const { return value().find(key).value().toString(); }
  int64_t getInt64(std::string_view key) const { return value().find(key).value().asInt(); }
  bool getBool(std::string_view key) const { return value().find(key).value().asBool(); }
  bool has(std::string_view key) const { return value().hasKey(key); }

private:
  AnswerValue rootCursor;
};
