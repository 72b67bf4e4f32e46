// The memory walk behind get_nuvel_object_size and its report and limit
// forms, and the memory-tracing entries of a build without variable tracing.
#include <nuvel/array.h>
#include <nuvel/baseLib.h>
#include <nuvel/class.h>
#include <nuvel/closure.h>
#include <nuvel/sqstdErrors.h>
#include <nuvel/sqstdMemTrace.h>
#include <nuvel/string.h>
#include <nuvel/table.h>
#include <nuvel/userData.h>

#include <debug/tarsLog.h>
#include <util/tarsCLocale.h>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

namespace
{
// The walk's own type kinds, in the order of their mask bits (kind k has bit
// 1 << k). They are not the VM's type tags.
enum SizeKind
{
  // Estimates how many bytes a script value and what it reaches take up, and reports the result as
  // a table, a text or a comparison with a limit. A walk starts at the script's argument and works
  // through an explicit list of tasks instead of recursing. Each task measures one value, adds to
  // the statistics and queues the members of a container, with an end marker beneath them. Visited
  // addresses keep shared strings, arrays, tables and functions from being charged again, and the
  // set of open containers detects cycles. The sizes are fixed estimates plus counts taken from
  // the objects, not allocator figures.
  K_NULL,
  K_INTEGER,
  K_FLOAT,
  K_BOOL,
  K_STRING,
  K_TABLE,
  K_ARRAY,
  K_USERDATA,
  K_CLOSURE,
  K_FUNCPROTO,
  K_OUTER,
  K_NATIVECLOSURE,
  K_GENERATOR,
  K_USERPOINTER,
  K_THREAD,
  K_CLASS,
  K_INSTANCE,
  K_WEAKREF,
  K_UNKNOWN,
  // Sizes the name list, so a new kind goes before it with its name at the same place in
  // kKindNames. The masks are 32 bits wide, which caps the number of kinds.
  K_COUNT
};

const char *const kKindNames[K_COUNT] = {"null",    "integer",  "float",         "bool",      "string",
                                         "table",   "array",    "userdata",      "closure",   "funcproto",
                                         "outer",   "nativeclosure", "generator", "userpointer", "thread",
                                         "class",   "instance", "weakref",       "unknown"};

// K_STRING is 4, so its bit is 16.
constexpr uint32_t kind_bit(SizeKind k) { return uint32_t(1) << k; }

// Estimated bytes of the objects the walk meets.
constexpr uint64_t kTopLevelValue = 16; // the value the script passed in
constexpr uint64_t kStringBase = 65;
constexpr uint64_t kArrayBase = 72, kArraySlot = 16;
constexpr uint64_t kTableBase = 96, kTableNode = 40;
constexpr uint64_t kClassBase = 464;
constexpr uint64_t kInstanceBase = 96, kInstanceSlot = 16, kInstanceNoSlots = 112;
constexpr uint64_t kClosureBase = 312, kFuncProtoBase = 224, kNativeClosureBase = 136;
constexpr uint64_t kGeneratorSize = 200, kThreadSize = 400, kOuterSize = 88, kUserDataBase = 80;
constexpr uint64_t kUnknownSize = 16;

// The inline arrays of a prototype as the VM lays them out.
uint64_t proto_footprint(const SQFunctionProto *f)
{
  // Two literals, one parameter and ten instructions give 32 + 20 + 80 = 132 bytes, plus the line
  // block.
  return 16 * uint64_t(f->nLiterals + f->nFunctions + f->nStaticMemos) + 20 * uint64_t(f->nParameters) +
         40 * uint64_t(f->nOuterValues) + 32 * uint64_t(f->nLocalVarInfos) + 8 * uint64_t(f->nInstructions) +
         4 * uint64_t(f->nDefaultParams) + sq_line_block_size(f->nLineInfos, f->CompactLines());
}

using Histogram = std::map<uint64_t, uint64_t>;

// All the state of one walk. Each entry function makes a new one, as visited addresses and totals
// must not carry over to another value.
struct ObjectSizeStats
{
  // Maps a size to how many objects had it; the other histograms likewise map a count or length to
  // its number of occurrences.
  Histogram sizeHistogram;
  // Different kinds can have the same size, so each size remembers which kinds produced it.
  std::map<uint64_t, uint32_t> sizeTypeMasks;
  std::unordered_set<const void *> visited;
  std::map<int, uint64_t> typeCount; // by kind: the order of the mask bits
  std::map<int, uint64_t> typeSize;
  Histogram tableAllocatedNodes;
  Histogram tableUsedNodes;
  Histogram stringLengths;
  Histogram arrayLengths;
  // The containers whose members are being walked (a cycle returns to one).
  std::unordered_set<const void *> onPath;
  // What is left to measure, last first: a value (with whether it is nested
  // in another), or with `leave` set the end of a container's members. The
  // walk keeps this instead of recursing, so deep data costs no native stack.
  struct Task
  {
    SQObjectPtr value;
    bool nested = true;
    bool leave = false;
  };
  std::vector<Task> tasks;
  uint64_t total = 0;
  // Strings met for the first time, against totalStrings, which counts each meeting.
  uint64_t uniqueStrings = 0;
  uint64_t totalStrings = 0;
  bool recursion = false;
  uint64_t limit = 0; // 0: none

  // Adds one measured size to all the totals together, so that total stays equal to the sum of
  // typeSize and to sizes times items in sizeHistogram. A size of 0 raises only the type count.
  // Callers that have raised typeCount themselves pass false.
  void count(uint64_t n, SizeKind k, bool withTypeCount)
  {
    if (withTypeCount)
      typeCount[k]++;
    if (n == 0)
      return;
    total += n;
    sizeHistogram[n]++;
    sizeTypeMasks[n] |= kind_bit(k);
    typeSize[k] += n;
  }
  // Claims the address and tells whether it was new, so a second call for the same object gives
  // false.
  bool firstVisit(const void *id) { return visited.insert(id).second; }
  bool inProgress(const void *id) const { return onPath.count(id) != 0; }
  // Starts a container's members: they are measured before its end.
  void enter(const SQObject &c, bool nested)
  {
    onPath.insert(c.val.pRefCounted);
    // The end marker goes under the members, so it is popped after the last of them. It also holds
    // a reference, which keeps the container alive until then.
    tasks.push_back(Task{SQObjectPtr(c), nested, true});
  }
  void later(const SQObject &o) { tasks.push_back(Task{SQObjectPtr(o), true, false}); }
  void laterPair(const SQObject &key, const SQObject &value)
  {
    // Last in, first out: the value goes on first so the key is measured first.
    later(value);
    later(key);
  }
};

// The kinds that measure_one opens with enter(). The two must agree, or a cycle through a kind
// left out here would not be noticed.
bool is_container(const SQObject &o)
{
  switch (o.tag)
  {
    case OT_ARRAY:
    case OT_TABLE:
    case OT_CLASS:
    case OT_INSTANCE:
    case OT_FUNCPROTO: return true;
    default: return false;
  }
}

// Members are queued in reverse, so that they come off the work list in
// their own order.
template <class Pairs> void queue_in_order(ObjectSizeStats &st, Pairs &&collect)
{
  // Only what collect() adds is turned round; the container's end marker and older tasks below
  // stay put. Pushing k1 v1 k2 v2 leaves v2 k2 v1 k1, which pops as k1 v1 k2 v2.
  size_t first = st.tasks.size();
  collect();
  std::reverse(st.tasks.begin() + std::ptrdiff_t(first), st.tasks.end());
}

void measure_class_members(SQClass *c, ObjectSizeStats &st)
{
  queue_in_order(st, [&] {
    SQObjectPtr pos, key, val;
    for (SQInteger next; (next = c->Next(pos, key, val)) >= 0; pos = SQObjectPtr(next))
    {
      st.later(key);
      st.later(val);
    }
  });
}

// The class's member names with this instance's values.
void measure_instance_members(SQInstance *inst, ObjectSizeStats &st)
{
  // The instance's class may have no member table, or there may be no class; then the loop does
  // not run and nothing is queued.
  SQTable *members = inst->cls ? inst->cls->members : nullptr;
  queue_in_order(st, [&] {
    SQObjectPtr pos, key, idx, val;
    for (SQInteger next; members && (next = members->Next(false, pos, key, idx)) >= 0; pos = SQObjectPtr(next))
    {
      // The class table holds an index, not the value. Where it is no index or the instance has
      // nothing there, null is measured, so that name and value still come as a pair.
      if (idx.tag != OT_INTEGER || !inst->GetMemberByIdx(idx.val.nInteger, val))
        val.Null();
      st.later(key);
      st.later(val);
    }
  });
}

// The end of a container's members; a prototype counts itself only then.
void leave_container(const ObjectSizeStats::Task &task, ObjectSizeStats &st)
{
  // Leaves onPath but stays in visited: meeting the object again later is sharing, not a cycle.
  st.onPath.erase(task.value.val.pRefCounted);
  if (task.value.tag == OT_FUNCPROTO)
    st.count(kFuncProtoBase + proto_footprint(task.value.val.pFunctionProto) + (task.nested ? 0 : kTopLevelValue),
             K_FUNCPROTO, false);
}

// Measures one value; a container's members go onto the work list.
void measure_one(const SQObject &o, ObjectSizeStats &st, bool nested)
{
  // Tested before anything is counted, so the reference that closes a cycle adds neither size nor
  // type count.
  if (is_container(o) && st.inProgress(o.val.pRefCounted))
  {
    st.recursion = true;
    return;
  }
  // Only the value passed in pays for its own 16 bytes; a nested value sits in a slot its
  // container has already paid for.
  uint64_t t = nested ? 0 : kTopLevelValue;
  switch (o.tag)
  {
    case OT_NULL:
    case OT_BOOL:
    case OT_INTEGER:
    case OT_FLOAT:
    {
      SizeKind k = o.tag == OT_NULL ? K_NULL : o.tag == OT_BOOL ? K_BOOL : o.tag == OT_INTEGER ? K_INTEGER : K_FLOAT;
      // Nested, these cost nothing extra and only raise the type count.
      st.count(nested ? 0 : kTopLevelValue, k, true);
      break;
    }
    case OT_STRING:
    {
      SQString *s = o.val.pString;
      if (st.firstVisit(s))
      {
        // A five-character string passed in directly counts 5 + 65 + 16 = 86 bytes. Met again
        // inside the same value, a string adds no bytes.
        st.count(uint64_t(s->len) + kStringBase + t, K_STRING, true);
        st.uniqueStrings++;
      }
      else
        st.count(t, K_STRING, true);
      st.totalStrings++;
      st.stringLengths[uint64_t(s->len)]++;
      break;
    }
    case OT_ARRAY:
    {
      SQArray *a = o.val.pArray;
      st.typeCount[K_ARRAY]++;
      // A second reference raises the type count only; neither the size nor the elements are taken
      // again.
      if (!st.firstVisit(a))
        break;
      // Uses the capacity, so reserved slots count too: a nested array of 5 elements with room for
      // 8 is 72 + 16 * 8 = 200 bytes.
      st.count(t + kArrayBase + kArraySlot * a->values.capacity(), K_ARRAY, false);
      st.arrayLengths[uint64_t(a->Size())]++;
      st.enter(o, nested);
      // Queued from the back, so element 0 is measured first.
      for (SQInteger i = a->Size() - 1; i >= 0; i--)
        st.later(a->values[SQUnsignedInteger32(i)]);
      break;
    }
    case OT_TABLE:
    {
      SQTable *tb = o.val.pTable;
      st.typeCount[K_TABLE]++;
      if (!st.firstVisit(tb))
        break;
      // Free nodes are charged as well: a nested table with 8 nodes is 96 + 40 * 8 = 416 bytes,
      // however many are in use.
      st.count(t + kTableBase + kTableNode * tb->NodeCount(), K_TABLE, false);
      st.tableAllocatedNodes[tb->NodeCount()]++;
      st.tableUsedNodes[uint64_t(tb->CountUsed())]++;
      // Must come before the members are queued, or the end marker would be popped ahead of them
      // and a cycle would go unseen.
      st.enter(o, nested);
      queue_in_order(st, [&] {
        SQObjectPtr pos, key, val;
        for (SQInteger next; (next = tb->Next(true, pos, key, val)) >= 0; pos = SQObjectPtr(next))
        {
          st.later(key);
          st.later(val);
        }
      });
      break;
    }
    case OT_CLASS:
    {
      SQClass *c = o.val.pClass;
      uint64_t nodes = c->members ? c->members->NodeCount() : 0;
      // Classes and instances are not looked up in visited: one reached twice outside its own
      // members is measured both times.
      st.count(t + kClassBase + kTableNode * nodes, K_CLASS, true);
      st.tableAllocatedNodes[nodes]++;
      st.tableUsedNodes[uint64_t(c->members ? c->members->CountUsed() : 0)]++;
      st.enter(o, nested);
      measure_class_members(c, st);
      break;
    }
    case OT_INSTANCE:
    {
      SQInstance *inst = o.val.pInstance;
      SQClass *c = inst->cls;
      uint64_t slots = inst->ValueCount();
      uint64_t ud = c ? uint64_t(c->udSize) : 0;
      // A nested instance with 3 values and no user data is 96 + 48 = 144 bytes, and one without
      // values is 112. The class is not charged here; only its member names and the values are
      // walked.
      st.count(t + ud + (slots >= 1 ? kInstanceBase + kInstanceSlot * slots : kInstanceNoSlots), K_INSTANCE, true);
      st.enter(o, nested);
      measure_instance_members(inst, st);
      break;
    }
    case OT_CLOSURE:
    {
      SQFunctionProto *f = o.val.pClosure->function;
      st.typeCount[K_CLOSURE]++;
      // Identified by the prototype, so several closures over one function are charged once. What
      // a closure has captured is not followed.
      if (!st.firstVisit(f))
        break;
      st.count(kClosureBase + proto_footprint(f) + t, K_CLOSURE, false);
      break;
    }
    case OT_FUNCPROTO:
    {
      SQFunctionProto *f = o.val.pFunctionProto;
      st.typeCount[K_FUNCPROTO]++;
      if (!st.firstVisit(f))
      {
        st.count(t, K_FUNCPROTO, false);
        break;
      }
      // Counted when its members are done (leave_container).
      st.enter(o, nested);
      // The nested functions go on first and the literals above them, so the literals are measured
      // first, each group in its own order.
      for (SQInt32 i = f->nFunctions - 1; i >= 0; i--)
        st.later(f->functions[i]);
      for (SQInt32 i = f->nLiterals - 1; i >= 0; i--)
        st.later(f->literals[i]);
      break;
    }
    case OT_NATIVECLOSURE:
    {
      st.typeCount[K_NATIVECLOSURE]++;
      // Identified by the C function, so native closures sharing one are charged once.
      if (!st.firstVisit(reinterpret_cast<const void *>(o.val.pNativeClosure->function)))
        break;
      st.count(kNativeClosureBase + t, K_NATIVECLOSURE, false);
      break;
    }
    // Generators, threads and outers get a flat size; their contents are not walked.
    case OT_GENERATOR: st.count(kGeneratorSize + t, K_GENERATOR, true); break;
    case OT_THREAD: st.count(kThreadSize + t, K_THREAD, true); break;
    case OT_OUTER: st.count(kOuterSize + t, K_OUTER, true); break;
    case OT_USERDATA:
    {
      // The payload asked for, without the record's alignment reserve.
      uint64_t payload = uint64_t(o.val.pUserData->size - 8);
      st.count(kUserDataBase + payload + t, K_USERDATA, true);
      break;
    }
    // The remaining tags, user pointers and weak references among them, land here under "unknown";
    // what a weak reference points to is not measured.
    default: st.count(kUnknownSize, K_UNKNOWN, true); break;
  }
}

void walk_argument(SQVM *v, ObjectSizeStats &st)
{
  HSQOBJECT o;
  sq_getstackobj(v, 2, &o);
  // The one task marked as not nested, which is what brings in the 16 bytes of the value itself.
  st.tasks.push_back(ObjectSizeStats::Task{SQObjectPtr(o), false, false});
  while (!st.tasks.empty())
  {
    // With a limit set, the walk may end with tasks left, so the histograms then cover only part
    // of the value.
    if (st.limit && st.total >= st.limit)
      break;
    // Moved out before the pop, because measuring pushes new tasks and may reallocate the list
    // under a reference.
    ObjectSizeStats::Task task = std::move(st.tasks.back());
    st.tasks.pop_back();
    if (task.leave)
      leave_container(task, st);
    else
      measure_one(task.value, st, task.nested);
  }
  // After an early stop this releases the references still held by the list.
  st.tasks.clear();
}

SQObjectPtr histogram_table(SQVM *v, const Histogram &h)
{
  SQObjectPtr t(SQTable::Create(v->sharedState, SQInteger(h.size())));
  for (const auto &[key, n] : h)
    t.val.pTable->NewSlot(SQObjectPtr(SQInteger(key)), SQObjectPtr(SQInteger(n)));
  return t;
}

SQObjectPtr kind_table(SQVM *v, const std::map<int, uint64_t> &h)
{
  SQObjectPtr t(SQTable::Create(v->sharedState, SQInteger(h.size())));
  for (const auto &[kind, n] : h)
    t.val.pTable->NewSlot(SQObjectPtr(v, kKindNames[kind], -1), SQObjectPtr(SQInteger(n)));
  return t;
}

__attribute__((format(printf, 2, 3))) void add(std::string &out, const char *fmt, ...)
{
  char line[256];
  va_list args;
  va_start(args, fmt);
  int n = vsnprintf(line, sizeof(line), fmt, args);
  va_end(args);
  // vsnprintf returns the full length even when it cut the text, so a line of 256 characters or
  // more is added as its first 255.
  if (n > 0)
    out.append(line, size_t(n) < sizeof(line) ? size_t(n) : sizeof(line) - 1);
}

void add_largest_first(std::string &out, const char *title, const Histogram &h, const char *unit)
{
  out += title;
  // The map is sorted by ascending key, so going backwards lists the largest first.
  for (auto it = h.rbegin(); it != h.rend(); ++it)
    add(out, "  %" PRIu64 " %s = %" PRIu64 " items\n", it->first, unit, it->second);
}

std::string report(const ObjectSizeStats &st)
{
  CLocaleScope c_locale;
  std::string out;
  if (st.recursion)
    out += "WARNING: Recursion detected\n";
  add(out, "Size = %" PRIu64 "\n", st.total);
  out += "Size histogram:\n";
  for (auto it = st.sizeHistogram.rbegin(); it != st.sizeHistogram.rend(); ++it)
  {
    add(out, "  %" PRIu64 " bytes = %" PRIu64 " items", it->first, it->second);
    auto mask = st.sizeTypeMasks.find(it->first);
    if (mask != st.sizeTypeMasks.end() && mask->second)
    {
      out += " (";
      bool first = true;
      // Lists the kinds in mask order. A one-node table, an array with four slots and a native
      // closure all come to 136 bytes, giving "(table, array, nativeclosure)".
      for (int k = 0; k < K_COUNT; k++)
        if (mask->second & kind_bit(SizeKind(k)))
        {
          out += first ? "" : ", ";
          out += kKindNames[k];
          first = false;
        }
      out += ")";
    }
    out += "\n";
  }
  out += "\nType count histogram:\n";
  for (const auto &[kind, n] : st.typeCount)
    add(out, "  %s = %" PRIu64 " items\n", kKindNames[kind], n);
  out += "\nType size histogram:\n";
  for (const auto &[kind, n] : st.typeSize)
    add(out, "  %s = %" PRIu64 " bytes\n", kKindNames[kind], n);
  add_largest_first(out, "\nTable allocated nodes histogram:\n", st.tableAllocatedNodes, "nodes");
  add_largest_first(out, "\nTable used nodes histogram:\n", st.tableUsedNodes, "nodes");
  add_largest_first(out, "\nString lengths histogram:\n", st.stringLengths, "chars");
  add_largest_first(out, "\nArray lengths histogram:\n", st.arrayLengths, "len");
  add(out, "\nTotal strings = %" PRIu64 "\n", st.totalStrings);
  add(out, "Unique strings = %" PRIu64 "\n", st.uniqueStrings);
  return out;
}
} // namespace

SQInteger get_nuvel_object_size(SQVM *v)
{
  ObjectSizeStats st;
  // The walk ends before the result table is made, so the result is not part of what it measures.
  walk_argument(v, st);
  SQTable *t = SQTable::Create(v->sharedState, 8);
  SQObjectPtr result(t);
  auto put = [v, t](const char *key, const SQObjectPtr &value) { t->NewSlot(SQObjectPtr(v, key, -1), value); };
  put("size", SQObjectPtr(SQInteger(st.total)));
  put("size_histogram", histogram_table(v, st.sizeHistogram));
  put("table_nodes_histogram", histogram_table(v, st.tableAllocatedNodes));
  put("string_lengths_histogram", histogram_table(v, st.stringLengths));
  put("array_lengths_histogram", histogram_table(v, st.arrayLengths));
  put("type_count_histogram", kind_table(v, st.typeCount));
  put("type_size_histogram", kind_table(v, st.typeSize));
  v->Push(result);
  return 1;
}

// Makes the same walk as get_nuvel_object_size, but its text also has the recursion warning, the
// used nodes and the string totals.
SQInteger get_nuvel_object_size_as_string(SQVM *v)
{
  ObjectSizeStats st;
  walk_argument(v, st);
  std::string text = report(st);
  sq_pushstring(v, text.data(), SQInteger(text.size()));
  return 1;
}

SQInteger is_nuvel_object_larger_than(SQVM *v)
{
  SQInteger limit = 0;
  sq_getinteger(v, 3, &limit);
  // Zero has to be refused here, because a limit of 0 means "no limit" to the walk.
  if (limit <= 0)
    return sqstd_throwerrorf(v, "size limit must be positive, got %lld", (long long)limit);
  ObjectSizeStats st;
  st.limit = uint64_t(limit);
  walk_argument(v, st);
  sq_pushbool(v, st.total > st.limit);
  return 1;
}

SQRESULT sqstd_register_memtrace_measures(SQVM *v)
{
  // Registration stops at the first failure and leaves the earlier functions in place.
  if (SQ_FAILED(sq_new_closure_slot_from_decl(v, get_nuvel_object_size, 0, SQ_MEMTRACE_SIZE_DECL, nullptr)) ||
      SQ_FAILED(sq_new_closure_slot_from_decl(v, get_nuvel_object_size_as_string, 0, SQ_MEMTRACE_SIZE_STRING_DECL,
                                              nullptr)) ||
      SQ_FAILED(sq_new_closure_slot_from_decl(v, is_nuvel_object_larger_than, 0, SQ_MEMTRACE_LARGER_DECL, nullptr)))
    return SQ_ERROR;
  return SQ_OK;
}

namespace sqmemtrace
{
// This and the three entries after it only log which build option they need; they neither touch
// any statistics nor report failure to the caller.
void reset_statistics_for_current_vm()
{
  logerr("compile exe with SqVarTrace=yes to call sqmemtrace::reset_statistics_for_current_vm");
}
void reset_all() { logerr("compile exe with SqVarTrace=yes to call sqmemtrace::reset_all"); }
void dump_statistics_for_current_vm(SQVM *, int)
{
  logerr("compile exe with SqVarTrace=yes to call sqmemtrace::dump_statistics_for_current_vm");
}
void dump_all() { logerr("compile exe with SqVarTrace=yes to call sqmemtrace::dump_all"); }
} // namespace sqmemtrace
