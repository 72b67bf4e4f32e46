// KavParserVal: the value tree the parsers build (null, numbers, bytes, arrays, dictionaries) and its typed getters.
// A getter of the wrong kind answers a read-only default, never a new node.
#include <kav/kavLog.h>
#include <kav/kavNumbers.h>
#include <kav/kavParserVal.h>
#include <kav/kavValueArena.h>

#include "kavDictOrder.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <thread>
#include <typeinfo>

using Value = KavParserVal::Value;
using Bytes = KavParserVal::Bytes;
using DictEntries = KavParserVal::DictEntries;
using ArrayElements = KavParserVal::ArrayElements;

namespace
{
// Read-only defaults answered for the wrong kind; made on first use.
const Value &null_value()
{
  static const Value instance;
  return instance;
}
const KavParserVal &null_handle()
{
  static const KavParserVal handle;
  return handle;
}
const Bytes &empty_bytes()
{
  static const Bytes bytes;
  return bytes;
}
const DictEntries &empty_dict()
{
  static const DictEntries entries;
  return entries;
}
const ArrayElements &empty_array()
{
  static const ArrayElements elements;
  return elements;
}

std::string_view bytes_as_text(const Bytes &bytes)
{
  return std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

bool key_less(const KavParserVal::DictEntry &entry, std::string_view key) { return std::string_view(entry.first) < key; }
bool entry_less(const KavParserVal::DictEntry &a, const KavParserVal::DictEntry &b) { return a.first < b.first; }
} // namespace

KavParserVal::DictEntries::iterator kav_dict_lower_bound(DictEntries &entries, std::string_view key)
{
  return std::lower_bound(entries.begin(), entries.end(), key, key_less);
}

KavParserVal::DictEntries::const_iterator kav_dict_lower_bound(const DictEntries &entries, std::string_view key)
{
  return std::lower_bound(entries.begin(), entries.end(), key, key_less);
}

size_t kav_dict_sort_members(KavParserVal::DictEntry *first, size_t count)
{
  KavParserVal::DictEntry *last = first + count;
  // Canonical bencoding and most JSON writers already deliver strictly
  // ascending keys; then there is nothing to sort (and no sort buffer).
  if (std::adjacent_find(first, last, [](const auto &a, const auto &b) { return !(a.first < b.first); }) == last)
    return count;
  // Objects of a few members, the common case, are sorted in place by
  // insertion: stable as well, without stable_sort's temporary buffer.
  if (count <= 16)
    for (size_t i = 1; i < count; ++i)
    {
      if (!entry_less(first[i], first[i - 1]))
        continue;
      KavParserVal::DictEntry moving = std::move(first[i]);
      size_t j = i;
      for (; j > 0 && entry_less(moving, first[j - 1]); --j)
        first[j] = std::move(first[j - 1]);
      first[j] = std::move(moving);
    }
  else
    std::stable_sort(first, last, entry_less);
  // Within a run of equal keys the input order is kept; keep the last one.
  size_t out = 0;
  for (size_t i = 0; i < count; ++i)
  {
    if (i + 1 < count && first[i + 1].first == first[i].first)
      continue;
    if (out != i)
      first[out] = std::move(first[i]);
    ++out;
  }
  return out;
}

void kav_dict_sort_members(DictEntries &entries) { entries.resize(kav_dict_sort_members(entries.data(), entries.size())); }

// ---- the null kind's answers -------------------------------------------

const Bytes &Value::getString() const { return empty_bytes(); }
const DictEntries &Value::getDict() const { return empty_dict(); }
const ArrayElements &Value::getArray() const { return empty_array(); }
bool Value::hasKey(std::string_view) const { return false; }
const KavParserVal &Value::find(std::string_view) const { return null_handle(); }
void Value::erase(std::string_view) {}
KavParserVal *Value::get(std::string_view) { return nullptr; }
bool Value::assign(const Value *) { return false; }

// ---- the six kinds -----------------------------------------------------

class KavParserVal::ValueI : public Value
{
public:
  explicit ValueI(int64_t v) : number(v) {}
  bool isInt() const override { return true; }
  bool isNull() const override { return false; }
  int64_t asInt() const override { return number; }
  float asFloat() const override { return float(number); }
  bool asBool() const override { return number != 0; }
  std::string toString() const override
  {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof(buf), number);
    return std::string(buf, res.ptr);
  }
  bool assign(const Value *other) override
  {
    const auto *o = dynamic_cast<const ValueI *>(other);
    if (!o)
      return false;
    number = o->number;
    return true;
  }
  void setInt(int64_t v) override { number = v; }

private:
  int64_t number;
};

class KavParserVal::ValueF : public Value
{
public:
  explicit ValueF(float v) : number(v) {}
  bool isFloat() const override { return true; }
  bool isNull() const override { return false; }
  int64_t asInt() const override { return kav_truncate_to_int64(number); }
  float asFloat() const override { return number; }
  std::string toString() const override
  {
    // The shortest "%g" form: six significant digits, trailing zeros cut.
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof(buf), double(number), std::chars_format::general, 6);
    return std::string(buf, res.ptr);
  }
  bool assign(const Value *other) override
  {
    if (!other || !other->isFloat())
      return false;
    number = other->asFloat();
    return true;
  }
  void setFloat(float v) override { number = v; }

private:
  float number;
};

class KavParserVal::ValueB : public Value
{
public:
  explicit ValueB(bool v) : flag(v) {}
  bool isInt() const override { return true; }
  bool isBool() const override { return true; }
  bool isNull() const override { return false; }
  int64_t asInt() const override { return flag ? 1 : 0; }
  bool asBool() const override { return flag; }
  bool assign(const Value *other) override
  {
    if (!other || !other->isBool())
      return false;
    flag = other->asBool();
    return true;
  }
  void setBool(bool v) override { flag = v; }

private:
  bool flag;
};

// ---- values placed in a reader's arena -----------------------------------

namespace
{
// A number or flag kind placed in an arena chunk: it ends by giving its
// place back to the chunk instead of by delete. It finds the chunk by its
// distance from it, which fits beside a float's or a flag's payload.
template <typename Kind>
class Placed final : public Kind
{
public:
  template <typename Arg>
  Placed(uint16_t b, Arg v) : Kind(v), back(b)
  {
  }

  template <typename Arg>
  static Kind *make(KavValueArena &arena, Arg v)
  {
    uint16_t back = 0;
    void *at = arena.placeNear(sizeof(Placed), back);
    if (!at)
      return new Kind(v);
    return new (at) Placed(back, v);
  }

private:
  void release() override
  {
    KavValueArena::Chunk *c = KavValueArena::chunkBefore(this, back);
    this->~Placed();
    KavValueArena::unref(c);
  }

  uint16_t back;
};

// Places a pack (its count block included) in the arena's current chunk;
// the chunk's room is made sure of up front, since the shared pointer
// keeps a copy of the allocator made before it allocates.
template <typename T>
class ArenaAllocator
{
public:
  using value_type = T;

  ArenaAllocator(KavValueArena &a, size_t payload) : arena(&a), chunk(a.reserve(payload + slack)) {}
  template <typename U>
  ArenaAllocator(const ArenaAllocator<U> &other) : arena(other.arena), chunk(other.chunk)
  {
  }

  T *allocate(size_t n)
  {
    if (void *at = arena->placeIn(chunk, n * sizeof(T)))
      return static_cast<T *>(at);
    // More than was made sure of: a heap block, told apart on release by
    // its address.
    return static_cast<T *>(::operator new(n * sizeof(T)));
  }
  void deallocate(T *p, size_t)
  {
    if (KavValueArena::holds(chunk, p))
      KavValueArena::unref(chunk);
    else
      ::operator delete(static_cast<void *>(p));
  }

  template <typename U>
  bool operator==(const ArenaAllocator<U> &other) const
  {
    return chunk == other.chunk;
  }

private:
  template <typename U>
  friend class ArenaAllocator;
  // What a shared pointer's count block adds to its object, with room.
  static constexpr size_t slack = 128;

  KavValueArena *arena;
  KavValueArena::Chunk *chunk;
};
} // namespace

// ---- the container kinds -------------------------------------------------

namespace
{
template <typename Kind>
class Packed;

// What a container kind has in common: the shared content.
//
// Content is never null, except in a reader's compact form (a placed
// string's bytes, a placed dictionary's or array's members right behind
// the value): the container is then made from that form the first time
// something needs it (shared()), and the form stays until the value ends.
template <typename Container>
class SharedKind : public Value
{
public:
  using Pointer = std::shared_ptr<Container>;
  // Tag of a value whose content is set after it is made.
  struct Unbound
  {
  };

  explicit SharedKind(Pointer c) : content(c ? std::move(c) : std::make_shared<Container>()) {}
  explicit SharedKind(Unbound) {}

  // Fresh content (what the readers and setData make) lives in one
  // allocation with its value, a pack; it goes into `arena` when one is
  // given, else on the heap.
  template <typename Kind>
  static Kind *makePacked(Container &&fresh, KavValueArena *arena = nullptr)
  {
    struct Pack
    {
      explicit Pack(Container &&c) : content(std::move(c)) {}
      Container content;
      Packed<Kind> node;
    };
    auto pack = arena ? std::allocate_shared<Pack>(ArenaAllocator<Pack>(*arena, sizeof(Pack)), std::move(fresh))
                      : std::make_shared<Pack>(std::move(fresh));
    Kind *node = &pack->node;
    Container *mine = &pack->content;
    static_cast<SharedKind *>(node)->content = Pointer(std::move(pack), mine);
    return node;
  }

protected:
  // The compact form of `placedCount` members (bytes of a string), placed
  // `placedBack` bytes after the start of its arena chunk.
  SharedKind(uint32_t placedCount, uint16_t placedBack) : count(placedCount), back(placedBack), state(placedOnly) {}

  bool compact() const { return state.load(std::memory_order_acquire) != ready; }
  // Reads of one tree on several threads at once stay safe: one of them
  // makes the container, the others wait for it.
  const Pointer &shared() const
  {
    if (compact())
      makeShared();
    return content;
  }
  // The container of what the compact form holds.
  virtual Pointer makeContent() { return std::make_shared<Container>(); }
  // What moving on to other content does with the old: a packed value
  // keeps its own pack.
  virtual void leave(Pointer &) {}

  // Shares `next` (an empty container of its own when null).
  void rebind(const Pointer &next)
  {
    shared();
    if (next && next == content)
      return;
    Pointer fresh = next ? next : std::make_shared<Container>();
    leave(content);
    content = std::move(fresh);
  }
  KavValueArena::Chunk *chunk() const { return KavValueArena::chunkBefore(this, back); }

  Pointer content;
  uint32_t count = 0;
  uint16_t back = 0;

private:
  enum : uint8_t
  {
    ready,
    placedOnly,
    making
  };

  void makeShared() const
  {
    uint8_t expected = placedOnly;
    if (state.compare_exchange_strong(expected, making, std::memory_order_acq_rel))
    {
      // The value is never const itself, only this view of it.
      auto *self = const_cast<SharedKind *>(this);
      self->content = self->makeContent();
      state.store(ready, std::memory_order_release);
      return;
    }
    while (state.load(std::memory_order_acquire) != ready)
      std::this_thread::yield();
  }

  mutable std::atomic<uint8_t> state{ready};
};

// A kind living in a pack with its content: it ends through release()
// rather than delete, and the pack goes with the last reference to it. A
// packed value that moves on to other content keeps its own pack alive in
// `home`.
template <typename Kind>
class Packed final : public Kind
{
public:
  Packed() : Kind(typename Kind::Unbound{}) {}

private:
  void leave(typename Kind::Pointer &old) override
  {
    if (!home)
      home = std::move(old);
  }
  void release() override
  {
    KavValueArena::ReleaseScope scope;
    // The reference that may free the pack is given up last, and nothing
    // here is touched after it.
    std::shared_ptr<void> keep =
        home ? std::shared_ptr<void>(std::move(home)) : std::shared_ptr<void>(std::move(this->content));
    this->content.reset();
  }

  std::shared_ptr<void> home;
};
} // namespace

class KavParserVal::ValueS : public SharedKind<Bytes>
{
public:
  using SharedKind::SharedKind;
  bool isString() const override { return true; }
  bool isNull() const override { return false; }
  int64_t asInt() const override { return kav_text_to_int64(text()); }
  float asFloat() const override { return kav_narrow_to_float(kav_text_to_double(text())); }
  std::string toString() const override { return std::string(text()); }
  const Bytes &getString() const override { return *shared(); }
  bool assign(const Value *other) override
  {
    const auto *o = dynamic_cast<const ValueS *>(other);
    if (!o)
      return false;
    rebind(o->shared());
    return true;
  }
  void setString(std::string_view text) override { setData(text.data(), text.size()); }
  void setBytes(const Bytes &b) override { setData(b.data(), b.size()); }
  void setData(const void *data, size_t length) override
  {
    // Built aside first: the source may lie inside these very bytes.
    const auto *p = static_cast<const uint8_t *>(data);
    Bytes fresh(p, p + length);
    // A placed string leaves its placed bytes for good (else they would
    // still be read as its text).
    shared();
    *content = std::move(fresh);
  }
  void setSharedBytes(const std::shared_ptr<Bytes> &b) override { rebind(b); }

protected:
  // A string a reader placed with its bytes (PlacedString): until something
  // needs the byte container (getString, sharing, a change), the bytes are
  // read where they were placed.
  virtual const char *placedBytes() const { return nullptr; }

private:
  std::string_view text() const { return compact() ? std::string_view(placedBytes(), count) : bytes_as_text(*content); }
};

namespace
{
// A reader's string: the value in an arena chunk with its bytes right
// behind it, one placement and no heap block.
class PlacedString final : public KavParserVal::ValueS
{
public:
  // Longer strings take a pack of their own, so one long string does not
  // cut a chunk short.
  static constexpr size_t longest = 1024;

  static PlacedString *make(KavValueArena &arena, std::string_view bytes)
  {
    if (bytes.size() > longest)
      return nullptr;
    uint16_t back = 0;
    void *at = arena.placeNear(sizeof(PlacedString) + bytes.size(), back);
    if (!at)
      return nullptr;
    auto *made = new (at) PlacedString(uint32_t(bytes.size()), back);
    if (!bytes.empty())
      memcpy(static_cast<char *>(at) + sizeof(PlacedString), bytes.data(), bytes.size());
    return made;
  }

private:
  PlacedString(uint32_t length, uint16_t b) : ValueS(length, b) {}
  const char *placedBytes() const override { return reinterpret_cast<const char *>(this) + sizeof(PlacedString); }
  Pointer makeContent() override
  {
    const auto *p = reinterpret_cast<const uint8_t *>(placedBytes());
    return std::make_shared<Bytes>(p, p + count);
  }
  void release() override
  {
    KavValueArena::Chunk *c = chunk();
    this->~PlacedString();
    KavValueArena::unref(c);
  }
};
} // namespace

class KavParserVal::ValueD : public SharedKind<DictEntries>
{
public:
  using SharedKind::SharedKind;
  static ValueD *copyOf(const DictEntries &from)
  {
    auto copy = std::make_shared<DictEntries>(from);
    if (!std::is_sorted(copy->begin(), copy->end(), entry_less))
      kav_dict_sort_members(*copy);
    return new ValueD(std::move(copy));
  }
  bool isDict() const override { return true; }
  bool isObject() const override { return true; }
  bool isNull() const override { return false; }
  const DictEntries &getDict() const override { return *shared(); }
  bool hasKey(std::string_view key) const override
  {
    const DictEntries &entries = *shared();
    const auto it = kav_dict_lower_bound(entries, key);
    return it != entries.end() && it->first == key;
  }
  const KavParserVal &find(std::string_view key) const override
  {
    const DictEntries &entries = *shared();
    const auto it = kav_dict_lower_bound(entries, key);
    return it != entries.end() && it->first == key ? it->second : null_handle();
  }
  void erase(std::string_view key) override
  {
    shared();
    const auto it = kav_dict_lower_bound(*content, key);
    if (it != content->end() && it->first == key)
      content->erase(it);
  }
  KavParserVal *get(std::string_view key) override
  {
    shared();
    auto it = kav_dict_lower_bound(*content, key);
    if (it == content->end() || it->first != key)
      it = content->emplace(it, std::string(key), KavParserVal());
    return &it->second;
  }
  bool assign(const Value *other) override
  {
    const auto *o = dynamic_cast<const ValueD *>(other);
    if (!o)
      return false;
    rebind(o->shared());
    return true;
  }
  void setDict(const DictEntries &from) override
  {
    std::unique_ptr<ValueD> fresh(copyOf(from));
    rebind(fresh->content);
  }
  void setSharedDict(const std::shared_ptr<DictEntries> &e) override { rebind(e); }
};

class KavParserVal::ValueA : public SharedKind<ArrayElements>
{
public:
  using SharedKind::SharedKind;
  bool isArray() const override { return true; }
  bool isList() const override { return true; }
  bool isNull() const override { return false; }
  const ArrayElements &getArray() const override { return *shared(); }
  bool assign(const Value *other) override
  {
    const auto *o = dynamic_cast<const ValueA *>(other);
    if (!o)
      return false;
    rebind(o->shared());
    return true;
  }
  void setArray(const ArrayElements &from) override { rebind(std::make_shared<ArrayElements>(from)); }
  void setSharedArray(const std::shared_ptr<ArrayElements> &e) override { rebind(e); }
};

// The compact containers' way to the handles they hold.
struct KavPlacedMembers
{
  static Value *&held(KavParserVal &handle) { return handle.held; }
};

namespace
{
// Stands, in a compact dictionary whose container was made, for the member
// that moved there, so a reference find() gave before still reads it.
class Forward final : public Value
{
public:
  const Value &to() const { return target->value(); }

  bool isInt() const override { return to().isInt(); }
  bool isFloat() const override { return to().isFloat(); }
  bool isBool() const override { return to().isBool(); }
  bool isString() const override { return to().isString(); }
  bool isDict() const override { return to().isDict(); }
  bool isObject() const override { return to().isObject(); }
  bool isArray() const override { return to().isArray(); }
  bool isList() const override { return to().isList(); }
  bool isNull() const override { return to().isNull(); }
  int64_t asInt() const override { return to().asInt(); }
  float asFloat() const override { return to().asFloat(); }
  bool asBool() const override { return to().asBool(); }
  std::string toString() const override { return to().toString(); }
  const Bytes &getString() const override { return to().getString(); }
  const DictEntries &getDict() const override { return to().getDict(); }
  const ArrayElements &getArray() const override { return to().getArray(); }
  bool hasKey(std::string_view key) const override { return to().hasKey(key); }
  const KavParserVal &find(std::string_view key) const override { return to().find(key); }

  const KavParserVal *target = nullptr;

private:
  // Held only by the compact form's handles, which never give it up.
  void release() override {}
};

// What a handle stands for once forwarding is seen through.
const Value *resolved(const Value *v)
{
  while (v && typeid(*v) == typeid(Forward))
    v = &static_cast<const Forward *>(v)->to();
  return v;
}

// A reader's dictionary: the value, then its members (handle and where the
// key is), then the keys' bytes, all in one placement.
class PlacedDict final : public KavParserVal::ValueD
{
public:
  static PlacedDict *make(KavValueArena &arena, KavParserVal::DictEntry *first, size_t n)
  {
    size_t keyBytes = 0;
    for (size_t i = 0; i < n; ++i)
      keyBytes += first[i].first.size();
    const size_t size = sizeof(PlacedDict) + n * sizeof(Member) + keyBytes;
    // A dictionary of more than a chunk holds takes a standard container.
    if (size > (size_t(64) << 10))
      return nullptr;
    uint16_t back = 0;
    void *at = arena.placeNear(size, back);
    if (!at)
      return nullptr;
    auto *made = new (at) PlacedDict(uint32_t(n), back);
    Member *members = made->members();
    auto keyAt = uint32_t(sizeof(PlacedDict) + n * sizeof(Member));
    for (size_t i = 0; i < n; ++i)
    {
      const std::string &key = first[i].first;
      new (&members[i]) Member{std::move(first[i].second), keyAt, uint32_t(key.size())};
      memcpy(static_cast<char *>(at) + keyAt, key.data(), key.size());
      keyAt += uint32_t(key.size());
    }
    return made;
  }

  bool hasKey(std::string_view key) const override { return compact() ? lookup(key) != nullptr : ValueD::hasKey(key); }
  const KavParserVal &find(std::string_view key) const override
  {
    if (!compact())
      return ValueD::find(key);
    const Member *m = lookup(key);
    return m ? m->handle : null_handle();
  }

private:
  struct Member
  {
    KavParserVal handle;
    uint32_t keyAt;
    uint32_t keyLength;
  };

  PlacedDict(uint32_t n, uint16_t b) : ValueD(n, b) {}

  Member *members() const
  {
    return reinterpret_cast<Member *>(const_cast<char *>(reinterpret_cast<const char *>(this)) + sizeof(PlacedDict));
  }
  std::string_view keyOf(const Member &m) const
  {
    return std::string_view(reinterpret_cast<const char *>(this) + m.keyAt, m.keyLength);
  }
  const Member *lookup(std::string_view key) const
  {
    const Member *first = members();
    const Member *last = first + count;
    const Member *it =
        std::lower_bound(first, last, key, [this](const Member &m, std::string_view k) { return keyOf(m) < k; });
    return it != last && keyOf(*it) == key ? it : nullptr;
  }

  Pointer makeContent() override
  {
    DictEntries made;
    made.reserve(count);
    Member *m = members();
    for (uint32_t i = 0; i < count; ++i)
      made.emplace_back(std::string(keyOf(m[i])), std::move(m[i].handle));
    auto container = std::make_shared<DictEntries>(std::move(made));
    if (count)
    {
      auto *forwards = new Forward[count];
      for (uint32_t i = 0; i < count; ++i)
      {
        forwards[i].target = &(*container)[i].second;
        KavPlacedMembers::held(m[i].handle) = &forwards[i];
      }
    }
    return container;
  }

  void release() override
  {
    KavValueArena::ReleaseScope scope;
    KavValueArena::Chunk *c = chunk();
    Member *m = members();
    if (!compact() && count)
    {
      delete[] static_cast<Forward *>(KavPlacedMembers::held(m[0].handle));
      for (uint32_t i = 0; i < count; ++i)
        KavPlacedMembers::held(m[i].handle) = nullptr;
    }
    for (uint32_t i = 0; i < count; ++i)
      m[i].~Member();
    this->~PlacedDict();
    KavValueArena::unref(c);
  }
};

// A reader's array: the value with its elements' handles right behind it.
class PlacedArray final : public KavParserVal::ValueA
{
public:
  static PlacedArray *make(KavValueArena &arena, KavParserVal *first, size_t n)
  {
    const size_t size = sizeof(PlacedArray) + n * sizeof(KavParserVal);
    if (size > (size_t(64) << 10))
      return nullptr;
    uint16_t back = 0;
    void *at = arena.placeNear(size, back);
    if (!at)
      return nullptr;
    auto *made = new (at) PlacedArray(uint32_t(n), back);
    KavParserVal *elements = made->elements();
    for (size_t i = 0; i < n; ++i)
      new (&elements[i]) KavParserVal(std::move(first[i]));
    return made;
  }

private:
  PlacedArray(uint32_t n, uint16_t b) : ValueA(n, b) {}

  KavParserVal *elements() { return reinterpret_cast<KavParserVal *>(reinterpret_cast<char *>(this) + sizeof(PlacedArray)); }

  Pointer makeContent() override
  {
    KavParserVal *e = elements();
    return std::make_shared<ArrayElements>(std::make_move_iterator(e), std::make_move_iterator(e + count));
  }

  void release() override
  {
    KavValueArena::ReleaseScope scope;
    KavValueArena::Chunk *c = chunk();
    KavParserVal *e = elements();
    for (uint32_t i = 0; i < count; ++i)
      e[i].~KavParserVal();
    this->~PlacedArray();
    KavValueArena::unref(c);
  }
};
} // namespace

// ---- the handle ----------------------------------------------------------

namespace
{
// A new value of the source's kind; containers are shared. The kinds are
// tested bool first, since a bool also answers isInt.
Value *share_of(const Value &v)
{
  if (v.isBool())
    return new KavParserVal::ValueB(v.asBool());
  if (v.isInt())
    return new KavParserVal::ValueI(v.asInt());
  if (v.isFloat())
    return new KavParserVal::ValueF(v.asFloat());
  Value *made = nullptr;
  if (v.isString())
    made = new KavParserVal::ValueS(SharedKind<Bytes>::Unbound{});
  else if (v.isDict())
    made = new KavParserVal::ValueD(SharedKind<DictEntries>::Unbound{});
  else if (v.isArray())
    made = new KavParserVal::ValueA(SharedKind<ArrayElements>::Unbound{});
  if (made)
    made->assign(&v);
  return made;
}
} // namespace

KavParserVal::KavParserVal(const KavParserVal &other)
{
  if (const Value *source = resolved(other.held); source && !source->isNull())
    held = share_of(*source);
}

void KavParserVal::reset()
{
  if (held)
    std::exchange(held, nullptr)->release();
}

void KavParserVal::replace(Value *v)
{
  // The new value is complete before the old one goes: the source of an
  // assignment may live inside the tree being replaced.
  Value *old = held;
  held = v;
  if (old)
    old->release();
}

const Value &KavParserVal::value() const { return held ? *held : null_value(); }

KavParserVal &KavParserVal::operator=(const KavParserVal &other)
{
  if (this == &other)
    return *this;
  const Value *source = resolved(other.held);
  if (!source || source->isNull())
    reset();
  else if (!held || !held->assign(source))
    replace(share_of(*source));
  return *this;
}

KavParserVal &KavParserVal::operator=(KavParserVal &&other) noexcept
{
  if (this != &other)
    replace(std::exchange(other.held, nullptr));
  return *this;
}

KavParserVal &KavParserVal::assignInt(int64_t v)
{
  if (auto *i = dynamic_cast<ValueI *>(held))
    i->setInt(v);
  else
    replace(new ValueI(v));
  return *this;
}

KavParserVal &KavParserVal::operator=(float v)
{
  if (auto *f = dynamic_cast<ValueF *>(held))
    f->setFloat(v);
  else
    replace(new ValueF(v));
  return *this;
}

KavParserVal &KavParserVal::operator=(bool v)
{
  if (auto *b = dynamic_cast<ValueB *>(held))
    b->setBool(v);
  else
    replace(new ValueB(v));
  return *this;
}

KavParserVal &KavParserVal::setData(const void *data, size_t length)
{
  if (auto *s = dynamic_cast<ValueS *>(held))
    s->setData(data, length);
  else
  {
    const auto *p = static_cast<const uint8_t *>(data);
    replace(ValueS::makePacked<ValueS>(Bytes(p, p + length)));
  }
  return *this;
}

KavParserVal &KavParserVal::operator=(std::string_view bytes) { return setData(bytes.data(), bytes.size()); }

KavParserVal &KavParserVal::operator=(const Bytes &bytes) { return setData(bytes.data(), bytes.size()); }

KavParserVal &KavParserVal::operator=(const std::shared_ptr<Bytes> &bytes)
{
  if (auto *s = dynamic_cast<ValueS *>(held))
    s->setSharedBytes(bytes);
  else
    replace(new ValueS(bytes));
  return *this;
}

KavParserVal &KavParserVal::operator=(const DictEntries &entries)
{
  if (auto *d = dynamic_cast<ValueD *>(held))
    d->setDict(entries);
  else
    replace(ValueD::copyOf(entries));
  return *this;
}

KavParserVal &KavParserVal::operator=(const std::shared_ptr<DictEntries> &entries)
{
  if (auto *d = dynamic_cast<ValueD *>(held))
    d->setSharedDict(entries);
  else
    replace(new ValueD(entries));
  return *this;
}

KavParserVal &KavParserVal::operator=(const ArrayElements &elements)
{
  if (auto *a = dynamic_cast<ValueA *>(held))
    a->setArray(elements);
  else
    replace(new ValueA(std::make_shared<ArrayElements>(elements)));
  return *this;
}

KavParserVal &KavParserVal::operator=(const std::shared_ptr<ArrayElements> &elements)
{
  if (auto *a = dynamic_cast<ValueA *>(held))
    a->setSharedArray(elements);
  else
    replace(new ValueA(elements));
  return *this;
}

KavParserVal &KavParserVal::adopt(Bytes &&bytes)
{
  replace(ValueS::makePacked<ValueS>(std::move(bytes)));
  return *this;
}

KavParserVal &KavParserVal::adopt(DictEntries &&entries)
{
  replace(ValueD::makePacked<ValueD>(std::move(entries)));
  return *this;
}

KavParserVal &KavParserVal::adopt(ArrayElements &&elements)
{
  replace(ValueA::makePacked<ValueA>(std::move(elements)));
  return *this;
}

KavParserVal &KavParserVal::placeInt(KavValueArena &arena, int64_t v)
{
  if (held)
    return assignInt(v);
  held = Placed<ValueI>::make(arena, v);
  return *this;
}

KavParserVal &KavParserVal::placeFloat(KavValueArena &arena, float v)
{
  if (held)
    return *this = v;
  held = Placed<ValueF>::make(arena, v);
  return *this;
}

KavParserVal &KavParserVal::placeBool(KavValueArena &arena, bool v)
{
  if (held)
    return *this = v;
  held = Placed<ValueB>::make(arena, v);
  return *this;
}

KavParserVal &KavParserVal::adopt(KavValueArena &arena, Bytes &&bytes)
{
  replace(ValueS::makePacked<ValueS>(std::move(bytes), &arena));
  return *this;
}

KavParserVal &KavParserVal::placeString(KavValueArena &arena, std::string_view bytes)
{
  if (Value *placed = PlacedString::make(arena, bytes))
    replace(placed);
  else
    adopt(arena, Bytes(bytes.begin(), bytes.end()));
  return *this;
}

KavParserVal &KavParserVal::adopt(KavValueArena &arena, DictEntries &&entries)
{
  replace(ValueD::makePacked<ValueD>(std::move(entries), &arena));
  return *this;
}

KavParserVal &KavParserVal::adopt(KavValueArena &arena, ArrayElements &&elements)
{
  replace(ValueA::makePacked<ValueA>(std::move(elements), &arena));
  return *this;
}

KavParserVal &KavParserVal::placeDict(KavValueArena &arena, DictEntry *first, size_t count)
{
  if (Value *placed = PlacedDict::make(arena, first, count))
    replace(placed);
  else
    adopt(arena, DictEntries(std::make_move_iterator(first), std::make_move_iterator(first + count)));
  return *this;
}

KavParserVal &KavParserVal::placeArray(KavValueArena &arena, KavParserVal *first, size_t count)
{
  if (Value *placed = PlacedArray::make(arena, first, count))
    replace(placed);
  else
    adopt(arena, ArrayElements(std::make_move_iterator(first), std::make_move_iterator(first + count)));
  return *this;
}

KavParserVal &KavParserVal::operator[](std::string_view key)
{
  if (!held || !held->isDict())
    replace(ValueD::makePacked<ValueD>(DictEntries()));
  return *held->get(key);
}

void KavParserVal::dump(int depth) const
{
  const std::string indent(size_t(std::max(depth, 0)) * 2, ' ');
  const Value &v = value();
  if (v.isBool())
    kav_log_printf("%s [b] %i", indent.c_str(), v.asBool() ? 1 : 0);
  else if (v.isInt())
    kav_log_printf("%s [i] %lld", indent.c_str(), static_cast<long long>(v.asInt()));
  else if (v.isFloat())
    kav_log_printf("%s [f] %g", indent.c_str(), double(v.asFloat()));
  else if (v.isString())
    kav_log_printf("%s [s] %s", indent.c_str(), v.toString().c_str());
  else if (v.isDict() || v.isArray())
  {
    const bool dict = v.isDict();
    kav_log_printf("%s%s", indent.c_str(), dict ? "{" : "[");
    if (depth < int(maxDepth))
    {
      if (dict)
        for (const auto &[key, member] : v.getDict())
        {
          kav_log_printf("%s  %s:", indent.c_str(), key.c_str());
          member.dump(depth + 1);
        }
      else
        for (const auto &element : v.getArray())
          element.dump(depth + 1);
    }
    kav_log_printf("%s%s", indent.c_str(), dict ? "}" : "]");
  }
}
