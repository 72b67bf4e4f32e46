// The demo world's skin script: login, manifest, download, check, play,
// all through the launcher's natives. The demo's own settings (addresses,
// the manifest key, the game folder, the run's switches) come from
// "demo_settings.nut", which scripts/demo writes for each run.
//
// Every change of the page goes through `page`, which sets the elements
// and prints the page's state as one "[page]" line when it changed (to the
// log and the standard output): the demo shows those lines as they come.
let sciter = require("launcher.sciter")
let { exit, setCaption } = require("app.window")
let { parse_json } = require("json")
let { read_text_from_file_on_disk } = require("tarsk.fs")
let kavpfile = require("kavpfile_parse")
let { stdout } = require("io")

// A native module this build lacks leaves its functions out; the page then
// says which one is missing instead of the script stopping at its start.
let missing = []
let function need(name) {
  try
    return require(name)
  catch (e) {
    missing.append(name)
    return {}
  }
}
let net = need("launcher.net")
let kav = need("launcher.kavdownload")
let sys = need("launcher.system")
let cfg = require("demo_settings.nut")

// The installed manifest's version ("" without one), its signature and a
// project's error text; each through its native where this build has it.
let function localVersion() {
  if ("getLocalGameVersion" in kav)
    return kav.getLocalGameVersion(cfg.gameFolder, cfg.project)
  return kavpfile.getStr($"{cfg.gameFolder}/{cfg.project}.kavp", "kavp/version") ?? ""
}
// Without the native the launcher's own check stands: a manifest the
// configured key did not sign ends its fetch with KAV2_ERROR_KAVP.
let signatureGood = @() !("checkKavpSign" in kav) || kav.checkKavpSign(cfg.gameFolder, cfg.project, cfg.signKey)
let errorText = @() "getErrorDesc" in kav ? kav.getErrorDesc(cfg.gameFolder, cfg.project) : ""

let state = {
  status = "Log in to install the demo game"
  error = ""
  percent = 0
  speed = ""
  eta = ""
  user = "not logged in"
  login = true
  install = false
  play = false
}
local lastLine = ""

// The buttons' states are read back from the page itself.
let onOff = @(id) sciter.isEnabled(id) ? "on" : "off"
let function printPage() {
  let line = $"[page] status=\"{state.status}\" progress={state.percent}% speed={state.speed} eta={state.eta} user=\"{state.user}\" login={onOff("login")} install={onOff("install")} play={onOff("play")} error=\"{state.error}\""
  if (line == lastLine)
    return
  lastLine = line
  // To the log, and at once to the standard output, where the demo shows it
  // while it happens (the log is written out in bursts).
  print(line)
  stdout.writestring(line + "\n")
  stdout.flush()
}

let function button(id, on) {
  if (on)
    sciter.enable(id)
  else
    sciter.disable(id)
}

// Sets the given fields of the page and redraws what they show.
let function page(changes) {
  foreach (k, v in changes)
    state[k] = v
  sciter.setText("status", state.status)
  sciter.setText("error", state.error)
  sciter.setText("percent", $"{state.percent}%")
  sciter.setText("speed", state.speed)
  sciter.setText("eta", state.eta)
  sciter.setText("user", state.user)
  sciter.setStyleAttribute("bar", "width", $"{state.percent}%")
  button("login", state.login)
  button("install", state.install)
  button("play", state.play)
  printPage()
}

let units = ["B", "KiB", "MiB", "GiB"]
let function speedText(stats) {
  let m = stats?.speed_m ?? 0
  let unit = units[m < 0 ? 0 : m > 3 ? 3 : m]
  return $"{stats?.speed ?? 0} {unit}/s"
}
let function etaText(stats) {
  let eta = stats?.eta ?? -1
  return eta < 0 ? "ETA -" : $"ETA {eta} s"
}

let function finishAuto(code) {
  if (cfg.auto) {
    print($"Demo road ends with code {code}")
    if (!(cfg?.stay ?? false))
      exit(code)
  }
}

let function kavError(what, code) {
  // The project's own description names what failed, where and why.
  local desc = errorText()
  if (desc == "")
    desc = code == kav.KAV2_ERROR_KAVP ? "the manifest is damaged or not signed with the demo key" : "no description"
  page({ status = $"{what} failed", error = $"Error {code}: {desc}", install = true, login = false })
  finishAuto(1)
}

local checkFiles = null
// A seeding run (scripts/demo --seed) ends in the seeding state: no check
// follows the download (a check would take the folder from the seeding),
// and the road ends two ticks later.
local seedTicks = 0

// The full update: a fresh folder is downloaded, an older version brought
// to the manifest's, broken files fetched again. It ends with done, or in
// the seeding state when the page asks to seed.
let function startDownload(why) {
  page({ status = why, percent = 0, install = false, play = false, error = "" })
  local ended = false
  let function finished() {
    if (ended)
      return
    ended = true
    if (cfg?.seedCheck) {
      page({ status = cfg.seed ? "Downloaded, seeding" : "Downloaded" })
      seedTicks = 2
      return
    }
    checkFiles()
  }
  kav.updateGameVersion(cfg.gameFolder, cfg.project, {
    progress = @(percent) page({ percent })
    state = function(st) {
      if (st == kav.KAV2_STATE_DOWNLOADING)
        page({ status = "Downloading" })
      else if (st == kav.KAV2_STATE_SEEDING)
        finished()
    }
    done = finished
    error = @(code) kavError("Download", code)
    status = @(stats) page({ speed = speedText(stats), eta = etaText(stats) })
    pack = @(pack) print($"Pack {pack} complete")
  })
}

local repaired = false
local playOnTick = 0

// The window check's picture is taken before the game starts: the second
// tick after the check presses Play.
::on3SecTick <- function() {
  if (playOnTick > 0 && --playOnTick == 0)
    ::onPlayClick()
  if (seedTicks > 0 && --seedTicks == 0)
    finishAuto(0)
}
checkFiles = function() {
  page({ status = "Checking installed files", percent = 0, speed = "", eta = "" })
  kav.checkFilesFast(cfg.gameFolder, cfg.project,
    @(percent) page({ percent }),
    function(intact) {
      if (!intact)
        return
      page({ status = "Check: all files intact", percent = 100, play = true, install = false })
      if (cfg.auto && !cfg.holdBeforePlay)
        ::onPlayClick()
      else if (cfg.auto)
        playOnTick = 2
    },
    function() {
      if (repaired) {
        page({ status = "Check: files still broken", error = "The repair did not help" })
        finishAuto(1)
        return
      }
      repaired = true
      startDownload("Check found broken files: repairing")
    },
    // An interrupted download left its files unfinished: it goes on.
    function() {
      repaired = true
      startDownload("Resuming the interrupted download")
    })
}

// The version installed before the manifest fetch: when the fetch brings
// the same one, the files are only checked (and repaired when broken).
local installedBefore = ""

let function manifestArrived() {
  if (!signatureGood()) {
    page({ status = "Manifest refused", error = "The manifest's signature does not match the demo key", install = false })
    finishAuto(1)
    return
  }
  let version = localVersion()
  page({ status = $"Manifest {version} fetched, signature good" })
  if (version == installedBefore)
    checkFiles()
  else
    startDownload(installedBefore == "" ? $"Downloading version {version}" : $"Updating {installedBefore} to {version}")
}

let function fetchManifest() {
  installedBefore = localVersion()
  page({ status = "Fetching the manifest", install = false, error = "" })
  kav.updateKavp(cfg.gameFolder, cfg.project, "",
    @(percent) null,
    @(st) st == kav.KAV2_STATE_DOWNLOADING_KAVP ? page({ status = "Fetching the manifest" }) : null,
    manifestArrived,
    @(code) kavError("Manifest fetch", code))
}

let function loginAnswer(text) {
  local answer = null
  try
    answer = parse_json(text)
  catch (e)
    answer = null
  if (answer?.status != "OK") {
    page({ status = "Login failed", error = answer?.msg ?? "No answer from the web API", login = true })
    finishAuto(3)
    return
  }
  page({ status = "Logged in", user = $"Logged in as {answer?.nick ?? cfg.login}", login = false, install = true })
  kav.setupCDN(cfg.kavpmaster, cfg.project, "", null,
    @(reason) page({ error = $"No CDN configuration: {reason}" }))
  if (cfg.auto)
    ::onInstallClick()
}

let function readPassword() {
  local text = ""
  foreach (c in read_text_from_file_on_disk(cfg.passwordFile))
    if (c > 32)
      text += c.tochar()
  return cfg.failLogin ? $"not-{text}" : text
}

::onLoginClick <- function() {
  let login = sciter.getValue("login_name", cfg.login)
  let password = cfg.auto ? readPassword() : sciter.getValue("login_password", "")
  page({ status = $"Logging in as {login}", error = "", login = false })
  let function loginFailed(reason) {
    page({ status = "Login failed", error = $"Cannot reach the web API: {reason}", login = true })
    finishAuto(3)
  }
  if (!net.httpPostJson($"{cfg.webApi}/login.php", { login, password }, loginAnswer, loginFailed))
    page({ status = "Login failed", error = "The login request did not start", login = true })
}

::onInstallClick <- function() {
  fetchManifest()
}

::onPlayClick <- function() {
  page({ status = "Starting the game", play = false })
  if (!sys.shellExecute("/bin/sh", cfg.gameExe, cfg.gameFolder, kav?.SW_SHOWNORMAL ?? 0)) {
    page({ status = "Play failed", error = "The game did not start" })
    finishAuto(1)
    return
  }
  page({ status = "Game started" })
  finishAuto(0)
}

::onQuit <- function() {
  exit(0)
}

::onWindowCreated <- function() {
  setCaption("Kelvarn<b>DL</b> demo world")
}

::onInitComplete <- function() {
  // Before any project is made: each new one takes its seeding choice from
  // the box.
  if (cfg?.seed)
    sciter.check("seeding_on")
  page({})
  if (missing.len() > 0) {
    page({ status = "This build lacks native modules", error = "Missing: " + ", ".join(missing), login = false })
    finishAuto(2)
    return
  }
  kav.overrideKavpmaster(cfg.kavpmaster)
  kav.setDownloadLimit(cfg.downloadLimit)
  // The news come from the web API's host, which thereby gets the bundle's
  // CA file for every later request to it (login, manifests, CDN).
  net.getGameNews($"{cfg.webApi}/news.html", @(text) sciter.setText("news", text))
  print($"Demo script ready (auto {cfg.auto})")
  if (cfg.auto)
    ::onLoginClick()
}

::onApplicationExit <- function() {
  return true
}
