#pragma once
// The launcher's page behaviours, named in an element's CSS ("behavior:
// ext_href"): "ext_href" opens the element's link in the browser after a
// main-button press and release on it, "carousel" rotates its children
// every 15 seconds and takes new content from the scripts, "slides" rotates
// its children on per-slide times ("slide_time", as "5s" or "1m30s") driven
// by the main loop. Main thread.
#include <ui/sciterApi.h>

#include <cstdint>
#include <functional>

// The handler of a behaviour name (exact bytes), or false.
struct BehaviorHandler
{
  ElementEventProc proc = nullptr;
  void *tag = nullptr;
};
bool find_page_behavior(const char *name, HELEMENT element, BehaviorHandler &out);

// The scripts' updateCarousel: the content replaces the carousel's children
// at its next step; null or empty does nothing.
void update_carousel(const char *html);
// One main-loop pass of every slide show.
void tick_slides();
// Milliseconds until tick_slides moves some show (0: at once), -1 when no
// show is on the page: how long the main loop may sleep for them.
int32_t slides_due_in_ms();

constexpr uintptr_t CAROUSEL_TIMER_ID = 102;
constexpr uint32_t CAROUSEL_STEP_MS = 15000;
constexpr uint32_t DEFAULT_SLIDE_TIME_MS = 10000;

// The slides' monotonic millisecond clock (32 bits, wrapping); tests give
// their own. An empty function restores the real one.
using BehaviorClock = std::function<uint32_t()>;
void set_behavior_clock(BehaviorClock clock);
// "slide_time" of the element in milliseconds; 0 when missing or not a
// duration.
uint32_t slide_time_of(HELEMENT element);
// Forgets the slide shows, the shared slide index and the carousel's
// element and content (tests).
void reset_page_behaviors();
