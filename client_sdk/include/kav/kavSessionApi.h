#pragma once
// What the web-API session hands across its boundary besides the session
// itself: the string result, the parsed answer with its cursors, the
// application callback and the handle of an asynchronous call.
//
// None of these interfaces has a public destructor: result objects end
// through their own release(), answers and cursors are borrowed from the
// action that owns them, and callbacks and handles belong to the caller.
#include <cstddef>
#include <cstdint>

// A text result. The receiver owns it and ends it with release().
class IKavrel2String
{
public:
  virtual void release() = 0;
  // Bytes of the text, without the terminating NUL.
  virtual size_t getLength() = 0;
  // NUL-terminated; valid until release().
  virtual const char *getText() = 0;

protected:
  ~IKavrel2String() = default;
};

// A byte result (a manifest, a version text). The receiver owns it and
// ends it with release(). The bytes are not NUL-terminated.
class IKavrel2Binary
{
public:
  virtual void release() = 0;
  virtual int32_t getSize() = 0;
  virtual const uint8_t *getData() = 0;

protected:
  ~IKavrel2Binary() = default;
};

// A read-only, forward-only cursor over one value of a parsed JSON answer.
// Texts and keys it hands out are borrowed (see each operation).
class IKavrel2AnswerValue
{
public:
  // 0 no value, 1 string, 2 integer (booleans count as integers here),
  // 3 float, 4 boolean, 5 object, 6 array.
  virtual int32_t getType() = 0;
  // The value as text; valid until the next getString on this cursor or
  // until the cursor moves to another value.
  virtual const char *getString() = 0;
  virtual int64_t getInt() = 0;
  virtual float getFloat() = 0;
  virtual bool getBool() = 0;
  // The next member of an object (key into *key when given), or null (and
  // *key null) at the end or when this is no object. The returned cursor is
  // the same object on every step: stepping moves it to the next member.
  virtual IKavrel2AnswerValue *nextMember(const char **key) = 0;
  // The next element of an array (its index into *index when given), or
  // null (and *index -1) at the end or when this is no array.
  virtual IKavrel2AnswerValue *nextElement(int32_t *index) = 0;

protected:
  ~IKavrel2AnswerValue() = default;
};

// The parsed answer of one action, valid while the action lives.
class IKavrel2Answer
{
public:
  // No parsed root, or the root is null.
  virtual bool isNull() = 0;
  // The next member of the root object, as IKavrel2AnswerValue::nextMember.
  virtual IKavrel2AnswerValue *nextMember(const char **key) = 0;

protected:
  ~IKavrel2Answer() = default;
};

// The application's notification of an ended asynchronous action. It runs
// on the thread that ended the action (usually an HTTP worker), once. The
// action reference is the one stored in the caller's KavAsyncHandle and is
// valid only until onResult returns; the result passes to the receiver
// (its type depends on the operation; null when there is none).
class IKavrel2Cb
{
public:
  virtual void onResult(int32_t actionId, void *action, int32_t status, void *result) = 0;

protected:
  ~IKavrel2Cb() = default;
};

// Owned by the caller of an asynchronous operation: the caller sets
// `callback` (may be null), the session writes `action` once the request is
// under way.
struct KavAsyncHandle
{
  IKavrel2Cb *callback = nullptr;
  void *action = nullptr;
};
