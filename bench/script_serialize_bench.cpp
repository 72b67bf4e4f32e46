// Script object records beside the SDK's JSON on one data set: a table of
// 10,000 records with repeated key strings, integers, bools and nested
// arrays (what the JSON writer carries: no floats, no nulls). One round
// trip is a script writing the value with writeobject into a blob and
// reading it back with readobject, against KavJsoner::writeJson of the same
// KavParserVal tree and a KavJson parse of its text. Each reports the bytes
// of its encoding beside the time of a round trip.
#include <kav/kavJson.h>
#include <nuvel/nuvel.h>
#include <nuvel/sqcompiler.h>
#include <nuvel/sqstdBlob.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

namespace
{
constexpr int record_count = 10000;

const KavParserVal &data_set()
{
  static const KavParserVal tree = [] {
    static const char *const tags[] = {"common", "rare", "epic", "legendary", "event"};
    KavParserVal root;
    for (int i = 0; i < record_count; ++i)
    {
      KavParserVal record;
      record["id"] = int64_t(i);
      record["price"] = int64_t(100 + (i * 37) % 5000);
      record["owned"] = i % 3 == 0;
      record["tradable"] = i % 7 != 0;
      record["tag"] = tags[i % 5];
      KavParserVal::ArrayElements stats(3);
      stats[0] = int64_t(i % 100);
      stats[1] = int64_t(int64_t(i) * 1000003);
      KavParserVal::ArrayElements pair(2);
      pair[0] = int64_t(i % 3);
      pair[1] = tags[(i + 1) % 5];
      stats[2] = pair;
      record["stats"] = stats;
      KavParserVal &meta = record["meta"];
      meta["level"] = int64_t(i % 50);
      meta["active"] = i % 2 == 0;
      root["item" + std::to_string(i)] = record;
    }
    return root;
  }();
  return tree;
}

// The tree as a script value, pushed.
void push_value(SQVM *v, const KavParserVal &val)
{
  if (val.isInt())
    sq_pushinteger(v, val.asInt());
  else if (val.isBool())
    sq_pushbool(v, val.asBool());
  else if (val.isString())
  {
    const auto &bytes = val.getString();
    sq_pushstring(v, reinterpret_cast<const char *>(bytes.data()), SQInteger(bytes.size()));
  }
  else if (val.isArray())
  {
    const auto &elements = val.getArray();
    sq_newarray(v, 0);
    for (const KavParserVal &e : elements)
    {
      push_value(v, e);
      sq_arrayappend(v, -2);
    }
  }
  else if (val.isDict())
  {
    const auto &entries = val.getDict();
    sq_newtableex(v, SQInteger(entries.size()));
    for (const auto &[key, e] : entries)
    {
      sq_pushstring(v, key.data(), SQInteger(key.size()));
      push_value(v, e);
      sq_newslot(v, -3, false);
    }
  }
  else
    sq_pushnull(v);
}

// A VM with the blob library, and a script function that writes its
// argument into a blob and reads it back.
struct ScriptRoundTrip
{
  ScriptRoundTrip()
  {
    v = sq_open(1024);
    sq_pushroottable(v);
    sqstd_register_bloblib(v);
    sq_settop(v, 0);
    static const char src[] = "return function(b, value) {\n"
                              "  b.resize(0)\n"
                              "  b.writeobject(value)\n"
                              "  b.seek(0)\n"
                              "  return b.readobject()\n"
                              "}\n";
    sq_compilebuffer(v, src, SQInteger(strlen(src)), "bench.nut", true, nullptr);
    sq_pushroottable(v);
    sq_call(v, 1, true, true);
    sq_getstackobj(v, -1, &fn);
    sq_addref(v, &fn);
    sq_settop(v, 0);
    sqstd_createblob(v, 0);
    sq_getstackobj(v, -1, &blob);
    sq_addref(v, &blob);
    sq_settop(v, 0);
    push_value(v, data_set());
    sq_getstackobj(v, -1, &value);
    sq_addref(v, &value);
    sq_settop(v, 0);
  }
  ~ScriptRoundTrip() { sq_close(v); }

  // False when the call failed.
  bool run()
  {
    sq_pushobject(v, fn);
    sq_pushroottable(v);
    sq_pushobject(v, blob);
    sq_pushobject(v, value);
    const bool ok = SQ_SUCCEEDED(sq_call(v, 3, true, true)) && sq_gettype(v, -1) == OT_TABLE &&
                    sq_getsize(v, -1) == record_count;
    sq_settop(v, 0);
    return ok;
  }
  SQInteger recordBytes()
  {
    sq_pushobject(v, blob);
    const SQInteger n = sqstd_getblobsize(v, -1);
    sq_settop(v, 0);
    return n;
  }

  SQVM *v = nullptr;
  HSQOBJECT fn, blob, value;
};

void BM_ScriptObjectRoundTrip(benchmark::State &state)
{
  ScriptRoundTrip trip;
  for (auto _ : state)
    if (!trip.run())
      state.SkipWithError("round trip failed");
  state.counters["bytes"] = double(trip.recordBytes());
}
BENCHMARK(BM_ScriptObjectRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_KavJsonRoundTrip(benchmark::State &state)
{
  const KavParserVal &tree = data_set();
  std::string text;
  for (auto _ : state)
  {
    text.clear();
    KavJson json;
    if (!KavJsoner::writeJson(text, tree) || !json.parse(text) || json.value().getDict().size() != record_count)
      state.SkipWithError("round trip failed");
  }
  state.counters["bytes"] = double(text.size());
}
BENCHMARK(BM_KavJsonRoundTrip)->Unit(benchmark::kMicrosecond);
} // namespace
