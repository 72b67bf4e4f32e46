// The host window on the real UI library (headless): page resources from
// the mounts and over HTTPS, creation once, size fitting, the skin.
#include "windowTestSupport.h"

#include <launcher/domHelpers.h>

#include <kav/kavEncoding.h>
#include <kav/kavHttpManager.h>
#include <testing/logCapture.h>
#include <testing/tlsServer.h>

#include <chrono>
#include <thread>

namespace
{
// Asks the window for a resource as the engine would, and returns its answer. `text` must outlive
// the call, because the request holds only a pointer to it.
uint32_t load(AppWindow &window, const std::string &uri)
{
  const std::u16string text = kav_utf8_to_utf16(uri);
  SciterLoadData request{SC_LOAD_DATA, window.handle(), text.c_str(), nullptr, 0, RT_DATA_STYLE, nullptr};
  return window.onLoadData(&request);
}

// A port on 127.0.0.1 where nobody listens.
int closed_port()
{
  // The listener lives just long enough to give a port number. It is gone when the function
  // returns, so a later connection to that port is refused.
  LoopbackListener probe([](int) {});
  return probe.port();
}
} // namespace

TEST_F(WindowTest, LoadDataAnswersFromTheMountsWhateverTheUriForm)
{
  write("a/b.css", "#x { visibility: hidden }");
  ASSERT_TRUE(open("<html><body><div id=x></div></body></html>"));
  ErrorLogCapture log;
  struct Row
  {
    const char *uri;
    uint32_t answer;
    const char *missingPath; // the path in "Resource %s not found", or null
  };
  const Row rows[] = {
    {"SCITER:x", LOAD_OK, nullptr}, // the engine's own: nothing looked up
    {"sciter:missing.css", LOAD_OK, nullptr},
    {"file:///a/b.css", LOAD_OK, nullptr},
    {"file://a/b.css", LOAD_OK, nullptr},
    {"FILE://A/B.CSS", LOAD_OK, nullptr},
    {"a/b.css", LOAD_OK, nullptr},
    {"file:///a/missing.css", LOAD_DISCARD, "a/missing.css"},
    {"file://a/missing.css", LOAD_DISCARD, "a/missing.css"},
    {"a/missing.css", LOAD_DISCARD, "a/missing.css"},
    {"file:a/b.css", LOAD_DISCARD, "file:a/b.css"}, // not the scheme's form: a plain path
  };
  for (const Row &row : rows)
  {
    log.clear();
    EXPECT_EQ(load(*window, row.uri), row.answer) << row.uri;
    const std::vector<std::string> missing = log.texts("Resource %s not found");
    // Exactly one message is expected for a missing resource, and none for one that is found.
    if (row.missingPath)
      EXPECT_EQ(missing, std::vector<std::string>{std::string("Resource ") + row.missingPath + " not found"})
        << row.uri;
    else
      EXPECT_TRUE(missing.empty()) << row.uri;
  }
}

TEST_F(WindowTest, PageResourcesOfEveryFormReachThePage)
{
  write("css/a.css", "#a { visibility: hidden }");
  write("css/b.css", "#b { visibility: hidden }");
  write("css/c.css", "#c { visibility: hidden }");
  // Each sheet hides its own element, so a hidden element proves that its sheet arrived. No sheet
  // that exists has a rule for #d, so it stays visible.
  ASSERT_TRUE(open("<html><head>"
                   "<link rel=stylesheet href='file:///css/a.css'>"
                   "<link rel=stylesheet href='File://css/b.css'>"
                   "<link rel=stylesheet href='css/c.css'>"
                   "<link rel=stylesheet href='css/none.css'>"
                   "</head><body><div id=a></div><div id=b></div><div id=c></div><div id=d></div></body></html>"));
  EXPECT_TRUE(platform->isDomReady(handle())) << "a missing sheet is discarded, the page goes on";
  for (const char *id : {"a", "b", "c"})
    EXPECT_FALSE(is_element_visible(id)) << id;
  EXPECT_TRUE(is_element_visible("d"));
}

TEST_F(WindowTest, WebResourcesArriveUnderTheRequestedUrl)
{
  TempDir caDir;
  const std::string caPath = caDir.file("ca.pem");
  std::ofstream(caPath) << TestPki::get().caCert;
  // Starts from a fresh manager, so the CA file set next is the one in force. It is given for
  // every host ("*") and must be in place before the page asks for its sheets.
  KavHttpManager::release();
  KavHttpManager::instance()->caFiles.set({{"*", KavPath(caPath)}});
  TlsServer server([](const SeenRequest &r) {
    return r.target == "/s.css" ? http_answer(200, "#w { visibility: hidden }") : http_answer(404, "");
  });
  // The scheme is in capitals on purpose: it must still count as a web address, and the scripts
  // must see it as the page wrote it.
  const std::string url = "HTTPS://127.0.0.1:" + std::to_string(server.port()) + "/s.css";
  const std::string gone = "http://127.0.0.1:" + std::to_string(closed_port()) + "/gone.css";
  write("local.css", "#l { visibility: hidden }");
  ASSERT_TRUE(open("<html><head><link rel=stylesheet href='" + gone + "'><link rel=stylesheet href='" + url +
                   "'><link rel=stylesheet href='local.css'></head>"
                   "<body><div id=w></div><div id=l></div></body></html>"));
  // The sheet from the mount applies at once, without pumping, although it comes after the two web
  // sheets in the page.
  EXPECT_FALSE(is_element_visible("l"));
  // Bounded: the answer is queued from the request's thread and taken up by
  // the window's pump.
  for (int i = 0; i < 200 && is_element_visible("w"); ++i)
    platform->pump(handle(), true, 50);
  // The loop above also ends when its 200 passes run out, so this check decides whether the sheet
  // came.
  EXPECT_FALSE(is_element_visible("w")) << "the HTTPS answer reached the page under " << url;
  // The refused sheet ends its wait too, so the page's load completes.
  for (int i = 0; i < 200 && !platform->isDomReady(handle()); ++i)
    platform->pump(handle(), true, 50);
  EXPECT_TRUE(platform->isDomReady(handle())) << "a failed web resource left the page loading";
  EXPECT_EQ(server.requests().size(), 1u);
  // The scripts are asked about a CA for both web addresses, in page order and also for plain
  // http, but not for the local sheet.
  const std::vector<std::string> expected{"ca " + gone, "ca " + url};
  EXPECT_EQ(scripts.log, expected);
  // The refused request ends without reaching the page; the page stays usable.
  KavHttpManager::instance()->stopAll();
  // Writes a text and reads it back to show that the page still answers after the requests are
  // stopped.
  set_element_text("l", "still here");
  EXPECT_EQ(get_element_text("l"), "still here");
  // Drops the manager together with its CA setting, so later tests do not inherit it.
  KavHttpManager::release();
}

TEST_F(WindowTest, CreatedOnceFittedToTheContent)
{
  write("other.html", "<html><body><p id=other></p></body></html>");
  const std::string page = "<html><body style='margin:0'><div style='width:300px;height:200px'></div></body></html>";
  ErrorLogCapture log;
  // The window is asked for at 640 by 480 while the content needs 300 by 200, so creation has to
  // resize and move it.
  ASSERT_TRUE(open(page, 640, 480));
  HWINDOW first = handle();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(get_app_window_handle(), first);
  // The height is asked for at the width just found, since the height of a page depends on its
  // width.
  const uint32_t cw = api->SciterGetMinWidth(first), ch = api->SciterGetMinHeight(first, cw);
  EXPECT_EQ(cw, 300u);
  EXPECT_EQ(ch, 200u);
  PlatformWindowFrame frame;
  ASSERT_TRUE(mac_get_requested_window_frame(frame));
  const int32_t title = mac_get_title_bar_height();
  EXPECT_GT(title, 0);
  // Centred on a screen of 1920 by 1080: x is 810. The title bar counts towards the height, so
  // with a bar of 28, y would be (1080 - 228) / 2 = 426.
  EXPECT_EQ(frame.x, (1920 - 300) / 2);
  EXPECT_EQ(frame.y, (1080 - (200 + title)) / 2);
  EXPECT_EQ(frame.width, 300);
  EXPECT_EQ(frame.height, 200 + title);
  EXPECT_EQ(log.texts("Reposition window to %dx%d"),
            std::vector<std::string>{"Reposition window to " + std::to_string(frame.x) + "x" +
                                     std::to_string(frame.y)});

  // A second creation changes nothing: same window, same page.
  EXPECT_TRUE(window->createWindow(800, 600, "other.html"));
  EXPECT_EQ(handle(), first);
  EXPECT_FALSE(element_exists("other"));
  EXPECT_EQ(window->skinFile(), "main.html");

  // A window whose size is the content's is left where it is.
  window.reset();
  platform->destroyWindow(first);
  window = std::make_unique<AppWindow>(mounts);
  log.clear();
  ASSERT_TRUE(window->createWindow(300, 200, "main.html"));
  // No frame was requested, though the content size is still measured and logged.
  EXPECT_FALSE(mac_get_requested_window_frame(frame));
  EXPECT_EQ(log.countFormat("Reposition window to %dx%d"), 0);
  EXPECT_EQ(log.texts("Sciter content size %ux%u"), std::vector<std::string>{"Sciter content size 300x200"});
}

TEST_F(WindowTest, MissingSkinFailsAndLeavesTheWindowEmpty)
{
  // The folder is mounted without a main.html in it.
  mountFolder();
  ErrorLogCapture log;
  EXPECT_FALSE(window->createWindow(640, 480, "main.html"));
  // The window itself exists even though creation reports failure; only the page is missing, so no
  // skin name is kept.
  EXPECT_NE(handle(), nullptr);
  EXPECT_EQ(log.texts("Couldn't get skin file %s"), std::vector<std::string>{"Couldn't get skin file main.html"});
  EXPECT_EQ(window->skinFile(), "");
  EXPECT_FALSE(window->loadSkin(nullptr));
}

TEST_F(WindowTest, SkinIsLocalizedAndReloadRestartsTheScripts)
{
  write("main.html", "<html><body><p id=t>v1</p><p id=l>@loc:no_such_key@</p></body></html>");
  mountFolder();
  ASSERT_TRUE(window->createWindow(640, 480, "main.html"));
  EXPECT_EQ(get_element_text("t"), "v1");
  EXPECT_EQ(get_element_text("l"), "no_such_key") << "a marker without a text gives its key";
  // The new text is seen only after the folder is mounted again, ahead of the reload.
  write("main.html", "<html><body><p id=t>v2</p></body></html>");
  mountFolder();
  // Capturing starts after creation, so the counts below belong to the reload alone.
  ErrorLogCapture log;
  EXPECT_TRUE(window->reload(false));
  EXPECT_EQ(get_element_text("t"), "v2");
  // The scripts' log was not cleared after creation, so the single entry also shows that creating
  // the window does not restart them.
  EXPECT_EQ(scripts.log, std::vector<std::string>{"reload"});
  EXPECT_EQ(log.countFormat("Reloading..."), 1);
  EXPECT_EQ(log.countFormat("Reload complete"), 1);
}
