// The bus as scripts and native code use it: matching by event and source,
// subscriptions, delivery order and failures, sends between VMs and the
// native send API.
#include "eventBusTestSupport.h"

#include <json/nuvelJsoncpp.h>
#include <json/writer.h>

#include <thread>
#include <unordered_map>

namespace
{
using sqeventbus::event_hash;

const Json::StreamWriterBuilder &compactBuilder()
{
  static Json::StreamWriterBuilder b = [] {
    Json::StreamWriterBuilder out;
    out["indentation"] = "";
    return out;
  }();
  return b;
}

TEST(EventHash, IsFnv1a)
{
  EXPECT_EQ(event_hash(""), 0x811C9DC5u);
  EXPECT_EQ(event_hash("native"), 0x2446530Au);
  EXPECT_EQ(event_hash("a"), 0xE40C292Cu);
}

TEST_F(EventBusTest, NewerListenersFirstAndSourceFilters)
{
  BusVm ui("ui");
  EXPECT_EQ(ui.run(R"(
    eb.subscribe("e", @(p) note("old", p))
    eb.subscribe("e", @(p) note("new", p))
    eb.subscribe("e", @(p) note("native", p), "native")
    eb.subscribe("e", @(p) note("uiOnly", p), ["ui"])
    eb.subscribe("e", @(p) note("star", p), "*")
    eb.subscribe("e", @(p) note("empty", p), "")
    return eb.has_listeners("e")
  )"), "true");

  sqeventbus::send_event("e", Json::Value(1));
  ui.deliver();
  EXPECT_EQ(ui.takeNotes(), "star:1;native:1;new:1;old:1");

  sqeventbus::send_event("e", Json::Value(2), "");
  ui.deliver();
  EXPECT_EQ(ui.takeNotes(), "empty:2;star:2;new:2;old:2");

  EXPECT_EQ(ui.run("eb.send(\"e\", 3)"), "null");
  ui.deliver();
  EXPECT_EQ(ui.takeNotes(), "star:3;uiOnly:3;new:3;old:3");

  sqeventbus::send_event("e", Json::Value(4), "other");
  ui.deliver();
  EXPECT_EQ(ui.takeNotes(), "star:4;new:4;old:4");
}

TEST_F(EventBusTest, CollidingNamesDoNotCrossDeliver)
{
  // Two names with one FNV-1a hash, found by a birthday search.
  std::unordered_map<uint32_t, std::string> seen;
  std::string a, b;
  for (uint32_t i = 0; a.empty(); ++i)
  {
    std::string name = "ev" + std::to_string(i);
    auto [it, fresh] = seen.emplace(event_hash(name.c_str()), name);
    if (!fresh)
      a = it->second, b = name;
  }
  ASSERT_EQ(event_hash(a.c_str()), event_hash(b.c_str()));
  BusVm ui("ui");
  ui.run("eb.subscribe(\"" + a + "\", @(p) note(\"a\", p))");
  EXPECT_FALSE(sqeventbus::has_listeners_in_any_vm(b.c_str()));
  EXPECT_TRUE(sqeventbus::has_listeners_in_any_vm(a.c_str()));
  sqeventbus::send_event(b.c_str(), Json::Value("to b"));
  EXPECT_EQ(ui.queued(), 0u);
  ui.run("eb.subscribe(\"" + b + "\", @(p) note(\"b\", p))");
  sqeventbus::send_event(b.c_str(), Json::Value("to b"));
  sqeventbus::send_event(a.c_str(), Json::Value("to a"));
  ui.deliver();
  EXPECT_EQ(ui.takeNotes(), "b:\"to b\";a:\"to a\"");
  // Unsubscribing one name leaves the other.
  EXPECT_EQ(ui.run("return eb.unsubscribe(\"" + b + "\", @(p) null)"), "false");
}

TEST_F(EventBusTest, Subscriptions)
{
  BusVm ui("ui");
  EXPECT_EQ(ui.run(R"(
    let f = @(p) note("f", p)
    rec.f <- f
    return $"{eb.subscribe("e", f)} {eb.subscribe("e", f, "other")} {eb.eventbus_subscribe("e", @(p) null)}"
  )"), "true false true");
  EXPECT_EQ(ui.run("return eb.subscribe(\"all\", @(p) note(\"all\", p), [])"), "error: Empty filters array");
  EXPECT_EQ(ui.run("return eb.subscribe(\"mixed\", @(p) note(\"mixed\", p), [\"ui\", 5, \"native\"])"),
            "error: Source name must be a string");
  // The empty filter array left the listener for every source; the mixed
  // one kept "ui" only.
  sqeventbus::send_event("all", Json::Value(1), "someone");
  sqeventbus::send_event("mixed", Json::Value(2));
  ui.run("eb.send(\"mixed\", 3)");
  ui.deliver();
  EXPECT_EQ(ui.takeNotes(), "all:1;mixed:3");

  EXPECT_EQ(ui.run("return eb.unsubscribe(\"e\", @(p) null)"), "false");
  EXPECT_EQ(ui.run("return eb.unsubscribe(\"nothing\", rec.f)"), "false");
  EXPECT_EQ(ui.run("return $\"{eb.unsubscribe(\"e\", rec.f)} {eb.eventbus_unsubscribe(\"e\", rec.f)}\""),
            "true false");
  sqeventbus::send_event("e", Json::Value(4));
  ui.deliver();
  EXPECT_EQ(ui.takeNotes(), "");
  // Wrong argument types fail in the VM before the native runs.
  EXPECT_EQ(ui.run("return eb.subscribe(5, @(p) null)").rfind("error: ", 0), 0u);
}

TEST_F(EventBusTest, OneHitListeners)
{
  BusVm ui("ui");
  ui.run("eb.subscribe_onehit(\"once\", @(p) note(\"once\", p))");
  sqeventbus::send_event("once", Json::Value(1));
  sqeventbus::send_event("once", Json::Value(2));
  EXPECT_EQ(ui.queued(), 1u);
  ui.deliver();
  EXPECT_EQ(ui.takeNotes(), "once:1");

  // From a worker: two deferred entries; the first resolves the listener,
  // the second finds nobody and is dropped.
  ui.run("eb.eventbus_subscribe_onehit(\"once\", @(p) note(\"once\", p))");
  std::thread([] {
    sqeventbus::send_event("once", Json::Value(3));
    sqeventbus::send_event("once", Json::Value(4));
  }).join();
  EXPECT_EQ(ui.queued(), 2u);
  ASSERT_TRUE(ui.record()->queue[0].callback.IsNull());
  EXPECT_EQ(ui.record()->queue[0].key, "once");
  ui.deliver();
  EXPECT_EQ(ui.takeNotes(), "once:3");
  EXPECT_FALSE(sqeventbus::has_pending_events(ui.v));
}

TEST_F(EventBusTest, DeliveryOrderFailuresAndFreezing)
{
  BusVm ui("ui", false, true);
  EXPECT_EQ(ui.run(R"(
    eb.subscribe("e", @(p) note("second", p))
    eb.subscribe("e", function failing(p) { throw "listener failed" })
    eb.subscribe("e", function(p) { note("first", p); eb.send("later", p) })
    eb.subscribe("later", noted)
  )"), "null");
  sqeventbus::send_event("e", Json::Value(Json::objectValue));
  ui.deliver();
  // The table arrives frozen; the failing listener is reported and the
  // next one still called; the event sent during delivery waits.
  EXPECT_EQ(ui.takeNotes(), "first:{} frozen;second:{} frozen");
  EXPECT_EQ(log.count(LOGLEVEL_ERR, "Subscriber failing call failed, target VM = "), 1) << log.allText();
  EXPECT_EQ(ui.queued(), 1u);
  ui.deliver();
  EXPECT_EQ(ui.takeNotes(), "native:{} frozen");

  BusVm plain("plain");
  plain.run("eb.subscribe(\"p\", noted)");
  Json::Value payload(Json::objectValue);
  payload["a"].append(1);
  sqeventbus::send_event("p", payload);
  plain.deliver();
  EXPECT_EQ(plain.takeNotes(), "native:{\"a\":[1]}");
}

TEST_F(EventBusTest, UnbindDropsQueuedEventsAndTheirPayloads)
{
  auto ui = std::make_unique<BusVm>("ui");
  BusVm other("other");
  ui->run("eb.subscribe(\"e\", @(p) note(\"ui\", p))");
  // A table payload queued in ui's own queue, watched through a weak
  // reference (a weak slot reads as its target, or null once it is gone).
  EXPECT_EQ(ui->run("let t = {big = [1, 2, 3]}; rec.w <- t.weakref(); eb.send(\"e\", t); return rec.w != null"),
            "true");
  sqeventbus::send_event("e", Json::Value("json"));
  EXPECT_EQ(ui->queued(), 2u);
  EXPECT_EQ(ui->run("return rec.w != null"), "true");
  sqeventbus::unbind_eventbus(ui->v);
  EXPECT_EQ(sqeventbus::registry().find(ui->v), nullptr);
  EXPECT_EQ(ui->run("return rec.w == null"), "true");
  ui->deliver();
  EXPECT_EQ(ui->takeNotes(), "");
  // The other record stays. The module stays too: without a record
  // subscribe answers null and unsubscribe false, while sends and tests
  // still reach the other VM.
  EXPECT_NE(other.record(), nullptr);
  other.run("eb.subscribe(\"e\", noted)");
  EXPECT_EQ(ui->run("return $\"{eb.subscribe(\"e\", @(p) null)} {eb.unsubscribe(\"e\", @(p) null)} {eb.has_listeners(\"e\")}\""),
            "null false true");
  ui->run("eb.send(\"e\", [1])");
  other.deliver();
  EXPECT_EQ(other.takeNotes(), "native:[1]");
  ui.reset();
}

TEST_F(EventBusTest, ScriptSendsBetweenVms)
{
  BusVm ui("ui");
  BusVm game("game");
  ui.run("eb.subscribe(\"e\", function(p) { note(\"ui\", p); rec.got <- p })");
  game.run("eb.subscribe(\"e\", @(p) note(\"game\", p), \"ui\")");
  EXPECT_EQ(ui.run("let t = {n = 1, s = \"x\"}; rec.sent <- t; eb.send(\"e\", t); t.n = 2; return t.n"), "2");
  ui.deliver();
  game.deliver();
  // The own VM got the very table (and saw the change); the other a copy
  // made at send time.
  EXPECT_EQ(ui.takeNotes(), "ui:{\"n\":2,\"s\":\"x\"}");
  EXPECT_EQ(ui.run("return rec.got == rec.sent"), "true");
  EXPECT_EQ(game.takeNotes(), "game:{\"n\":1,\"s\":\"x\"}");

  // A closure cannot cross; the thrown table names the target and holds
  // the payload; ui's own entry, queued first, stays.
  EXPECT_EQ(ui.run(R"(
    let f = @() 1
    try { eb.send("e", [f]) } catch (e) {
      return $"{e.errMsg.indexof("Cross-push failed, target VM = ") == 0} {e.payload[0] == f} {e.errMsg.indexof("Unexpected obj") != null}"
    }
    return "not thrown"
  )"), "true true true");
  EXPECT_EQ(ui.queued(), 1u);
  EXPECT_EQ(game.queued(), 0u);
  ui.deliver();
  ui.takeNotes();

  // send_foreign with listeners at home only.
  ui.run("eb.subscribe(\"home\", @(p) note(\"home\", p))");
  EXPECT_EQ(ui.run("eb.send_foreign(\"home\", 1); return $\"{eb.has_listeners(\"home\")} {eb.has_foreign_listeners(\"home\")}\""),
            "true false");
  EXPECT_EQ(ui.queued(), 0u);
  // From game, ui's listener (no filter) is a foreign one.
  EXPECT_EQ(game.run("return $\"{eb.has_listeners(\"home\")} {eb.eventbus_has_foreign_listeners(\"home\")}\""),
            "true true");
  // game's filter "ui" keeps its own sends out.
  EXPECT_EQ(game.run("return $\"{eb.has_listeners(\"e\")}\""), "true"); // ui's listener has no filter
  game.run("eb.send_foreign(\"e\")");
  EXPECT_EQ(game.queued(), 0u);
  ui.deliver();
  EXPECT_EQ(ui.takeNotes(), "ui:null");
}

TEST_F(EventBusTest, MtSafeModeCarriesScriptPayloadsAsDocuments)
{
  sqeventbus::set_mtsafe_mode(true);
  BusVm ui("ui");
  BusVm game("game");
  game.run("eb.subscribe(\"e\", noted)");
  game.run("eb.subscribe(\"e\", @(p) note(\"second\", p))");
  EXPECT_EQ(ui.run("eb.send(\"e\", {b = [1], f = @() 1})"), "null");
  ASSERT_EQ(game.queued(), 2u);
  EXPECT_EQ(game.record()->queue[0].payload.kind(), sqeventbus::Payload::Kind::JsonDocument);
  game.deliver();
  EXPECT_EQ(game.takeNotes(), "second:{\"b\":[1],\"f\":\"<closure>\"};native:{\"b\":[1],\"f\":\"<closure>\"}");
}

TEST_F(EventBusTest, NativeSends)
{
  static std::vector<std::string> handled;
  handled.clear();
  sqeventbus::set_native_handler([](const char *event, const sqeventbus::Payload &p, const char *source) {
    std::string what = p.jsonValue() ? Json::writeString(compactBuilder(), *p.jsonValue()) : "doc";
    handled.push_back(std::string(event) + "|" + (source ? source : "(null)") + "|" + what);
  });
  BusVm ui("ui");
  sqeventbus::send_event("nobody", Json::Value(1));
  EXPECT_EQ(ui.queued(), 0u);
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_EQ(handled[0], "nobody|(null)|1");

  // Two VMs get equal but separate values; two listeners in one VM of a
  // main-thread send get one value each.
  BusVm game("game");
  ui.run("eb.subscribe(\"j\", @(p) rec.a <- p); eb.subscribe(\"j\", @(p) rec.b <- p)");
  game.run("eb.subscribe(\"j\", @(p) rec.a <- p)");
  Json::Value payload(Json::objectValue);
  payload["k"] = "v";
  sqeventbus::send_event_moved("j", payload);
  EXPECT_TRUE(payload.isNull());
  ui.deliver();
  game.deliver();
  EXPECT_EQ(ui.run("return $\"{rec.a.k} {rec.b.k} {rec.a == rec.b}\""), "v v false");
  EXPECT_EQ(game.run("return rec.a.k"), "v");
  // From a worker the VM's one deferred entry is converted once for both.
  std::thread([] {
    Json::Value fromWorker(Json::objectValue);
    fromWorker["k"] = "w";
    sqeventbus::send_event("j", fromWorker);
  }).join();
  ui.deliver();
  game.deliver();
  EXPECT_EQ(ui.run("return $\"{rec.a.k} {rec.a == rec.b}\""), "w true");
  EXPECT_EQ(game.run("return rec.a.k"), "w");

  // A generated send fills once per listening VM; one VM's listeners share it.
  int fills = 0;
  handled.clear();
  sqeventbus::send_event_generated("j", [&](sqeventbus::Value &value) {
    value.SetValueInt("n", ++fills);
  });
  EXPECT_EQ(fills, 2);
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_EQ(handled[0], "j|(null)|{\"n\":1}");
  ui.deliver();
  game.deliver();
  EXPECT_EQ(ui.run("return $\"{rec.a.n} {rec.a == rec.b}\""), "1 true");
  EXPECT_EQ(game.run("return rec.a.n"), "2");
  sqeventbus::send_event_generated("nobody", [&](sqeventbus::Value &) { ++fills; });
  EXPECT_EQ(fills, 2);

  // Listener tests with a null source.
  ui.run("eb.subscribe(\"f\", @(p) null, \"ui\")");
  EXPECT_FALSE(sqeventbus::has_listeners_in_any_vm("f", nullptr));
  EXPECT_TRUE(sqeventbus::has_listeners_in_any_vm("f", "ui"));
  game.run("eb.subscribe(\"f\", @(p) null, [\"native\"])");
  EXPECT_TRUE(sqeventbus::has_listeners_in_any_vm("f", nullptr));
  ui.run("eb.subscribe(\"g\", @(p) null)");
  EXPECT_TRUE(sqeventbus::has_listeners_in_any_vm("g"));

  // Without payload: null.
  ui.run("eb.subscribe(\"n\", noted)");
  sqeventbus::send_event_without_payload("n");
  ui.deliver();
  EXPECT_EQ(ui.takeNotes(), "native:null");
}

TEST_F(EventBusTest, DocumentsFromAWorkerAreConvertedAtDelivery)
{
  BusVm ui("ui");
  BusVm game("game");
  ui.run("eb.subscribe(\"d\", noted); eb.subscribe(\"d\", @(p) note(\"second\", p))");
  game.run("eb.subscribe(\"d\", noted)");
  std::thread([] {
    rapidjson::Document doc;
    doc.Parse(R"({"x":[1,2],"s":"t"})");
    sqeventbus::send_document("d", doc, sqeventbus::SendOptions{"worker", 1 << 20});
  }).join();
  ASSERT_EQ(ui.queued(), 1u);
  ASSERT_EQ(game.queued(), 1u);
  EXPECT_EQ(ui.record()->queue[0].key, "d|worker");
  EXPECT_EQ(ui.record()->queue[0].payload.kind(), sqeventbus::Payload::Kind::JsonDocument);
  EXPECT_EQ(ui.record()->queue[0].hugeAllocThreshold, 1 << 20);
  ui.deliver();
  game.deliver();
  EXPECT_EQ(ui.takeNotes(), "second:{\"s\":\"t\",\"x\":[1,2]};native:{\"s\":\"t\",\"x\":[1,2]}");
  EXPECT_EQ(game.takeNotes(), "native:{\"s\":\"t\",\"x\":[1,2]}");

  // On the main thread: converted at once, one script value per entry.
  rapidjson::Document doc;
  doc.Parse("[true]");
  sqeventbus::send_document("d", doc, sqeventbus::SendOptions{});
  ASSERT_EQ(ui.queued(), 2u);
  EXPECT_EQ(ui.record()->queue[0].payload.kind(), sqeventbus::Payload::Kind::ScriptObject);
  ui.deliver();
  EXPECT_EQ(ui.takeNotes(), "second:[true];native:[true]");
  game.deliver();
  game.takeNotes();
}

TEST_F(EventBusTest, AtMostFourVms)
{
  std::vector<std::unique_ptr<BusVm>> vms;
  for (const char *name : {"a", "b", "c", "d", "e"})
    vms.push_back(std::make_unique<BusVm>(name));
  EXPECT_EQ(sqeventbus::registry().count, 4);
  EXPECT_EQ(vms[4]->modules->findNativeModule("eventbus"), nullptr);
  EXPECT_EQ(log.count(LOGLEVEL_ERR, "4 VMs have joined already"), 1) << log.allText();
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(sqeventbus::registry().records[size_t(i)]->vm, vms[size_t(i)]->v);
  // Removing one keeps the order of the rest.
  vms.erase(vms.begin() + 1);
  EXPECT_EQ(sqeventbus::registry().records[1]->vm, vms[1]->v);
  // Binding the same VM twice is refused.
  sqeventbus::bind_eventbus(vms[0]->modules, "again", false, false);
  EXPECT_EQ(log.count(LOGLEVEL_ERR, "has joined already"), 1) << log.allText();
  EXPECT_EQ(sqeventbus::registry().count, 3);
}

TEST_F(EventBusTest, BindingWhileReadingAsserts)
{
  BusVm ui("ui");
  EXPECT_DEATH(
      {
        ScopedReentrantReadLock reading(sqeventbus::registry().lock);
        sqeventbus::unbind_eventbus(ui.v);
      },
      "while the bus is held for reading");
}
} // namespace
