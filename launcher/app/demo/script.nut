// The demo skin's entry script: the window's caption and a log line once
// the launcher is up.
let { setCaption } = require("app.window")
let { is_launched_from_steam } = require("launcher.vendors")

::onWindowCreated <- function() {
  setCaption("Kelvarn<b>DL</b> demo")
}

::onInitComplete <- function() {
  print($"Demo script ready, under Steam: {is_launched_from_steam()}")
}

::onApplicationExit <- function() {
  return true
}
