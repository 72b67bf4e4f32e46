#pragma once
// The receiver of a background check's answer (a version check, a
// self-update request): ok and value are truth values. SyncScriptCall is the
// one a thread waits on; ScriptBoolCall passes the answer to a script
// function.
#include <launcher/scriptCallbacks.h>

#include <kav/kavSync.h>
#include <nuvel/sqglueObject.h>

#include <cstdint>

class IScriptCall
{
public:
  // Any thread (the session's request thread).
  virtual void done(int32_t ok, int32_t value) = 0;

protected:
  ~IScriptCall() = default;
};

// Stores the value (2 when ok is false) and sets its event.
class SyncScriptCall final : public IScriptCall
{
public:
  void done(int32_t ok, int32_t value) override
  {
    result = ok ? value : 2;
    answered.set();
  }
  int32_t result = 0;
  KavEvent answered;
};

// One answer for a script function: it hears true when ok and value are
// both set, through the callback queue. Made with new on the script thread;
// deletes itself once it has passed the answer on. Once the script VM
// stops, an answer is dropped and the object still goes: its function is
// let go through the callback queue, never released on this thread.
class ScriptBoolCall final : public IScriptCall
{
public:
  explicit ScriptBoolCall(const Sqglue::Object &fn);
  void done(int32_t ok, int32_t value) override;

private:
  ScriptFuncRef callback;
};
