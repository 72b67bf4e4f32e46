#pragma once
// VMs joined to the bus for the tests: each has a module manager, the
// module "eventbus" as the scripts' constant `eb`, a table `rec` the
// scripts may write into, and the natives `note(label, value)` (records
// "label:<compact JSON>", with " frozen" when the value's handle carries the
// immutable flag) and `noted` (the same as a listener, label "native").
#include "../eventBusInternal.h"
#include "bindingTestSupport.h"
#include "nativeModuleTestSupport.h"

#include <json/nuvelJson.h>

#include <nuvel/sqstdBlob.h>
#include <osApiWrappers/tarsProcess.h>

#include <memory>
#include <string>
#include <vector>

class BusVm
{
public:
  explicit BusVm(const char *name, bool freeze_filled = false, bool freeze_delivered = false)
  {
    v = sq_open(1024);
    modules = new SqModules(v, &files);
    modules->registerIoStreamLib();
    sqeventbus::bind_eventbus(modules, name, freeze_filled, freeze_delivered);
    bindings = Sqglue::Table(v);
    if (const Sqglue::Object *eb = modules->findNativeModule("eventbus"))
      bindings.SetValueObject("eb", *eb);
    sq_newtable(v);
    bindings.SetValueObject("rec", Sqglue::Object::FromStack(v, -1));
    sq_poptop(v);
    bindNative("note", &note);
    bindNative("noted", &noted);
  }
  ~BusVm()
  {
    sqeventbus::unbind_eventbus(v);
    bindings.Release();
    delete modules;
    sq_close(v);
  }
  BusVm(const BusVm &) = delete;
  BusVm &operator=(const BusVm &) = delete;

  // The script's result as text, or "error: <text>".
  std::string run(const std::string &src) { return run_script_text(v, src, bindings.GetObject()); }
  sqeventbus::VmRecord *record() { return sqeventbus::registry().find(v); }
  size_t queued()
  {
    sqeventbus::VmRecord *r = record();
    SpinLockHolder g(r->queueLock);
    return r->queue.size();
  }
  void deliver() { sqeventbus::process_events(v); }
  // What the natives recorded, joined by ";", and forgotten.
  std::string takeNotes()
  {
    std::string out;
    for (const std::string &n : notes)
      out += (out.empty() ? "" : ";") + n;
    notes.clear();
    return out;
  }

  SQVM *v;
  SqModules *modules;
  SqModulesNativeOnlyAccess files;
  Sqglue::Table bindings;
  std::vector<std::string> notes;

private:
  void bindNative(const char *name, SQFUNCTION f)
  {
    sq_pushuserpointer(v, this);
    sq_newclosure(v, f, 1);
    bindings.SetValueObject(name, Sqglue::Object::FromStack(v, -1));
    sq_poptop(v);
  }
  static BusVm *self(SQVM *vm)
  {
    SQUserPointer p = nullptr;
    sq_getuserpointer(vm, -1, &p);
    return static_cast<BusVm *>(p);
  }
  static std::string describe(SQVM *vm, SQInteger idx)
  {
    HSQOBJECT o;
    sq_getstackobj(vm, idx, &o);
    std::string text = write_json_to_string(vm, idx, false);
    return o.flags & SQOBJ_FLAG_IMMUTABLE ? text + " frozen" : text;
  }
  static SQInteger note(SQVM *vm)
  {
    const SQChar *label = "";
    sq_getstring(vm, 2, &label);
    self(vm)->notes.push_back(std::string(label) + ":" + describe(vm, 3));
    return 0;
  }
  static SQInteger noted(SQVM *vm)
  {
    self(vm)->notes.push_back("native:" + describe(vm, 2));
    return 0;
  }
};

class EventBusTest : public ::testing::Test
{
protected:
  ErrorLogCapture log;
  void SetUp() override { init_main_thread_id(); }
  void TearDown() override
  {
    sqeventbus::set_native_handler(nullptr);
    sqeventbus::set_mtsafe_mode(false);
    EXPECT_EQ(sqeventbus::registry().count, 0) << "a VM left joined";
  }
};
