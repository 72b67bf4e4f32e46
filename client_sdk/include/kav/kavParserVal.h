#pragma once
// KavParserVal: the SDK's dynamically typed value tree, what the JSON and
// bencode readers produce and their writers consume.
//
// A handle owns at most one Value; no value is the null kind. Every read
// answers for every kind with a fixed default for the wrong one, so callers
// walk parsed documents without checks. Byte strings, dictionaries and
// arrays keep their content in shared containers: copying a handle costs a
// count increment, and handles that share a container see each other's
// in-place changes (see each operation).
//
// Dictionaries are vectors of (key, value) pairs sorted by unsigned bytes
// ("a" < "ab" < "b", bytes from 0x80 after ASCII), keys unique.
//
// No lock: a tree is used by one thread at a time. Only the container
// counts are atomic, so handles sharing a container may be copied and
// destroyed on different threads.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

class KavValueArena;

class KavParserVal
{
public:
  using Bytes = std::vector<uint8_t>;
  using DictEntry = std::pair<std::string, KavParserVal>;
  using DictEntries = std::vector<DictEntry>;
  using ArrayElements = std::vector<KavParserVal>;

  // Nesting cap of the readers, the writers and dump(): a deeper document
  // fails to read or write (dump stops there), so outside data cannot
  // exhaust the stack.
  static constexpr uint32_t maxDepth = 512;

  // The null kind; the other kinds override what they answer differently.
  class Value
  {
  public:
    Value() = default;
    Value(const Value &) = delete;
    Value &operator=(const Value &) = delete;
    virtual ~Value() = default;

    virtual bool isInt() const { return false; }
    virtual bool isFloat() const { return false; }
    virtual bool isBool() const { return false; }
    virtual bool isString() const { return false; }
    virtual bool isDict() const { return false; }
    virtual bool isObject() const { return false; }
    virtual bool isArray() const { return false; }
    virtual bool isList() const { return false; }
    virtual bool isNull() const { return true; }

    virtual int64_t asInt() const { return 0; }
    virtual float asFloat() const { return 0.0f; }
    virtual bool asBool() const { return false; }
    virtual std::string toString() const { return std::string(); }
    virtual const Bytes &getString() const;
    virtual const DictEntries &getDict() const;
    virtual const ArrayElements &getArray() const;

    virtual bool hasKey(std::string_view key) const;
    // A shared null handle when the key is missing or this is no dictionary.
    virtual const KavParserVal &find(std::string_view key) const;
    virtual void erase(std::string_view key);
    // The member, inserted as null at its sorted place when missing; null
    // for anything but a dictionary (there is nothing to write into).
    virtual KavParserVal *get(std::string_view key);

    // Takes the other's content when it is of this kind (containers are
    // shared, not copied); false and no change otherwise.
    virtual bool assign(const Value *other);

    virtual void setInt(int64_t) {}
    virtual void setFloat(float) {}
    virtual void setBool(bool) {}
    // The three byte setters overwrite the shared bytes in place.
    virtual void setString(std::string_view) {}
    virtual void setBytes(const Bytes &) {}
    virtual void setData(const void *, size_t) {}
    virtual void setSharedBytes(const std::shared_ptr<Bytes> &) {}
    // A new container with copies of the entries (nested containers
    // shared), sorted when they were not. A shared container must already
    // be sorted and unique.
    virtual void setDict(const DictEntries &) {}
    virtual void setSharedDict(const std::shared_ptr<DictEntries> &) {}
    virtual void setArray(const ArrayElements &) {}
    virtual void setSharedArray(const std::shared_ptr<ArrayElements> &) {}

  private:
    friend class KavParserVal;
    // Ends the value the handle held: deleted, or given up with the block
    // it shares with its content.
    virtual void release() { delete this; }
  };

  class ValueI;
  class ValueF;
  class ValueB;
  class ValueS;
  class ValueD;
  class ValueA;

  KavParserVal() = default;
  KavParserVal(const KavParserVal &other);
  KavParserVal(KavParserVal &&other) noexcept : held(std::exchange(other.held, nullptr)) {}
  ~KavParserVal() { reset(); }

  // Becomes null.
  void reset();

  // A null source makes this null; a held value that accepts the source
  // (assign) takes it in place, else a new value of the source's kind.
  KavParserVal &operator=(const KavParserVal &other);
  KavParserVal &operator=(KavParserVal &&other) noexcept;

  // Typed assignment: in place when the held value is of that kind (a bool
  // is not an integer here), else a new value of that kind.
  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  KavParserVal &operator=(T v)
  {
    return assignInt(int64_t(v));
  }
  KavParserVal &operator=(float v);
  KavParserVal &operator=(double v) { return *this = float(v); }
  KavParserVal &operator=(bool v);
  KavParserVal &operator=(std::string_view bytes);
  KavParserVal &operator=(const std::string &bytes) { return *this = std::string_view(bytes); }
  KavParserVal &operator=(const char *text) { return *this = std::string_view(text); }
  KavParserVal &operator=(const Bytes &bytes);
  KavParserVal &operator=(const std::shared_ptr<Bytes> &bytes);
  KavParserVal &operator=(const DictEntries &entries);
  KavParserVal &operator=(const std::shared_ptr<DictEntries> &entries);
  KavParserVal &operator=(const ArrayElements &elements);
  KavParserVal &operator=(const std::shared_ptr<ArrayElements> &elements);
  // The byte string of `length` bytes at `data`.
  KavParserVal &setData(const void *data, size_t length);
  // Becomes a new byte string, dictionary or array holding the given
  // content, shared with nothing (what it held before is let go, as by
  // assigning a fresh shared container). A dictionary's entries must be
  // sorted and unique. The value and its container take one allocation.
  KavParserVal &adopt(Bytes &&bytes);
  KavParserVal &adopt(DictEntries &&entries);
  KavParserVal &adopt(ArrayElements &&elements);
  // The readers' forms of the number assignments and of adopt: a new value
  // is placed in `arena` (kav/kavValueArena.h) instead of a heap block of
  // its own; otherwise they do just what the forms above do.
  KavParserVal &placeInt(KavValueArena &arena, int64_t v);
  KavParserVal &placeFloat(KavValueArena &arena, float v);
  KavParserVal &placeBool(KavValueArena &arena, bool v);
  KavParserVal &adopt(KavValueArena &arena, Bytes &&bytes);
  // A byte string of a copy of `bytes`, placed in `arena` with its value
  // (no heap block of its own while it is only read as text); behaves as
  // adopt(arena, Bytes(bytes)).
  KavParserVal &placeString(KavValueArena &arena, std::string_view bytes);
  KavParserVal &adopt(KavValueArena &arena, DictEntries &&entries);
  KavParserVal &adopt(KavValueArena &arena, ArrayElements &&elements);
  // The readers' compact containers: the `count` members at `first` (a
  // dictionary's sorted and unique) are moved into one placement in
  // `arena`, keys included, instead of a standard container. Reads by key
  // (hasKey, find) use that form; the standard container is made from it the
  // first time something needs one (getDict, getArray, a copy, a change),
  // and references find() gave before then still read the member that is
  // there. Otherwise they behave as adopt(arena, ...) of the same members.
  KavParserVal &placeDict(KavValueArena &arena, DictEntry *first, size_t count);
  KavParserVal &placeArray(KavValueArena &arena, KavParserVal *first, size_t count);

  // The dictionary member, inserted as null when missing. Anything but a
  // dictionary is replaced by an empty one first. References to members
  // stay valid only until the next insertion or removal in that dictionary
  // (it is a vector).
  KavParserVal &operator[](std::string_view key);

  // The held value, or the shared null instance.
  const Value &value() const;

  bool isInt() const { return value().isInt(); }
  bool isFloat() const { return value().isFloat(); }
  bool isBool() const { return value().isBool(); }
  bool isString() const { return value().isString(); }
  bool isDict() const { return value().isDict(); }
  bool isObject() const { return value().isObject(); }
  bool isArray() const { return value().isArray(); }
  bool isList() const { return value().isList(); }
  bool isNull() const { return value().isNull(); }
  int64_t asInt() const { return value().asInt(); }
  float asFloat() const { return value().asFloat(); }
  bool asBool() const { return value().asBool(); }
  std::string toString() const { return value().toString(); }
  const Bytes &getString() const { return value().getString(); }
  const DictEntries &getDict() const { return value().getDict(); }
  const ArrayElements &getArray() const { return value().getArray(); }
  bool hasKey(std::string_view key) const { return value().hasKey(key); }
  const KavParserVal &find(std::string_view key) const { return value().find(key); }
  void erase(std::string_view key)
  {
    if (held)
      held->erase(key);
  }

  // The tree in the SDK log, one line per call, two blanks per depth.
  void dump(int depth) const;

private:
  // The compact containers' access to the handles they hold.
  friend struct KavPlacedMembers;

  KavParserVal &assignInt(int64_t v);
  // Deletes the held value and takes `v` (owned).
  void replace(Value *v);

  Value *held = nullptr;
};
