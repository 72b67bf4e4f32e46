// Binary dump save and load of a ~5 MB configuration tree, next to RapidJSON
// parsing and writing the same data as JSON. Bytes per second are of each
// side's own encoding.
#include <ioSys/tarsBlkBinary.h>
#include <ioSys/tarsDataBlock.h>
#include <ioSys/tarsMemStreams.h>
#include <memory/tarsMemBase.h>

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>

namespace
{
// Entries of a settings-like tree: names repeat, values mostly differ.
void build_tree(DataBlock &root, int entries)
{
  // The longest name, for i = 39999, takes 32 characters and a terminator; snprintf would cut a
  // longer one at 47.
  char text[48];
  for (int i = 0; i < entries; i++)
  {
    DataBlock *e = root.addNewBlock("entry");
    snprintf(text, sizeof(text), "item_%d_of_the_generated_tree", i);
    e->addStr("name", text);
    e->addInt("id", i);
    e->addReal("weight", float(i) * 0.25f);
    e->addBool("enabled", i & 1);
    e->addPoint3("pos", Point3{float(i), float(i % 97), 1.5f});
    e->addStr("kind", (i % 3) ? "common" : "rare");
    DataBlock *s = e->addNewBlock("stats");
    s->addInt("level", i % 50);
    // The cast comes before the multiplication: from i = 2148 on the product (2148006444) no
    // longer fits 32 bits and would overflow as a plain int.
    s->addInt64("score", int64_t(i) * 1000003);
    s->addIPoint2("range", IPoint2{i % 10, i % 20});
  }
}

// Writes the block's params as members of one object, then calls itself for the children, whose
// objects go into an array under "blocks". An array suits siblings that share a name, as the
// root's children do: each is an "entry". `a` must be the allocator of the document that will own
// `out`, since the strings and arrays are allocated from it.
void to_json(const DataBlock &b, rapidjson::Value &out, rapidjson::Document::AllocatorType &a)
{
  out.SetObject();
  for (uint32_t i = 0; i < b.paramCount(); i++)
  {
    // Given the allocator, RapidJSON copies the key text, so the JSON does not point into the
    // block. AddMember below moves key and v and leaves them null, hence a new pair for each
    // param.
    rapidjson::Value key(b.getName(b.getParamNameId(i)), a), v;
    switch (b.getParamType(i))
    {
      case DataBlock::TYPE_STRING: v.SetString(b.getStrByIndex(i), a); break;
      case DataBlock::TYPE_INT: v.SetInt(b.getIntByIndex(i)); break;
      case DataBlock::TYPE_REAL: v.SetDouble(b.getRealByIndex(i)); break;
      case DataBlock::TYPE_BOOL: v.SetBool(b.getBoolByIndex(i)); break;
      case DataBlock::TYPE_INT64: v.SetInt64(b.getInt64ByIndex(i)); break;
      case DataBlock::TYPE_POINT3:
      {
        Point3 p = b.getPoint3ByIndex(i);
        v.SetArray();
        v.PushBack(p.x, a).PushBack(p.y, a).PushBack(p.z, a);
        break;
      }
      case DataBlock::TYPE_IPOINT2:
      {
        IPoint2 p = b.getIPoint2ByIndex(i);
        v.SetArray();
        v.PushBack(p.x, a).PushBack(p.y, a);
        break;
      }
      // A type without a case leaves v null, and the member is still added. The seven cases cover
      // what build_tree stores; a new type there needs a case here.
      default: break;
    }
    out.AddMember(key, v, a);
  }
  if (!b.blockCount())
    return;
  rapidjson::Value kids(rapidjson::kArrayType);
  for (uint32_t i = 0; i < b.blockCount(); i++)
  {
    rapidjson::Value k;
    to_json(*b.getBlock(i), k, a);
    kids.PushBack(k, a);
  }
  out.AddMember("blocks", kids, a);
}

struct Data
{
  DataBlock tree;
  std::string dump;
  std::string json;
  Data()
  {
    // 40000 entries with a stats block each: 80000 blocks below the root and 360000 params (six
    // per entry, three per stats).
    build_tree(tree, 40000);
    DynamicMemGeneralSaveCB cwr(engine_allocator);
    tree.saveBinary(cwr);
    dump.assign((const char *)cwr.data(), size_t(cwr.size()));
    rapidjson::Document doc;
    to_json(tree, doc, doc.GetAllocator());
    rapidjson::StringBuffer sb;
    rapidjson::Writer<rapidjson::StringBuffer> w(sb);
    doc.Accept(w);
    json.assign(sb.GetString(), sb.GetSize());
  }
};

// The first call builds the tree and both encodings, later ones return the same object. The
// benchmarks call it before their loops, which keeps that work out of the timing.
const Data &data()
{
  static Data d;
  return d;
}

void BM_BlkDumpSave(benchmark::State &state)
{
  const Data &d = data();
  for (auto _ : state)
  {
    // A new stream each round, so no save appends to the one before; making and destroying it is
    // timed too.
    DynamicMemGeneralSaveCB cwr(engine_allocator, int64_t(d.dump.size()) + 64);
    benchmark::DoNotOptimize(d.tree.saveBinary(cwr));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.dump.size()));
  state.counters["dump_bytes"] = double(d.dump.size());
}
BENCHMARK(BM_BlkDumpSave)->Unit(benchmark::kMillisecond);

void BM_BlkDumpLoad(benchmark::State &state)
{
  const Data &d = data();
  for (auto _ : state)
  {
    DataBlock blk;
    InPlaceMemLoadCB crd(d.dump.data(), int(d.dump.size()));
    BlkStreamHead head;
    bool ok = false;
    datablock_load_binary_from_stream(blk, crd, "bench.blk", head, ok, nullptr, nullptr);
    if (!ok)
      state.SkipWithError("dump did not load");
    benchmark::DoNotOptimize(blk.blockCount());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.dump.size()));
}
BENCHMARK(BM_BlkDumpLoad)->Unit(benchmark::kMillisecond);

void BM_RapidJsonParse(benchmark::State &state)
{
  const Data &d = data();
  for (auto _ : state)
  {
    rapidjson::Document doc;
    doc.Parse(d.json.data(), d.json.size());
    if (doc.HasParseError())
      state.SkipWithError("json did not parse");
    benchmark::DoNotOptimize(doc.IsObject());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.json.size()));
  state.counters["json_bytes"] = double(d.json.size());
}
BENCHMARK(BM_RapidJsonParse)->Unit(benchmark::kMillisecond);

void BM_RapidJsonWrite(benchmark::State &state)
{
  const Data &d = data();
  rapidjson::Document doc;
  doc.Parse(d.json.data(), d.json.size());
  for (auto _ : state)
  {
    rapidjson::StringBuffer sb;
    // Space for the whole text up front, so the buffer need not grow by reallocation while the
    // write is timed.
    sb.Reserve(d.json.size() + 64);
    rapidjson::Writer<rapidjson::StringBuffer> w(sb);
    doc.Accept(w);
    benchmark::DoNotOptimize(sb.GetSize());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.json.size()));
}
BENCHMARK(BM_RapidJsonWrite)->Unit(benchmark::kMillisecond);
} // namespace
