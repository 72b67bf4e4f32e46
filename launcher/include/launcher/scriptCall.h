#pragma once
// The receiver of a background check's answer (a version check, a
// self-update request): ok and value are truth values. SyncScriptCall is the
// one a thread waits on; others pass the answer to a script function.
#include <kav/kavSync.h>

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
