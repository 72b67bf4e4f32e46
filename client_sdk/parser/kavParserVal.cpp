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

std::string_view as_text(const Bytes &bytes)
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

void kav_dict_sort_members(DictEntries &entries)
{
  // Canonical bencoding and most JSON writers already deliver strictly
  // ascending keys; then there is nothing to sort (and no sort buffer).
  if (std::adjacent_find(entries.begin(), entries.end(),
                         [](const auto &a, const auto &b) { return !(a.first < b.first); }) == entries.end())
    return;
  // Objects of a few members, the common case, are sorted in place by
  // insertion: stable as well, without stable_sort's temporary buffer.
  if (entries.size() <= 16)
    for (size_t i = 1; i < entries.size(); ++i)
    {
      if (!entry_less(entries[i], entries[i - 1]))
        continue;
      KavParserVal::DictEntry moving = std::move(entries[i]);
      size_t j = i;
      for (; j > 0 && entry_less(moving, entries[j - 1]); --j)
        entries[j] = std::move(entries[j - 1]);
      entries[j] = std::move(moving);
    }
  else
    std::stable_sort(entries.begin(), entries.end(), entry_less);
  // Within a run of equal keys the input order is kept; keep the last one.
  size_t out = 0;
  for (size_t i = 0; i < entries.size(); ++i)
  {
    if (i + 1 < entries.size() && entries[i + 1].first == entries[i].first)
      continue;
    if (out != i)
      entries[out] = std::move(entries[i]);
    ++out;
  }
  entries.resize(out);
}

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
// place back to the chunk instead of by delete.
template <typename Kind>
class Placed final : public Kind
{
public:
  template <typename Arg>
  Placed(KavValueArena::Chunk *c, Arg v) : Kind(v), chunk(c)
  {
  }

  template <typename Arg>
  static Kind *make(KavValueArena &arena, Arg v)
  {
    KavValueArena::Chunk *chunk = nullptr;
    void *at = arena.place(sizeof(Placed), chunk);
    if (!at)
      return new Kind(v);
    return new (at) Placed(chunk, v);
  }

private:
  void release() override
  {
    KavValueArena::Chunk *c = chunk;
    this->~Placed();
    KavValueArena::unref(c);
  }

  KavValueArena::Chunk *chunk;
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
// What a container kind has in common: the shared content, never null.
//
// Fresh content (what the readers and setData make) lives in one
// allocation with its value, a pack: the value then ends through release()
// rather than delete, and the pack goes with the last reference to it. A
// packed value that moves on to other content keeps its own pack alive in
// `home`.
template <typename Container>
class SharedKind : public Value
{
public:
  using Pointer = std::shared_ptr<Container>;
  // Tag of a value whose content makePacked sets.
  struct Unbound
  {
  };

  explicit SharedKind(Pointer c) : content(c ? std::move(c) : std::make_shared<Container>()) {}
  explicit SharedKind(Unbound) {}

  // The pack goes into `arena` when one is given, else on the heap.
  template <typename Kind>
  static Kind *makePacked(Container &&fresh, KavValueArena *arena = nullptr)
  {
    struct Pack
    {
      explicit Pack(Container &&c) : content(std::move(c)), node(Unbound{}) {}
      Container content;
      Kind node;
    };
    auto pack = arena ? std::allocate_shared<Pack>(ArenaAllocator<Pack>(*arena, sizeof(Pack)), std::move(fresh))
                      : std::make_shared<Pack>(std::move(fresh));
    Kind *node = &pack->node;
    Container *mine = &pack->content;
    node->content = Pointer(std::move(pack), mine);
    node->packed = true;
    return node;
  }

protected:
  // Shares `next` (an empty container of its own when null).
  void rebind(const Pointer &next)
  {
    if (next && next == content)
      return;
    Pointer fresh = next ? next : std::make_shared<Container>();
    if (packed && !home)
      home = std::move(content);
    content = std::move(fresh);
  }

  Pointer content;

private:
  void release() override
  {
    if (!packed)
    {
      delete this;
      return;
    }
    // This value lives in the pack: the reference that may free the pack
    // is given up last, and nothing here is touched after it.
    std::shared_ptr<void> keep = home ? std::shared_ptr<void>(std::move(home)) : std::shared_ptr<void>(std::move(content));
    content.reset();
  }

  std::shared_ptr<void> home;
  bool packed = false;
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
    // A placed string leaves its placed bytes for good (else they would
    // still be read as its text).
    shared();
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
    shared();
    *content = std::move(fresh);
  }
  void setSharedBytes(const std::shared_ptr<Bytes> &b) override
  {
    shared();
    rebind(b);
  }

protected:
  // A string a reader placed with its bytes (PlacedString): until something
  // needs the byte container (getString, sharing, a change), the bytes are
  // read where they were placed.
  explicit ValueS(uint32_t placedLength) : SharedKind(Unbound{}), length(placedLength), state(placedOnly) {}
  virtual const char *placedBytes() const { return nullptr; }

private:
  enum : uint8_t
  {
    ready,
    placedOnly,
    making
  };

  std::string_view text() const
  {
    return state.load(std::memory_order_acquire) == ready ? as_text(*content)
                                                          : std::string_view(placedBytes(), length);
  }
  // The shared container, made from the placed bytes on first need. Reads
  // of one tree on several threads at once stay safe: one of them makes it,
  // the others wait for it.
  const Pointer &shared() const
  {
    if (state.load(std::memory_order_acquire) != ready)
      makeShared();
    return content;
  }
  void makeShared() const
  {
    uint8_t expected = placedOnly;
    if (state.compare_exchange_strong(expected, making, std::memory_order_acq_rel))
    {
      const auto *p = reinterpret_cast<const uint8_t *>(placedBytes());
      // The value is never const itself, only this view of it.
      const_cast<ValueS *>(this)->content = std::make_shared<Bytes>(p, p + length);
      state.store(ready, std::memory_order_release);
      return;
    }
    while (state.load(std::memory_order_acquire) != ready)
      std::this_thread::yield();
  }

  uint32_t length = 0;
  mutable std::atomic<uint8_t> state{ready};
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
    KavValueArena::Chunk *chunk = nullptr;
    void *at = arena.place(sizeof(PlacedString) + bytes.size(), chunk);
    if (!at)
      return nullptr;
    auto *made = new (at) PlacedString(chunk, uint32_t(bytes.size()));
    if (!bytes.empty())
      memcpy(static_cast<char *>(at) + sizeof(PlacedString), bytes.data(), bytes.size());
    return made;
  }

private:
  PlacedString(KavValueArena::Chunk *c, uint32_t length) : ValueS(length), chunk(c) {}
  const char *placedBytes() const override { return reinterpret_cast<const char *>(this) + sizeof(PlacedString); }
  void release() override
  {
    KavValueArena::Chunk *c = chunk;
    this->~PlacedString();
    KavValueArena::unref(c);
  }

  KavValueArena::Chunk *chunk;
};
} // namespace

class KavParserVal::ValueD final : public SharedKind<DictEntries>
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
  const DictEntries &getDict() const override { return *content; }
  bool hasKey(std::string_view key) const override
  {
    const auto it = kav_dict_lower_bound(*content, key);
    return it != content->end() && it->first == key;
  }
  const KavParserVal &find(std::string_view key) const override
  {
    const auto it = kav_dict_lower_bound(*content, key);
    return it != content->end() && it->first == key ? it->second : null_handle();
  }
  void erase(std::string_view key) override
  {
    const auto it = kav_dict_lower_bound(*content, key);
    if (it != content->end() && it->first == key)
      content->erase(it);
  }
  KavParserVal *get(std::string_view key) override
  {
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
    rebind(o->content);
    return true;
  }
  void setDict(const DictEntries &from) override
  {
    std::unique_ptr<ValueD> fresh(copyOf(from));
    rebind(fresh->content);
  }
  void setSharedDict(const std::shared_ptr<DictEntries> &e) override { rebind(e); }
};

class KavParserVal::ValueA final : public SharedKind<ArrayElements>
{
public:
  using SharedKind::SharedKind;
  bool isArray() const override { return true; }
  bool isList() const override { return true; }
  bool isNull() const override { return false; }
  const ArrayElements &getArray() const override { return *content; }
  bool assign(const Value *other) override
  {
    const auto *o = dynamic_cast<const ValueA *>(other);
    if (!o)
      return false;
    rebind(o->content);
    return true;
  }
  void setArray(const ArrayElements &from) override { rebind(std::make_shared<ArrayElements>(from)); }
  void setSharedArray(const std::shared_ptr<ArrayElements> &e) override { rebind(e); }
};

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

KavParserVal::KavParserVal(const KavParserVal &other) : held(other.held ? share_of(*other.held) : nullptr) {}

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
  if (!other.held)
    reset();
  else if (!held || !held->assign(other.held))
    replace(share_of(*other.held));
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
