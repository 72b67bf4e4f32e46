/*
 * Keeps a small page and its style sheet in memory as string literals, joined by a callback that
 * hands over the sheet when the page's link asks for it. The name skin.css stands both in that
 * link and in the callback, so the two must change together.
 */
#pragma once
// A launcher-like skin for the start-up bench: a header with the title and
// buttons, a news carousel, a game list, a progress row and settings
// controls; its style sheet comes through the resource callback.
#include <ui/sciterApi.h>

#include <cstring>

inline const char *demo_skin_html = R"(<!DOCTYPE html>
<html><head><link rel="stylesheet" href="skin.css"></head>
<body>
<div id="header"><span class="title">Kelvarn</span>
  <button id="settings" onClick="openSettings">Settings</button><button id="close" onClick="quit">X</button></div>
<div id="news" class="carousel"><div class="slide">Season update is live</div><div class="slide">New map</div>
  <div class="slide">Weekend event</div></div>
<ul id="games"><li class="game current">Game one</li><li class="game">Game two</li><li class="game">Game three</li>
  <li class="game">Game four</li></ul>
<div id="progress"><div id="bar" style="width:40%"></div><span id="status">Downloading 40%</span></div>
<div id="options"><input type="checkbox" id="seeding_on" checked> Seed after download
  <select id="curCircuitSel"><button value="production" selected>Production</button><button value="test">Test</button></select>
  <input type="text" id="folder" value="/home/user/Games"></div>
<div id="footer"><button id="play" class="big">Play</button></div>
</body></html>)";

// The status text is positioned absolutely inside the relative progress row, so it lies over the
// bar instead of below it.
inline const char *demo_skin_css = R"(
body { margin: 0; background-color: #1c2430; color: #e0e0e0; font-family: sans-serif; font-size: 14px; }
#header { height: 40px; background-color: #10161e; padding: 0 10px; }
.title { font-size: 20px; font-weight: bold; }
#news { height: 160px; margin: 10px; background-color: #283444; behavior: carousel; }
.slide { display: none; padding: 20px; font-size: 18px; }
.slide:current { display: block; }
#games { margin: 10px; padding: 0; }
.game { display: block; height: 28px; padding-left: 8px; }
.game:current { background-color: #3a5070; }
#progress { margin: 10px; height: 24px; background-color: #0c1016; position: relative; }
#bar { height: 24px; background-color: #40a060; }
#status { position: absolute; left: 10px; top: 4px; }
#options { margin: 10px; }
#footer { position: absolute; right: 20px; bottom: 20px; }
button.big { width: 160px; height: 48px; font-size: 20px; background-color: #e08020; }
)";

// Serves the skin's sheet at once; everything else is discarded.
inline uint32_t demo_skin_resources(SciterCallbackNotification *n, void *)
{
  // The code is checked before the cast because only a load request may be read as SciterLoadData.
  if (n->code != SC_LOAD_DATA)
    return 0;
  auto *ld = reinterpret_cast<SciterLoadData *>(n);
  const char16_t *want = u"skin.css";
  const char16_t *uri = ld->uri;
  // If the wanted name ends first, its terminator differs from the remaining character, so the
  // loop never reads past either string.
  while (*uri && *uri == *want)
    ++uri, ++want;
  // Both strings must be at their end: "skin.cs" leaves an "s" wanted and "skin.css2" leaves a "2"
  // over, so both are discarded.
  if (*uri || *want)
    return LOAD_DISCARD;
  // The literal has static storage, so the pointer stays valid after the return and nobody has to
  // free it.
  ld->outData = reinterpret_cast<const uint8_t *>(demo_skin_css);
  ld->outDataSize = uint32_t(strlen(demo_skin_css));
  return LOAD_OK;
}
