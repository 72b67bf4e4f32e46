#pragma once
// Headless Chromium driven as a person drives it: input events (mouse
// presses, key presses) go in through the DevTools protocol over a pipe
// (--remote-debugging-pipe: commands on the browser's fd 3, answers on its
// fd 4, each a JSON text ended by a NUL), so the browser handles them as a
// user's (a synthetic event made by a page script would not move the focus
// nor respect a disabled control). The page's own script keeps a log that
// is read back with Runtime.evaluate.
#include "browserBoxes.h"

#include <json/json.h>

#include <memory>
#include <stdexcept>
#include <thread>

namespace uigtk
{
class BrowserInput
{
public:
  // Starts the browser on `page_html`; `error` says why when it cannot.
  BrowserInput(const std::string &page_html, int width, int height, std::string &error)
  {
    namespace fs = std::filesystem;
    dir_ = fs::temp_directory_path() / ("kelvarn_browser_input_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::ofstream(dir_ / "page.html") << page_html;
    const std::string profile = "--user-data-dir=" + (dir_ / "profile").string();
    const std::string size = "--window-size=" + std::to_string(width) + "," + std::to_string(height);
    std::vector<const char *> argv = {chromium_path, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync", "--hide-scrollbars",
      "--remote-debugging-pipe", profile.c_str(), size.c_str(), "about:blank"};
    if (geteuid() == 0)
      argv.insert(argv.begin() + 1, "--no-sandbox");
    argv.push_back(nullptr);
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
    {
      error = "pipe failed";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 3);
    posix_spawn_file_actions_adddup2(&actions, out[1], 4);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char **>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    if (rc != 0)
    {
      pid_ = -1;
      error = "cannot start " + std::string(chromium_path);
      return;
    }
    try
    {
      const Json::Value target = command("Target.createTarget", object("url", "about:blank"));
      Json::Value attach = object("targetId", target["targetId"]);
      attach["flatten"] = true;
      session_ = command("Target.attachToTarget", attach)["sessionId"].asString();
      Json::Value metrics;
      metrics["width"] = width;
      metrics["height"] = height;
      metrics["deviceScaleFactor"] = 1;
      metrics["mobile"] = false;
      command("Emulation.setDeviceMetricsOverride", metrics, true);
      command("Page.navigate", object("url", "file://" + (dir_ / "page.html").string()), true);
      for (int i = 0; i < 400 && evaluate("document.readyState") != "complete"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      if (evaluate("document.readyState") != "complete")
        throw std::runtime_error("the page did not load");
      ready_ = true;
    }
    catch (const std::exception &e)
    {
      error = e.what();
    }
  }
  ~BrowserInput()
  {
    if (to_ >= 0)
      close(to_);
    if (from_ >= 0)
      close(from_);
    if (pid_ > 0)
    {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  BrowserInput(const BrowserInput &) = delete;
  BrowserInput &operator=(const BrowserInput &) = delete;
  bool ready() const { return ready_; }

  // A main-button press and release at the view point; the second of a
  // double click has `clicks` 2.
  void click(int x, int y, int clicks = 1)
  {
    for (const char *type : {"mousePressed", "mouseReleased"})
      mouse(type, x, y, clicks);
  }
  // "mousePressed", "mouseMoved" (with the main button held) or
  // "mouseReleased" at the view point.
  void mouse(const char *type, int x, int y, int clicks = 1)
  {
    Json::Value e = object("type", type);
    e["x"] = x;
    e["y"] = y;
    e["button"] = "left";
    e["buttons"] = std::string(type) == "mouseReleased" ? 0 : 1;
    e["clickCount"] = std::string(type) == "mouseMoved" ? 0 : clicks;
    command("Input.dispatchMouseEvent", e, true);
  }
  // The mouse wheel at the view point, `dy` pixels down.
  void wheel(int x, int y, int dy)
  {
    Json::Value e = object("type", "mouseWheel");
    e["x"] = x;
    e["y"] = y;
    e["deltaX"] = 0;
    e["deltaY"] = dy;
    command("Input.dispatchMouseEvent", e, true);
  }
  // A key press and release: "Tab", "Enter", " ", "ArrowLeft", "ArrowUp",
  // "ArrowDown", "Home", "End"
  // (with Shift: modifiers 8).
  void key(const std::string &key, bool shift = false)
  {
    struct Known
    {
      const char *key, *code;
      int vk;
      const char *text;
    };
    static const Known known[] = {{"Tab", "Tab", 9, ""}, {"Enter", "Enter", 13, "\r"}, {" ", "Space", 32, " "},
      {"ArrowLeft", "ArrowLeft", 37, ""}, {"ArrowUp", "ArrowUp", 38, ""}, {"ArrowDown", "ArrowDown", 40, ""},
      {"Home", "Home", 36, ""}, {"End", "End", 35, ""}};
    const Known *k = nullptr;
    for (const Known &kn : known)
      if (key == kn.key)
        k = &kn;
    if (!k)
      throw std::runtime_error("no such key in the table: " + key);
    for (const char *type : {"keyDown", "keyUp"})
    {
      Json::Value e = object("type", type);
      e["key"] = k->key;
      e["code"] = k->code;
      e["windowsVirtualKeyCode"] = k->vk;
      e["nativeVirtualKeyCode"] = k->vk;
      if (shift)
        e["modifiers"] = 8;
      if (*k->text && std::string(type) == "keyDown")
        e["text"] = k->text;
      command("Input.dispatchKeyEvent", e, true);
    }
  }
  // The value of a script expression, as text.
  std::string evaluate(const std::string &expression)
  {
    Json::Value p = object("expression", expression);
    p["returnByValue"] = true;
    const Json::Value r = command("Runtime.evaluate", p, true);
    return r["result"]["value"].isString() ? r["result"]["value"].asString() : r["result"]["value"].toStyledString();
  }

private:
  static Json::Value object(const char *name, const Json::Value &value)
  {
    Json::Value o(Json::objectValue);
    o[name] = value;
    return o;
  }

  // Sends a command (to the page's session when `in_page`) and waits for its
  // answer; events arriving meanwhile are passed over.
  Json::Value command(const std::string &method, const Json::Value &params, bool in_page = false)
  {
    Json::Value message;
    message["id"] = ++last_id_;
    message["method"] = method;
    message["params"] = params;
    if (in_page)
      message["sessionId"] = session_;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    const std::string text = Json::writeString(writer, message) + '\0';
    for (size_t sent = 0; sent < text.size();)
    {
      const ssize_t n = write(to_, text.data() + sent, text.size() - sent);
      if (n <= 0)
        throw std::runtime_error("the browser's pipe closed");
      sent += size_t(n);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;)
    {
      const size_t end = pending_.find('\0');
      if (end != std::string::npos)
      {
        const std::string one = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        Json::Value answer;
        std::string errors;
        std::istringstream in(one);
        if (!Json::parseFromStream(Json::CharReaderBuilder(), in, &answer, &errors))
          throw std::runtime_error("unreadable answer: " + errors);
        if (answer.isMember("id") && answer["id"].asInt() == last_id_)
        {
          if (answer.isMember("error"))
            throw std::runtime_error(method + ": " + answer["error"]["message"].asString());
          return answer["result"];
        }
        continue;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{from_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0)
        throw std::runtime_error(method + ": no answer in time");
      char buf[8192];
      const ssize_t n = read(from_, buf, sizeof buf);
      if (n <= 0)
        throw std::runtime_error("the browser ended");
      pending_.append(buf, size_t(n));
    }
  }

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  int last_id_ = 0;
  std::string session_, pending_;
  bool ready_ = false;
};
} // namespace uigtk
