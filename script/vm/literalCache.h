#pragma once
// The inline cache of the literal member instructions (_OP_GET_LITERAL,
// _OP_SET_LITERAL): the word after the instruction remembers where a string
// key was last found, for a table by its shape hash and node index, for an
// instance by its class's lock identity and the member index. The table
// form is checked against the node's key on every use, so a stale word only
// costs a lookup; the instance form relies on lock identities never being
// reused within a system.
#include <nuvel/class.h>
#include <nuvel/instruction.h>
#include <nuvel/string.h>
#include <nuvel/table.h>
#include <nuvel/vm.h>

#include <cstdint>
#include <cstring>

inline uint64_t sq_cache_word(const SQInstruction *w)
{
  uint64_t c;
  memcpy(&c, w, sizeof c);
  return c;
}
inline void sq_set_cache_word(SQInstruction *w, uint64_t c) { memcpy(w, &c, sizeof c); }

inline constexpr uint64_t SQ_CACHE_NODE_BITS = 31;
inline constexpr unsigned SQ_CACHE_MEMBER_SHIFT = 40;

// The node of a string key (strings are interned: one record per text), as
// FindNode finds it; null when absent.
[[gnu::always_inline]] inline SQTable::Node *sq_table_string_node(const SQTable *t, const SQString *key)
{
  for (SQTable::Node *n = &t->nodes[SQUnsignedInteger32(key->hash) & t->nodeMask]; n; n = n->next)
    if (n->key.tag == OT_STRING && n->key.val.pString == key)
      return n;
  return nullptr;
}

// SQClass::GetMember for a string key: the member index, 0 when none.
// A locked class remembers the members it found.
[[gnu::always_inline]] inline SQInteger sq_class_string_member(const SQClass *cls, const SQString *key)
{
  unsigned slot = unsigned(key->hash) % SQClass::MEMBER_MEMO_SIZE;
  if (cls->lockId != 0 && cls->memoKeys[slot] == key)
    return cls->memoMembers[slot];
  if (!cls->members)
    return 0;
  SQTable::Node *n = sq_table_string_node(cls->members, key);
  SQInteger m = n && n->val.tag == OT_INTEGER ? n->val.val.nInteger : 0;
  if (m != 0 && cls->lockId != 0)
  {
    cls->memoKeys[slot] = key;
    cls->memoMembers[slot] = m;
  }
  return m;
}

// The node of a string key in a table with a known shape, through the cache
// word (refreshed on a walk of the key's bucket); null when the table has no
// shape or does not hold the key.
inline SQTable::Node *sq_cached_table_node(SQTable *t, SQString *key, SQInstruction *w)
{
  SQHash s = t->shapeHash;
  if (s == 0)
    return nullptr;
  uint64_t c = sq_cache_word(w);
  if ((c & ~SQ_CACHE_NODE_BITS) == (s & ~SQ_CACHE_NODE_BITS))
  {
    uint64_t n = c & SQ_CACHE_NODE_BITS;
    if (n <= t->nodeMask)
    {
      SQTable::Node &node = t->nodes[n];
      if (node.key.tag == OT_STRING && node.key.val.pString == key)
        return &node;
    }
  }
  SQTable::Node *n = sq_table_string_node(t, key);
  if (n)
    sq_set_cache_word(w, (s & ~SQ_CACHE_NODE_BITS) | uint64_t(n - t->nodes));
  return n;
}

// Member index of a string key in an instance's class through the cache
// word, 0 when the key is no member (for a store: no field). The word is
// rewritten with the class's lock identity (0 while the class is open, so an
// open class is looked up every time).
inline SQInteger sq_cached_member(SQClass *cls, const SQObject &key, SQInstruction *w, bool forStore)
{
  uint64_t t = cls->lockId & SQ_CLASS_LOCK_ID_MASK;
  uint64_t c = sq_cache_word(w);
  if (t != 0 && (c & SQ_CLASS_LOCK_ID_MASK) == t)
    return SQInteger(c >> SQ_CACHE_MEMBER_SHIFT);
  SQInteger m = 0;
  if (!cls->GetMember(key, m))
    m = 0;
  if (forStore && !(m & SQ_MEMBER_FIELD))
    m = 0;
  sq_set_cache_word(w, (uint64_t(m) << SQ_CACHE_MEMBER_SHIFT) | t);
  return m;
}

// The whole instructions (fast paths, cache upkeep and general paths); the
// interpreter inlines only the table hit. False with the last error set.
bool sq_get_literal(SQVM *v, const SQObject &self, const SQObject &key, SQInstruction *w, SQObjectPtr &dest);
bool sq_set_literal(SQVM *v, const SQObject &self, const SQObject &key, SQInstruction *w, const SQObject &val);
