// One skin per native module: each calls the module's natives from the
// real KelvarnDL, headless, and checks what they answer. The skins run side
// by side, a few launchers at a time.
#include "skinSuite.h"

#include <memory>

namespace
{
// A row pairs a label with a complete skin script and is built by plain brace initialisation from
// string literals. It holds bare pointers and owns nothing, which is fine for literals because
// they last as long as the program. A row filled from a temporary std::string would leave its
// pointers dangling by the time the test reads them.
struct ModuleSkin
{
  // Used only as the message of a failed expectation; it is never given to the launcher or used to
  // load a module. It can therefore be free text, as in "constants taken from their modules", and
  // one module may have several rows, as launcher.system does. Keep it distinct from the other
  // rows, since it is what tells a failing skin from its neighbours.
  const char *module;
  // The whole skin, which requires the modules it tests by itself. Each script here ends by
  // calling done(), some of them late: what is delivered after onInitComplete returns is checked
  // in on3SecTick, as for eventbus messages and the frp subscriber. The script with workers counts
  // down from 4 instead, for the removeTree, empty zipFolder and removeEmptySubfolders callbacks
  // and the tick, so a new worker that calls heard() needs a higher count. A callback that must
  // not come holds a check against null, which an answer of true or false cannot meet.
  const char *script;
};

// Rows are run in this order and in groups of neighbours, so a new row only has to be added to the
// list; the loops take the size from the array. The regexp2 and tarsk.math scripts use the
// delimiter R"nut( because they contain a closing parenthesis followed by a quote, as in
// "Point2(4, 6)", which would end a plain raw string in the middle of the script. Where a float is
// compared, the script avoids depending on its last digits: the euler round trip turns 0.5 into
// 0.5 * 1000 + 0.5 = 500.5 and cuts it to 500, so a slightly smaller result still passes.
const ModuleSkin MODULE_SKINS[] = {
  {"json", R"(let { check, done } = require("skincheck.nut")
let { parse_json, object_to_json_string, object_to_zstd_json, parse_json_from_zstd_stream } = require("json")
::onInitComplete <- function() {
  let v = parse_json("{\"a\": [1, 2.5, \"x\"], \"b\": null, \"c\": true}")
  check("parse_json array", v.a.len(), 3)
  check("parse_json float", v.a[1], 2.5)
  check("parse_json bool", v.c, true)
  check("round trip", parse_json(object_to_json_string(v)).a[2], "x")
  check("zstd round trip", parse_json_from_zstd_stream(object_to_zstd_json({ k = "v" })).k, "v")
  done()
}
)"},
  {"eventbus", R"(let { check, done } = require("skincheck.nut")
let { subscribe, subscribe_onehit, unsubscribe, send, has_listeners, send_foreign, has_foreign_listeners } = require("eventbus")
local got = []
let function onPing(payload) { got.append(payload.n) }
::onInitComplete <- function() {
  check("no listener yet", has_listeners("skin.ping"), false)
  check("subscribe", subscribe("skin.ping", onPing), true)
  check("listened", has_listeners("skin.ping"), true)
  check("subscribe_onehit", subscribe_onehit("skin.once", @(p) got.append("once")), true)
  check("no foreign listener", has_foreign_listeners("skin.ping"), false)
  send("skin.ping", { n = 1 })
  send("skin.once", {})
  send_foreign("skin.ping", { n = 9 })
  check("unsubscribe", unsubscribe("skin.ping", onPing), true)
  check("gone", has_listeners("skin.ping"), false)
}
::on3SecTick <- function() {
  // Delivered in the next passes, the one-hit listener once.
  check("delivered", got.len() > 0 && got[0] == 1, true)
  check("one-hit delivered", got.indexof("once") != null, true)
  done()
}
)"},
  {"launcher.sciter", R"(let { check, done } = require("skincheck.nut")
let sciter = require("launcher.sciter")
let { enable, disable, isEnabled, uncheck, isChecked, show, hide, isVisible, exists,
  setHtml, setText, setAttribute, setStyleAttribute, setValue, getValue, getControlState, setControlState,
  display, hidePartialOverflow, setOuterHtml } = sciter
let { STATE_CHECKED } = sciter
::onInitComplete <- function() {
  check("exists", exists("box"), true)
  check("missing", exists("nothing"), false)
  disable("btn")
  check("disabled", isEnabled("btn"), false)
  enable("btn")
  check("enabled", isEnabled("btn"), true)
  sciter.check("box")
  check("checked", isChecked("box"), true)
  check("checked state bit", (getControlState("box") & STATE_CHECKED) != 0, true)
  uncheck("box")
  check("unchecked", isChecked("box"), false)
  setControlState("box", STATE_CHECKED, 0)
  check("state set", isChecked("box"), true)
  hide("txt")
  check("hidden", isVisible("txt"), false)
  show("txt")
  check("shown", isVisible("txt"), true)
  display("txt", 0)
  check("display none", isVisible("txt"), false)
  display("txt", 1)
  check("display block", isVisible("txt"), true)
  display("txt", false)
  check("display false", isVisible("txt"), false)
  display("txt", true)
  check("display true", isVisible("txt"), true)
  setHtml("txt", "<b id=\"inner\">bold</b>")
  check("setHtml made the inner element", exists("inner"), true)
  setText("txt", "plain <i id=\"notmarkup\">x</i>")
  check("setText replaced it with text", exists("inner") || exists("notmarkup"), false)
  setOuterHtml("gone", "<p id=\"outer\">o</p>")
  check("outer html", exists("outer"), true)
  check("the element it replaced", exists("gone"), false)
  // An attribute is seen by the selectors of the natives that take one.
  setAttribute("txt", "data-k", "v")
  disable("#txt[data-k=w]")
  check("another value's selector misses", isEnabled("txt"), true)
  disable("#txt[data-k=v]")
  check("the attribute's selector finds it", isEnabled("txt"), false)
  enable("txt")
  setStyleAttribute("txt", "visibility", "hidden")
  check("setStyleAttribute visibility", isVisible("txt"), false)
  setStyleAttribute("txt", "visibility", "visible")
  check("setStyleAttribute back", isVisible("txt"), true)
  hidePartialOverflow("ovf")
  check("the child that fits stays", isVisible("fits"), true)
  check("the child sticking out is hidden", isVisible("sticks"), false)
  setValue("edit", "typed")
  check("value", getValue("edit", "none"), "typed")
  check("value default", getValue("nothing", "none"), "none")
  done()
}
)"},
  // The modules that also make their constants global: an author takes
  // them from the module all the same.
  {"constants taken from their modules", R"(let { check, done } = require("skincheck.nut")
let { KAV2_STATE_DOWNLOADING, KAV2_STATE_SEEDING, KAV2_ERROR_KAVP, KAV2_ERROR_NO_KAVP_DOWNLOADED
} = require("launcher.kavdownload")
let { MOUNT_FAIL } = require("launcher.system")
let kav = require("launcher.kavdownload")
::onInitComplete <- function() {
  check("KAV2_STATE_DOWNLOADING", KAV2_STATE_DOWNLOADING, 4)
  check("KAV2_STATE_SEEDING", KAV2_STATE_SEEDING, 6)
  check("KAV2_ERROR_KAVP", KAV2_ERROR_KAVP, 4)
  check("KAV2_ERROR_NO_KAVP_DOWNLOADED", KAV2_ERROR_NO_KAVP_DOWNLOADED, 10)
  check("MOUNT_FAIL is the module's", MOUNT_FAIL, require("launcher.system").MOUNT_FAIL)
  check("the module's field", kav.KAV2_STATE_DONE, 5)
  done()
}
)"},
  {"launcher.vendors", R"(let { check, done } = require("skincheck.nut")
let { is_launched_from_steam, get_steam_appid, isLaunchedFromEpic, isEpicLoggedIn, setEpicApi, getEpicToken } = require("launcher.vendors")
::onInitComplete <- function() {
  check("not from Steam", is_launched_from_steam(), false)
  check("no Steam app", get_steam_appid(), 0)
  check("not from Epic", isLaunchedFromEpic(), false)
  check("no Epic login", isEpicLoggedIn(), false)
  setEpicApi("a", "b", "c", "d", "e", "f")
  check("no Epic token", getEpicToken(), "")
  done()
}
)"},
  {"app.window", R"(let { check, checkNoThrow, done } = require("skincheck.nut")
let { setCaption, updateCarousel, infoMessage, errorMessage, questMessage, minimize, minimizeToTray,
  setTrayIconTooltip, displayTrayBalloon } = require("app.window")
::onInitComplete <- function() {
  checkNoThrow("setCaption", @() setCaption("Skin <b>caption</b>"))
  checkNoThrow("updateCarousel", @() updateCarousel("<div>slide</div>"))
  checkNoThrow("infoMessage", @() infoMessage("info", "more"))
  checkNoThrow("errorMessage", @() errorMessage("error", "more"))
  check("questMessage headless answers its Return button", questMessage("go on?", "more"), true)
  checkNoThrow("tray and minimise", function() {
    minimize()
    minimizeToTray()
    setTrayIconTooltip("t")
    displayTrayBalloon("a", "b")
  })
  done()
}
)"},
  {"tarsk.fs", R"(let { check, checkNoThrow, done } = require("skincheck.nut")
let { file_exists, dir_exists, mkdir, mkpath, remove_file, remove_dirtree, copy_file, copy_folder, move_folder,
  is_path_absolute, scan_folder, find_files, read_text_from_file, read_text_from_file_on_disk, write_text_to_file,
  stat, resolve_mountpoint } = require("tarsk.fs")
::onInitComplete <- function() {
  check("mkdir", mkdir("fs/a"))
  write_text_to_file("fs/a/one.txt", "one")
  check("file_exists", file_exists("fs/a/one.txt"))
  check("dir_exists", dir_exists("fs/a"))
  check("mkpath", mkpath("fs/b/x.txt"))
  check("copy_file", copy_file("fs/a/one.txt", "fs/b/two.txt"))
  check("read_text_from_file", read_text_from_file("fs/b/two.txt"), "one")
  check("read_text_from_file_on_disk", read_text_from_file_on_disk("fs/a/one.txt"), "one")
  check("stat size", stat("fs/a/one.txt").size, 3)
  check("stat of nothing", stat("fs/none"), null)
  check("copy_folder", copy_folder("fs/a", "fs/c"))
  check("copied", file_exists("fs/c/one.txt"))
  check("move_folder", move_folder("fs/c", "fs/d"))
  check("moved", file_exists("fs/d/one.txt") && !dir_exists("fs/c"), true)
  check("scan_folder", scan_folder({ root = "fs/a", files_suffix = "*.txt", recursive = false, vromfs = false, realfs = true }).len(), 1)
  check("find_files", find_files("fs/a/*").len(), 1)
  check("remove_file", remove_file("fs/b/two.txt"))
  check("remove_dirtree", remove_dirtree("fs/d"))
  check("removed", dir_exists("fs/d"), false)
  check("is_path_absolute", is_path_absolute("/usr") && !is_path_absolute("ui/a.png"), true)
  check("resolve_mountpoint plain", resolve_mountpoint("plain/a"), "plain/a")
  done()
}
)"},
  {"launcher.system", R"(let { check, checkNoThrow, done } = require("skincheck.nut")
let sys = require("launcher.system")
::onInitComplete <- function() {
  check("getFreeDisk", sys.getFreeDisk(".") > 0, true)
  check("isFullPath", sys.isFullPath("/a") && !sys.isFullPath("a"), true)
  check("makeFullPath", sys.makeFullPath("/base", "x/y"), "/base/x/y")
  check("getGameDir", typeof sys.getGameDir(), "string")
  check("getResource", sys.getResource("skincheck.nut").len() > 0, true)
  check("doesResourceExist", sys.doesResourceExist("skincheck.nut") && !sys.doesResourceExist("none.txt"), true)
  check("getUninstallGameFlag", sys.getUninstallGameFlag(), false)
  check("haveSSE41", sys.haveSSE41(), true)
  check("isNvidia", sys.isNvidia(), false)
  check("getSystemLang", sys.getSystemLang(), "en")
  check("getSystemSubLang", sys.getSystemSubLang(), "")
  check("getDefaultLanguage", typeof sys.getDefaultLanguage(), "string")
  check("getResolutions", typeof sys.getResolutions(0, 0), "array")
  check("dllExportExist", sys.dllExportExist("a", "b"), false)
  check("getLauncherId", sys.getLauncherId(), "SkinSuite")
  check("getReleaseSuffix", sys.getReleaseSuffix(), "")
  check("getLauncherLogPath", sys.getLauncherLogPath().len() > 0, true)
  check("getLauncherVersion", sys.getLauncherVersion(), "1.0.3.79")
  check("selfUpdateFallback", sys.selfUpdateFallback(), true)
  check("isBackground", sys.isBackground(), false)
  check("bgUpdateWasUsed", sys.bgUpdateWasUsed(), false)
  check("executeProcess", sys.executeProcess("/bin/true", "", ".", 0), false)
  checkNoThrow("the switches that do nothing here", function() {
    sys.setRunMinimizedToTray(true)
    sys.flushDebugFile()
    sys.sleep(1)
    sys.setAutoexecution(false)
    sys.backgroundComplete()
    sys.uninstallBgUpdate("x")
  })
  done()
}
)"},
  {"launcher.system, its workers and the rest", R"(let { check, checkNoThrow, done } = require("skincheck.nut")
let sys = require("launcher.system")
let { mkdir, mkpath, write_text_to_file, file_exists, dir_exists, stat, read_text_from_file_on_disk } = require("tarsk.fs")
local waiting = 4
let function heard() {
  if (--waiting == 0)
    done()
}
::onInitComplete <- function() {
  mkdir("work/tree/a/b")
  write_text_to_file("work/tree/a/one.txt", "one")
  mkdir("work/hollow/x/y")
  write_text_to_file("work/hollow/keep.txt", "k")
  mkdir("work/logs")
  foreach (n in ["1", "2", "3"])
    write_text_to_file($"work/logs/{n}.txt", n)
  sys.zipFolder("work/tree", "work/tree.zip", function(ok) {
    check("zipFolder", ok, true)
    check("the archive was written", (stat("work/tree.zip")?.size ?? 0) > 0, true)
    sys.removeTree("work/tree", function() {
      check("removeTree empties the folder", file_exists("work/tree/a/one.txt") || dir_exists("work/tree/a"), false)
      check("removeTree keeps the folder itself", dir_exists("work/tree"), true)
      heard()
    })
  })
  // A folder of empty folders has nothing to zip; a missing one is not
  // answered at all.
  mkdir("work/void/v")
  sys.zipFolder("work/void", "work/void.zip", function(ok) {
    check("zipFolder of nothing", ok, false)
    check("no archive of nothing", file_exists("work/void.zip"), false)
    heard()
  })
  sys.zipFolder("work/none", "work/none.zip", @(ok) check("a missing folder is not answered", ok, null))
  sys.removeEmptySubfolders("work/hollow", function() {
    check("removeEmptySubfolders", dir_exists("work/hollow/x"), false)
    check("a file's folder stays", read_text_from_file_on_disk("work/hollow/keep.txt"), "k")
    heard()
  })
  sys.cleanupLogs([["work/logs", 0, 1, 0]])
  check("shellExecute starts a program", sys.shellExecute("/bin/sh", "-c true", ".", SW_SHOWNORMAL), true)
  check("shellExecute of nothing", sys.shellExecute("", "", ".", SW_SHOWNORMAL), false)
  check("executeProcessAndWaitAsync runs nothing here",
    sys.executeProcessAndWaitAsync("/bin/true", "", ".", false, @(code) check("its callback", code, null)), false)
  check("getResourceLocalized", sys.getResourceLocalized("skincheck.nut").len() > 0, true)
  check("getResourceLocalized of nothing", sys.getResourceLocalized("none.txt"), "")
  check("addLocalizationWithLang of nothing", sys.addLocalizationWithLang("none.csv", "English"), false)
  check("getGpuNameUnderscore", sys.getGpuNameUnderscore(), "unknown")
  check("getGpuInfo", sys.getGpuInfo(@(info) check("GPU info told", info, null)), null)
  check("getSystemLocation", typeof sys.getSystemLocation(), "string")
  check("mountDir without devmount", sys.mountDir("dev", "work"), false)
  check("kavpHandleZipSection without a project", sys.kavpHandleZipSection("", ""), false)
  checkNoThrow("enableBgUpdate", @() sys.enableBgUpdate(true, "a", "b", "c", "d", @() null))
  check("the platform", platformMac, 1)
}
::on3SecTick <- function() {
  local left = 0
  foreach (n in ["1", "2", "3"])
    if (file_exists($"work/logs/{n}.txt"))
      left++
  check("cleanupLogs keeps as many as it is told", left, 1)
  heard()
}
)"},
  {"utf8", R"(let { check, done } = require("skincheck.nut")
let utf8 = require("utf8")
::onInitComplete <- function() {
  let u = utf8("Äbc Ü")
  check("constructed from a local", u != null, true)
  check("charCount", u.charCount(), 5)
  check("str", u.str(), "Äbc Ü")
  check("toLower", u.toLower(), "äbc ü")
  check("toUpper", u.toUpper(), "ÄBC Ü")
  check("slice", u.slice(1, 3), "bc")
  check("indexof", u.indexof("Ü"), 4)
  check("indexof missing", u.indexof("x"), null)
  check("strtr", u.strtr("b", "B"), "ÄBc Ü")
  done()
}
)"},
  {"regexp2", R"nut(let { check, done } = require("skincheck.nut")
let regexp2 = require("regexp2")
::onInitComplete <- function() {
  let re = regexp2(@"(\d+)-(\d+)")
  check("constructed from a local", re != null, true)
  check("match", re.match("a 12-34 b"), true)
  check("fullmatch", re.fullmatch("12-34"), true)
  check("no fullmatch", re.fullmatch("a 12-34"), false)
  check("replace", re.replace("x", "1-2 and 3-4"), "x and x")
  check("pattern", re.pattern(), @"(\d+)-(\d+)")
  check("multiExtract", re.multiExtract("\\2:\\1", "1-2 3-4").len(), 2)
  done()
}
)nut"},
  {"DataBlock", R"(let { check, done } = require("skincheck.nut")
let DataBlock = require("DataBlock")
::onInitComplete <- function() {
  let blk = DataBlock()
  check("constructed from a local", blk != null, true)
  blk.setStr("name", "skin")
  blk.setInt("count", 3)
  blk.setBool("on", true)
  blk.setReal("ratio", 0.5)
  let sub = blk.addBlock("sub")
  sub.setStr("inner", "x")
  check("getStr", blk.getStr("name", ""), "skin")
  check("getInt", blk.getInt("count", 0), 3)
  check("getBool", blk.getBool("on", false), true)
  check("getReal", blk.getReal("ratio", 0.0), 0.5)
  check("paramExists", blk.paramExists("count"), true)
  check("blockExists", blk.blockExists("sub"), true)
  check("getBlockByName", blk.getBlockByName("sub").getStr("inner", ""), "x")
  check("getBlockName", blk.getBlockByName("sub").getBlockName(), "sub")
  blk.removeParam("count")
  check("removeParam", blk.paramExists("count"), false)
  blk.removeBlock("sub")
  check("removeBlock", blk.blockExists("sub"), false)
  done()
}
)"},
  {"tarsk.math", R"nut(let { check, done } = require("skincheck.nut")
let { Point2, Point3, IPoint2, Color4, E3DCOLOR, Quat, TMatrix, cvt, norm_s_ang, euler_to_quat, quat_to_euler,
  make_tm_axis } = require("tarsk.math")
::onInitComplete <- function() {
  let p = Point2(3, 4)
  check("Point2 constructed from a local", p.length(), 5.0)
  check("Point2 sum", (Point2(1, 2) + Point2(3, 4)).tostring(), "Point2(4, 6)")
  check("Point3 length", Point3(1, 2, 2).length(), 3.0)
  check("IPoint2 members", IPoint2(5, 6).x + IPoint2(5, 6).y, 11)
  check("Color4 member", Color4(0.5, 0.25, 1, 1).g, 0.25)
  check("E3DCOLOR member", E3DCOLOR(1, 2, 3, 4).b, 3)
  check("cvt inside", cvt(5.0, 0.0, 10.0, 0.0, 100.0), 50.0)
  check("cvt clamped", cvt(20.0, 0.0, 10.0, 0.0, 100.0), 100.0)
  check("norm_s_ang", norm_s_ang(0.0), 0.0)
  check("euler round trip", (quat_to_euler(euler_to_quat(Point3(0.5, 0, 0))).x * 1000 + 0.5).tointeger(), 500)
  check("make_tm_axis", typeof make_tm_axis(Point3(0, 1, 0), 0.0), "TMatrix")
  check("Quat constructed from a local", Quat() != null, true)
  check("TMatrix constructed from a local", TMatrix() != null, true)
  done()
}
)nut"},
  {"frp", R"(let { check, done } = require("skincheck.nut")
let { Watched, Computed } = require("frp")
class Counter(Watched) {
  constructor(v) { base.constructor(v) }
  function bump() { this.set(this.get() + 1) }
}
::onInitComplete <- function() {
  let w = Watched(3)
  check("Watched constructed from a local", w != null, true)
  check("get", w.get(), 3)
  let told = { value = null }
  w.subscribe(function(v) { told.value = v })
  w.set(4)
  let c = Computed(@() w.get() * 2)
  check("Computed", c.get(), 8)
  let n = Counter(1)
  let fromSub = Computed(@() n.get() + 100)
  n.bump()
  check("a script subclass of Watched as a source", fromSub.get(), 102)
  check("trigger", w.trigger() != null, true)
  // Kept: an observable nobody holds is gone with its subscribers.
  ::skinTold <- told
  ::skinWatched <- w
}
::on3SecTick <- function() {
  check("subscriber told", ::skinTold.value, 4)
  done()
}
)"},
};

// Each skin gets this page, but the ids serve the launcher.sciter script, which looks up btn, box,
// txt, gone, edit, ovf, fits and sticks. The ids nothing, inner, notmarkup and outer must stay out
// of it, as the script checks that they are absent or that its own calls create them. The sizes
// matter too: in the box of 100 by 20 pixels, fits is 50 wide and sticks is 300, while their
// heights add up to 10 + 10 = 20. Only the width makes sticks overflow, so hidePartialOverflow
// must hide that one and leave fits visible.
const char MODULE_PAGE[] = "<html><body><button id=\"btn\">B</button><input type=\"checkbox\" id=\"box\"/>"
                           "<p id=\"txt\">T</p><div id=\"gone\">g</div><input type=\"text\" id=\"edit\"/>"
                           "<div id=\"ovf\" style=\"width: 100px; height: 20px; overflow: hidden\">"
                           "<div id=\"fits\" style=\"width: 50px; height: 10px\"></div>"
                           "<div id=\"sticks\" style=\"width: 300px; height: 10px\"></div></div></body></html>";
} // namespace

// Works through the table in batches: all launchers of a batch are started first, then each is
// finished and judged, and only then does the next batch begin. The rows share one test case, so
// the result of a single module shows up as a failed expectation carrying the row's label, not as
// a test of its own. A failed skin does not keep the later ones from running.
TEST(SkinModules, EachModulesNativesAnswerFromTheRealLauncher)
{
  // The upper bound on launchers this test has running together. Raising it shortens the test but
  // loads the machine more, which can slow down scripts that wait for ticks or worker callbacks.
  // It must not be 0: the outer loop advances by this value and would then never end.
  constexpr size_t at_once = 4;
  // Here from is the table index of the batch's first row. With the 14 rows above it takes the
  // values 0, 4, 8 and 12, giving three batches of four and a last one of two. The condition
  // guarantees that a batch has at least one row. A slow skin holds back the next batch, since no
  // launcher of that batch starts before this one is collected.
  for (size_t from = 0; from < std::size(MODULE_SKINS); from += at_once)
  {
    // The bundles are kept until the end of the batch because finish() is called on the same
    // bundle that started the run. Holding them by pointer keeps each bundle at one address while
    // the vector grows, so a bundle with a launcher already running is never moved. Being local to
    // the loop body, they are destroyed before the next batch creates its own.
    std::vector<std::unique_ptr<SkinBundle>> skins;
    // Parallel to skins: runs[k] belongs to skins[k], which holds because each pass of the loop
    // below adds exactly one element to both. It is declared after skins so that it is destroyed
    // first, and no run outlives the bundle it was started from.
    std::vector<LauncherRun> runs;
    // The upper end is clipped to the table for a last batch that is not full. At from = 12 it is
    // min(16, 14) = 14, so i takes 12 and 13; without the clipping the loop would read
    // MODULE_SKINS[14], past the end of the array.
    for (size_t i = from; i < std::min(from + at_once, std::size(MODULE_SKINS)); i++)
    {
      // A fresh skin for each row, so nothing set for one script carries over to the next. Only
      // the script goes in; the row's label stays behind in the table and is looked up again by
      // index when the result is judged.
      Skin s{MODULE_SKINS[i].script};
      // Has to be set before the bundle is constructed from s on the next line. The page is the
      // same for every row, which spares the table a third column that only one script would need.
      s.html = MODULE_PAGE;
      // The bundle must be in the vector before it is started, because the next line reaches it
      // through back() and the second loop finds it again by its position.
      skins.push_back(std::make_unique<SkinBundle>(s));
      // Starts the launcher and keeps its handle without collecting the outcome. This is why
      // start() and finish() are called separately here, where a test with a single skin can use
      // run(): finishing inside this loop would make the skins run one after another and leave
      // at_once without effect.
      runs.push_back(skins.back()->start());
    }
    // Entered only when the whole batch has been started. Outcomes are collected in table order,
    // so a skin that ends early simply waits for its turn, and the batch takes about as long as
    // its slowest skin. The index k counts within the batch, hence from + k for the label: from =
    // 8 and k = 2 give row 10, regexp2. EXPECT_TRUE matters here, as an ASSERT_TRUE would leave
    // the test at the first failure with the remaining launchers of the batch never finished.
    for (size_t k = 0; k < skins.size(); k++)
      EXPECT_TRUE(skin_passed(skins[k]->finish(runs[k]))) << MODULE_SKINS[from + k].module;
  }
}
