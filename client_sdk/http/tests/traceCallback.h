#pragma once
// Test helper: an IHttpCallback that records every call as one trace word.
// Safe to drive from a request thread: the fields are complete once
// `completed` is set (or the request ran on the test's own thread).
#include <kav/kavHttp.h>
#include <kav/kavSync.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

using Calls = std::vector<std::string>;

struct Trace final : IHttpCallback
{
  Calls calls;
  // The URL of each call in `calls` (progress runs share one entry).
  std::vector<std::string> urls;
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
  std::function<void()> onDataHook;
  KavEvent started;
  KavEvent completed;

  bool onStart(const std::string &url) override
  {
    add("start", url);
    started.set();
    if (onStartHook)
      onStartHook();
    return startAnswer;
  }
  void onData(const std::string &url, const std::vector<uint8_t> &body) override
  {
    {
      std::lock_guard<std::mutex> g(lock);
      calls.push_back("data");
      urls.push_back(url);
      data.assign(body.begin(), body.end());
    }
    if (onDataHook)
      onDataHook();
  }
  void onError(const std::string &url, int32_t code) override
  {
    {
      std::lock_guard<std::mutex> g(lock);
      calls.push_back("error");
      urls.push_back(url);
      error = code;
    }
    if (onErrorHook)
      onErrorHook(code);
  }
  void onComplete(const std::string &url) override
  {
    add("complete", url);
    completed.set();
  }
  void onProgress(const std::string &url, int32_t percent) override
  {
    {
      std::lock_guard<std::mutex> g(lock);
      if (calls.empty() || calls.back() != "progress")
      {
        calls.push_back("progress");
        urls.push_back(url);
      }
      percents.push_back(percent);
    }
    if (onEachProgress)
      onEachProgress();
  }
  bool onHeaders(const std::string &url, KavHttpParams &h) override
  {
    std::lock_guard<std::mutex> g(lock);
    calls.push_back("headers");
    urls.push_back(url);
    headers = h;
    return headersAnswer;
  }

  Calls snapshot()
  {
    std::lock_guard<std::mutex> g(lock);
    return calls;
  }
  // The calls without the progress runs, whose number depends on timing.
  Calls outcome()
  {
    std::lock_guard<std::mutex> g(lock);
    Calls kept;
    for (const std::string &c : calls)
      if (c != "progress")
        kept.push_back(c);
    return kept;
  }
  size_t count(const std::string &word)
  {
    std::lock_guard<std::mutex> g(lock);
    return size_t(std::count(calls.begin(), calls.end(), word));
  }

private:
  void add(const char *word, const std::string &url)
  {
    std::lock_guard<std::mutex> g(lock);
    calls.push_back(word);
    urls.push_back(url);
  }
  std::mutex lock;
};
