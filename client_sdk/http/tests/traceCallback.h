#pragma once
// Test helper: an IHttpCallback that records every call as one trace word.
// Safe to drive from a request thread: the fields are complete once
// `completed` is set (or the request ran on the test's own thread).
#include <kav/kavHttp.h>
#include <kav/kavSync.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

using Calls = std::vector<std::string>;

struct Trace final : IHttpCallback
{
  Calls calls;
  std::vector<int32_t> percents;
  int32_t error = 0;
  KavHttpParams headers;
  std::string data;
  bool startAnswer = true;
  bool headersAnswer = true;
  // Optional hooks, called on the request's thread.
  std::function<void()> onEachProgress;
  std::function<void()> onStartHook;
  std::function<void(int32_t)> onErrorHook;
  KavEvent started;
  KavEvent completed;

  bool onStart(const std::string &) override
  {
    add("start");
    started.set();
    if (onStartHook)
      onStartHook();
    return startAnswer;
  }
  void onData(const std::string &, const std::vector<uint8_t> &body) override
  {
    std::lock_guard<std::mutex> g(lock);
    calls.push_back("data");
    data.assign(body.begin(), body.end());
  }
  void onError(const std::string &, int32_t code) override
  {
    {
      std::lock_guard<std::mutex> g(lock);
      calls.push_back("error");
      error = code;
    }
    if (onErrorHook)
      onErrorHook(code);
  }
  void onComplete(const std::string &) override
  {
    add("complete");
    completed.set();
  }
  void onProgress(const std::string &, int32_t percent) override
  {
    {
      std::lock_guard<std::mutex> g(lock);
      if (calls.empty() || calls.back() != "progress")
        calls.push_back("progress");
      percents.push_back(percent);
    }
    if (onEachProgress)
      onEachProgress();
  }
  bool onHeaders(const std::string &, KavHttpParams &h) override
  {
    std::lock_guard<std::mutex> g(lock);
    calls.push_back("headers");
    headers = h;
    return headersAnswer;
  }

  Calls snapshot()
  {
    std::lock_guard<std::mutex> g(lock);
    return calls;
  }

private:
  void add(const char *word)
  {
    std::lock_guard<std::mutex> g(lock);
    calls.push_back(word);
  }
  std::mutex lock;
};
