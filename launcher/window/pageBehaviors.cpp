// The behaviour registry and the three behaviours of the launcher's pages.
#include <launcher/pageBehaviors.h>

#include "pageCalls.h"

#include <launcher/appPlatform.h>
#include <ui/sciterLoader.h>

#include <kav/kavEncoding.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace
{
using page_calls::api;

// One handler object serves every element of its behaviour; the engine
// never frees it (it lives as long as the process).
class PageBehavior
{
public:
  // The object puts itself at the front of the list: `next` takes the old head before the body
  // replaces it. So the object built last is found first.
  explicit PageBehavior(const char *name_) : name(name_), next(registry_head())
  {
    registry_head() = this;
  }
  virtual ~PageBehavior() = default;

  // Returned by reference, so the constructor can store a new head through it and
  // find_page_behavior can start its walk from it.
  static PageBehavior *&registry_head()
  {
    static PageBehavior *head = nullptr;
    return head;
  }

  // The engine's way in for the three behaviours. `tag` must be the PageBehavior pointer that
  // find_page_behavior stored, since it is cast straight back to that type. The result tells the
  // engine whether the call was handled.
  static bool proc(void *tag, HELEMENT he, uint32_t group, void *params)
  {
    PageBehavior *self = static_cast<PageBehavior *>(tag);
    // Here `params` is an output: the engine asks which event groups to send, and the answer is
    // written through it.
    if (group == SUBSCRIPTIONS_REQUEST)
    {
      *static_cast<uint32_t *>(params) = self->groups();
      return true;
    }
    if (group == HANDLE_INITIALIZATION)
    {
      // Attach and detach come even to a behaviour that did not ask for them: Carousel names only
      // HANDLE_TIMER and still does its setup in attached().
      const auto *init = static_cast<const InitializationParams *>(params);
      if (init->cmd == BEHAVIOR_ATTACH)
        self->attached(he);
      else if (init->cmd == BEHAVIOR_DETACH)
        self->detached(he);
      return true;
    }
    if (group == HANDLE_MOUSE)
      return self->mouse(he, *static_cast<const MouseParams *>(params));
    if (group == HANDLE_TIMER)
      return self->timer(he, static_cast<const TimerParams *>(params)->timerId);
    return false;
  }

  // The pointer is kept, not the text, so the name must live as long as the object. The three
  // behaviours pass string literals.
  const char *const name;
  PageBehavior *const next;

protected:
  // A behaviour that overrides mouse() or timer() must also name that group here, or the engine
  // has no reason to send it.
  virtual uint32_t groups() const = 0;
  virtual void attached(HELEMENT) {}
  virtual void detached(HELEMENT) {}
  virtual bool mouse(HELEMENT, const MouseParams &) { return false; }
  virtual bool timer(HELEMENT, uintptr_t) { return false; }
};

// Gives null for an index past the end or a failed call. set_current and attribute_of accept null,
// so callers may pass the result on unchecked.
HELEMENT nth_child(HELEMENT he, uint32_t n)
{
  HELEMENT child = nullptr;
  if (api().SciterGetNthChild(he, n, &child) != SCDOM_OK)
    return nullptr;
  return child;
}

// A failed count reads as no children, which callers treat as nothing to rotate.
uint32_t child_count(HELEMENT he)
{
  uint32_t n = 0;
  if (api().SciterGetChildrenCount(he, &n) != SCDOM_OK)
    return 0;
  return n;
}

// The second argument holds the bits to set and the third the bits to clear, so one of them is 0.
// The last one redraws the element.
void set_current(HELEMENT he, bool on)
{
  if (he)
    api().SciterSetElementState(he, on ? STATE_CURRENT : 0, on ? 0 : STATE_CURRENT, true);
}

// The receiver fills `out` during the call. A null element or a missing attribute leaves it empty,
// so a missing attribute and an empty one look the same.
std::string attribute_of(HELEMENT he, const char *name)
{
  std::string out;
  if (he)
    api().SciterGetAttributeByNameCB(he, name, page_calls::receive_utf8, &out);
  return out;
}

// 5 s and 250000000 ns give 5250. The cast keeps the low 32 bits, so the value starts again from 0
// after about 49.7 days; compare two times only by unsigned subtraction.
uint32_t monotonic_ms()
{
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint32_t(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

// Holds a replacement for the system clock. While it is empty, now_ms falls back to monotonic_ms.
BehaviorClock &behavior_clock()
{
  static BehaviorClock clock;
  return clock;
}

uint32_t now_ms() { return behavior_clock() ? behavior_clock()() : monotonic_ms(); }

// A link opened in the browser on the first release on the element after
// a main-button press on it.
class ExtHref final : public PageBehavior
{
public:
  ExtHref() : PageBehavior("ext_href") {}

protected:
  uint32_t groups() const override { return HANDLE_MOUSE; }
  // STATE_CURRENT on the element is the only record of the press, because one object serves every
  // link and can't keep it in a field. A release returns false, so it stays available to other
  // handlers.
  bool mouse(HELEMENT he, const MouseParams &p) override
  {
    // The buttons are compared as a whole: a press with a second button held down does not count.
    if (p.cmd == MOUSE_DOWN && p.button_state == MAIN_MOUSE_BUTTON)
    {
      set_current(he, true);
      return true;
    }
    if (p.cmd == MOUSE_UP)
    {
      uint32_t state = 0;
      api().SciterGetElementState(he, &state);
      if (state & STATE_CURRENT)
      {
        // Cleared before the link opens, so another release without a new press does nothing.
        set_current(he, false);
        // mac_open_url opens only http and https; anything else is logged.
        const std::string href = attribute_of(he, "href");
        if (!href.empty())
          mac_open_url(href.c_str(), href.size());
      }
    }
    return false;
  }
};

// Children rotated every 15 seconds; new content from the scripts shown as
// one more step, the old child removed one step later.
class Carousel final : public PageBehavior
{
public:
  Carousel() : PageBehavior("carousel") {}

  // Only copies the text; the next timer step puts it on the page. A second call before that step
  // replaces the first text. `html` must not be null, which update_carousel ensures.
  void setContent(const char *html)
  {
    pending = html;
    consumed = false;
  }
  // With `element` null, timer steps are ignored until the next attach. `consumed` must go back to
  // true along with the cleared text, or the next step would insert an empty string.
  void reset()
  {
    element = nullptr;
    current = 0;
    removalPending = false;
    pending.clear();
    consumed = true;
  }

protected:
  uint32_t groups() const override { return HANDLE_TIMER; }
  // The state is for one element: a later attach takes over, and timer() then ignores the earlier
  // element.
  void attached(HELEMENT he) override
  {
    element = he;
    current = 0;
    api().SciterSetTimer(he, CAROUSEL_STEP_MS, CAROUSEL_TIMER_ID);
    if (child_count(he))
      set_current(nth_child(he, 0), true);
  }
  // Every path returns true, because false would stop the engine's timer.
  bool timer(HELEMENT he, uintptr_t id) override
  {
    if (he != element || id != CAROUSEL_TIMER_ID)
      return true;
    if (removalPending)
    {
      // The old child sits at index 0 and the shown one at 1. Removing the first shifts the rest
      // down, so `current` goes from 1 to 0 and still means the same child.
      if (HELEMENT first = nth_child(he, 0))
      {
        api().SciterDetachElement(first);
        --current;
      }
      removalPending = false;
    }
    const uint32_t n = child_count(he);
    HELEMENT previous = nullptr, next = nullptr;
    if (consumed)
    {
      if (n == 0)
        return true;
      // With three children the index runs 0, 1, 2, 0. With one child both handles are equal and
      // the step ends there.
      const uint32_t index = current + 1 < n ? current + 1 : 0;
      previous = nth_child(he, current);
      next = nth_child(he, index);
      if (previous == next)
        return true;
      current = index;
    }
    else
    {
      const auto *bytes = reinterpret_cast<const uint8_t *>(pending.data());
      if (n > 0)
      {
        previous = nth_child(he, current);
        // Going backwards keeps the indexes still to visit valid after a detach. With three
        // children and `current` 2, children 1 and 0 go; the shown one ends at index 0 and the new
        // content starts at 1.
        for (uint32_t i = n; i-- > 0;)
          if (HELEMENT child = nth_child(he, i); child && child != previous)
            api().SciterDetachElement(child);
        api().SciterSetElementHtml(he, bytes, uint32_t(pending.size()), SIH_APPEND_AFTER_LAST);
        next = nth_child(he, 1);
        current = 1;
        removalPending = true;
      }
      else
      {
        // Nothing was shown, so nothing waits for removal. `previous` stays null and set_current
        // skips it.
        api().SciterSetElementHtml(he, bytes, uint32_t(pending.size()), SIH_REPLACE_CONTENT);
        current = 0;
        next = nth_child(he, 0);
      }
      consumed = true;
    }
    set_current(previous, false);
    set_current(next, true);
    return true;
  }

private:
  HELEMENT element = nullptr;
  uint32_t current = 0;
  bool removalPending = false;
  std::string pending;
  bool consumed = true;
};

// Children rotated on per-slide times by the main loop.
class Slides final : public PageBehavior
{
public:
  Slides() : PageBehavior("slides") {}

  void tick()
  {
    // Shows move in the order they were attached (the page's order), as
    // they share one index. A state change may make the engine detach a
    // show's behaviour (its style re-matched), which erases its entry: walk
    // a copy of the keys.
    std::vector<HELEMENT> elements;
    for (const auto &entry : table)
      elements.push_back(entry.first);
    for (HELEMENT he : elements)
    {
      // Looked up again for each element, because an earlier advance() may have erased this entry.
      auto it = find(he);
      if (it == table.end())
        continue;
      const uint32_t now = now_ms();
      const uint32_t last = it->second.lastChange;
      // Unsigned subtraction counts across a wrap of the 32-bit clock.
      const uint32_t elapsed = now - last;
      // With `last` 4294967000 and `now` 200, `elapsed` is 496.
      if (elapsed >= it->second.slideTime)
        advance(he);
    }
  }
  // Milliseconds until some show moves (0: now), -1 without shows.
  int32_t dueInMs()
  {
    int32_t soonest = -1;
    const uint32_t now = now_ms();
    for (const auto &entry : table)
    {
      const uint32_t elapsed = now - entry.second.lastChange;
      // A slide of 5000 ms shown for 1200 ms gives 3800; another with 500 ms left makes the result
      // 500.
      const int32_t in = elapsed >= entry.second.slideTime ? 0 : int32_t(entry.second.slideTime - elapsed);
      soonest = soonest < 0 ? in : std::min(soonest, in);
    }
    return soonest;
  }
  void reset()
  {
    table.clear();
    current = 0;
  }

protected:
  uint32_t groups() const override { return HANDLE_INITIALIZATION; }
  void attached(HELEMENT he) override
  {
    uint32_t defaultTime = slide_time_of(he);
    if (!defaultTime)
      defaultTime = DEFAULT_SLIDE_TIME_MS;
    Record r{defaultTime, defaultTime, now_ms()};
    const bool has_children = child_count(he) > 0;
    if (has_children)
      if (const uint32_t first = slide_time_of(nth_child(he, 0)))
        r.slideTime = first;
    // An element attached again keeps its place and restarts its time, so the table holds one
    // entry per element.
    if (auto it = find(he); it != table.end())
      it->second = r;
    else
      table.emplace_back(he, r);
    if (has_children)
      set_current(nth_child(he, 0), true);
  }
  // Can run inside advance(), from a state change, so no table iterator may be kept across
  // set_current.
  void detached(HELEMENT he) override
  {
    if (auto it = find(he); it != table.end())
      table.erase(it);
  }

private:
  // Milliseconds, with `lastChange` on the clock of now_ms. `slideTime` belongs to the slide now
  // shown; `defaultTime` stands in for slides without their own.
  struct Record
  {
    uint32_t defaultTime, slideTime, lastChange;
  };

  void advance(HELEMENT he)
  {
    const uint32_t n = child_count(he);
    if (n == 0)
      return;
    HELEMENT previous = nth_child(he, current);
    const uint32_t index = current + 1 < n ? current + 1 : 0;
    HELEMENT next = nth_child(he, index);
    if (previous == next)
      return;
    current = index;
    set_current(previous, false);
    if (!next)
      return;
    // Looked up only after the old slide's state change, which may have erased the entry. The new
    // times are stored before the next state change for the same reason.
    if (auto it = find(he); it != table.end())
    {
      const uint32_t t = slide_time_of(next);
      it->second.slideTime = t ? t : it->second.defaultTime;
      it->second.lastChange = now_ms();
    }
    set_current(next, true);
  }

  using Table = std::vector<std::pair<HELEMENT, Record>>;
  Table::iterator find(HELEMENT he)
  {
    return std::find_if(table.begin(), table.end(), [he](const auto &entry) { return entry.first == he; });
  }

  // In attach order; a page has a few shows at most.
  Table table;
  // One index for every slide show.
  uint32_t current = 0;
};

// Built in this order, so the registry reads "slides", "carousel", "ext_href".
ExtHref ext_href;
Carousel carousel;
Slides slides;
} // namespace

// Names are compared exactly, case included. `out` is written only on a match.
bool find_page_behavior(const char *name, HELEMENT, BehaviorHandler &out)
{
  for (PageBehavior *b = PageBehavior::registry_head(); b; b = b->next)
    if (std::strcmp(b->name, name) == 0)
    {
      out.proc = &PageBehavior::proc;
      out.tag = b;
      return true;
    }
  return false;
}

// Null or empty text is ignored, so the carousel keeps what it shows.
void update_carousel(const char *html)
{
  if (html && *html)
    carousel.setContent(html);
}

void tick_slides() { slides.tick(); }
int32_t slides_due_in_ms() { return slides.dueInMs(); }

// An empty clock brings the system clock back.
void set_behavior_clock(BehaviorClock clock) { behavior_clock() = std::move(clock); }

// 0 means no time of its own: the attribute is missing or empty, or it parses to zero or less.
// Callers then use their default.
uint32_t slide_time_of(HELEMENT element)
{
  const std::string text = attribute_of(element, "slide_time");
  const int32_t ms = text.empty() ? 0 : kav_parse_duration_ms(text);
  return ms > 0 ? uint32_t(ms) : 0;
}

// Drops the element handles and indexes kept for the page; the elements themselves are not
// touched.
void reset_page_behaviors()
{
  carousel.reset();
  slides.reset();
}
