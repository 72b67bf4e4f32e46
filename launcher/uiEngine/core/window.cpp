// One window of the engine: its page, handlers, behaviours, timers, layout and backend.
// Everything runs on the thread that created the window; only SciterDataReady queues bytes from another thread.
#include "window.h"

#include "layout.h"
#include "utf.h"
#include <ui/displayChoice.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

namespace ui
{
namespace
{
// The live windows by address. A handle can be looked up here without being dereferenced, so a
// stale one does no harm in is_window.
std::unordered_set<const Window *> &windows()
{
  static std::unordered_set<const Window *> all;
  return all;
}
DisplayBackendFactory display_factory = nullptr;

bool has_scheme(std::string_view url)
{
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0)
    return false;
  return std::all_of(url.begin(), url.begin() + ptrdiff_t(colon),
    [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; });
}

bool is_stylesheet_link(const UiNode *n)
{
  const std::string *rel = n->attr("rel");
  return n->tag == "link" && rel && ascii_iequals(*rel, "stylesheet");
}
} // namespace

bool headless_requested() { return ui_headless_requested(); }

void set_display_backend_factory(DisplayBackendFactory factory) { display_factory = factory; }

HeadlessBackend::HeadlessBackend(const SciterRect &frame)
  : width_(std::max(0, frame.right - frame.left)), height_(std::max(0, frame.bottom - frame.top))
{
}

void HeadlessBackend::pump_events(bool wait, uint32_t timeout_ms)
{
  // wake_pending_ is read and changed under the mutex, so a wake that comes before the wait is not
  // lost: the predicate is already true and the wait returns at once. Several wakes before one
  // pump count as one.
  std::unique_lock lock(mutex_);
  if (wait && timeout_ms == UI_PUMP_NO_TIMEOUT)
    woken_.wait(lock, [&] { return wake_pending_; });
  else if (wait && !wake_pending_)
    woken_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return wake_pending_; });
  wake_pending_ = false;
}

void HeadlessBackend::wake()
{
  std::lock_guard lock(mutex_);
  wake_pending_ = true;
  woken_.notify_all();
}

void HeadlessBackend::client_size(int32_t &w, int32_t &h) const
{
  w = width_;
  h = height_;
}

void HeadlessBackend::screen_size(int32_t &w, int32_t &h) const
{
  w = 1920;
  h = 1080;
}

void HeadlessBackend::set_frame(int32_t, int32_t, int32_t w, int32_t h)
{
  // The height given includes the title bar: 628 leaves a client height of 600. Negative sizes
  // become 0.
  width_ = std::max(0, w);
  height_ = std::max(0, h - title_bar_height());
}

Window::Window(uint32_t flags, const SciterRect &frame) : owner_(std::this_thread::get_id())
{
  if (display_factory && !headless_requested())
    backend_ = display_factory(*this, flags, frame);
  // Also reached when the factory returns null, so backend_ is set from here on.
  if (!backend_)
    backend_ = std::make_unique<HeadlessBackend>(frame);
  windows().insert(this);
}

Window::~Window()
{
  // Taken off the list first, so is_window already refuses this window while the rest is torn
  // down.
  windows().erase(this);
  layout_.reset();
  if (root_)
    orphans_.push_back(root_);
  // The window takes its whole page with it, pins or not: a handle kept
  // past this point is refused as stale.
  for (UiNode *n : orphans_)
    if (is_live(n))
      walk_elements(n, [](UiNode *d) { d->use_count = 0; });
  // is_live is asked before the parent is read, since a node listed here may have been freed along
  // with an earlier one.
  for (UiNode *n : orphans_)
    if (is_live(n) && !n->parent)
      free_node(n);
}

bool Window::is_window(const Window *w) { return w && windows().count(w); }

void Window::set_callback(SciterHostCallback cb, void *param)
{
  callback_ = cb;
  callback_param_ = param;
}

// Replaces the whole page. The old tree is not freed here but handed to orphans_, because pinned
// handles or a handler still running may refer to its nodes; sweep frees it at the end of a pump.
bool Window::load_html(std::string_view html, std::u16string_view base_url)
{
  if (root_)
  {
    detach_behaviors(root_);
    forget_node_refs(root_);
    orphans_.push_back(root_);
    root_ = nullptr;
  }
  // Timers hold node pointers and resources belong to one page, so neither may outlive the old
  // tree. Clearing resources_ also tells a request in progress that its page is gone.
  timers_.clear();
  resources_.clear();
  base_url_ = utf16_to_utf8(base_url);
  parsed_ = false;
  root_ = parse_document(html, this);
  if (!root_)
    return false;
  parsed_ = true;
  sheets_dirty_ = true;
  // The first control marked autofocus takes the focus, as on a browser's
  // page load.
  UiNode *autofocus = nullptr;
  walk_elements(root_, [&](UiNode *n) {
    if (!autofocus && n->attr("autofocus") && control_type(n) != CTL_NO && !is_disabled(n))
      autofocus = n;
  });
  if (autofocus)
    set_focus(autofocus);
  collect_requests(root_);
  behaviors_dirty_ = true;
  attach_behaviors();
  backend_->invalidate();
  return true;
}

// A discarded resource counts as settled, so one the host refuses does not hold the page back; one
// still pending does.
bool Window::dom_ready() const
{
  return parsed_ && std::none_of(resources_.begin(), resources_.end(),
                      [](const auto &kv) { return kv.second.state == Resource::Pending; });
}

// With the base "app/ui/main.htm", "a.css" becomes "app/ui/a.css". URLs with a scheme or a leading
// slash stay as they are, as does any URL when the base is empty or has no slash.
std::string Window::resolve_url(std::string_view url) const
{
  if (base_url_.empty() || has_scheme(url) || (!url.empty() && url[0] == '/'))
    return std::string(url);
  const size_t slash = base_url_.rfind('/');
  return slash == std::string::npos ? std::string(url) : base_url_.substr(0, slash + 1) + std::string(url);
}

// May be run over the same nodes again, as set_html does through content_changed: request ignores
// URLs it already knows.
void Window::collect_requests(UiNode *subtree)
{
  walk_elements(subtree, [&](UiNode *n) {
    if (n->tag == "link")
    {
      if (const std::string *href = n->attr("href"); href && !href->empty())
        request(resolve_url(*href), is_stylesheet_link(n) ? RT_DATA_STYLE : RT_DATA_HTML, n);
    }
    else if (n->tag == "img")
    {
      if (const std::string *src = n->attr("src"); src && !src->empty())
        request(resolve_url(*src), RT_DATA_IMAGE, n);
    }
    else if (n->tag == "style")
      for (const std::string &url : parse_stylesheet(text_content(n)).imports)
        request(resolve_url(url), RT_DATA_STYLE, n);
  });
}

void Window::request(const std::string &url, uint32_t type, UiNode *initiator)
{
  if (resources_.count(url))
    return;
  // The entry is made before the host is called, so that data_ready called from inside the
  // callback finds it with its type. It also ends import cycles: a second request for the same URL
  // returns above.
  Resource &res = resources_[url];
  res.type = type;
  if (!callback_)
  {
    res.state = Resource::Discarded; // nothing of its own to load from: the host serves every resource
    return;
  }
  // A named variable, since ld only points at its characters and they must last through the
  // callback.
  const std::u16string uri = utf8_to_utf16(url);
  SciterLoadData ld{SC_LOAD_DATA, reinterpret_cast<HWINDOW>(this), uri.c_str(), nullptr, 0, type, initiator};
  const uint32_t answer = callback_(reinterpret_cast<SciterCallbackNotification *>(&ld), callback_param_);
  // Looked up again instead of using res: the callback may have loaded another page, which clears
  // the map and leaves res dangling.
  auto it = resources_.find(url);
  if (it == resources_.end())
    return; // the page was replaced from inside the callback
  // LOAD_OK without data leaves the resource pending, to be delivered later through data_ready. A
  // refusal discards it only while it is still pending, so bytes delivered during the callback are
  // kept.
  if (ld.outData && answer == LOAD_OK)
    apply_data(url, std::string(reinterpret_cast<const char *>(ld.outData), ld.outDataSize));
  else if (answer != LOAD_OK && it->second.state == Resource::Pending)
    it->second.state = Resource::Discarded;
}

// Callable from any thread. The bytes are copied into the queue before it returns, so the caller
// may release its buffer; null data counts as empty.
bool Window::data_ready(std::u16string_view uri, const uint8_t *data, uint32_t size)
{
  {
    std::lock_guard lock(queue_mutex_);
    queue_.emplace_back(utf16_to_utf8(uri), std::string(reinterpret_cast<const char *>(data), data ? size : 0));
  }
  // On the owner thread the queue is emptied at once, earlier items from other threads first. From
  // another thread the pump is woken to do it.
  if (std::this_thread::get_id() == owner_)
    apply_queued_data();
  else
    backend_->wake();
  return true;
}

void Window::apply_queued_data()
{
  for (;;)
  {
    std::pair<std::string, std::string> item;
    {
      // Held only while one item is taken out. apply_data can call the host, which may call
      // data_ready, and that locks the same non-recursive mutex.
      std::lock_guard lock(queue_mutex_);
      if (queue_.empty())
        return;
      item = std::move(queue_.front());
      queue_.pop_front();
    }
    apply_data(item.first, std::move(item.second));
  }
}

void Window::apply_data(const std::string &uri, std::string bytes)
{
  auto it = resources_.find(uri);
  if (it == resources_.end())
  {
    // Not asked for (yet): kept, so a later request of this page finds it.
    Resource &res = resources_[uri];
    res.state = Resource::Ready;
    res.data = std::move(bytes);
    return;
  }
  Resource &res = it->second;
  res.state = Resource::Ready;
  res.data = std::move(bytes);
  if (res.type == RT_DATA_STYLE)
  {
    // Kept in a local list because each request can call the host, and a page loaded from there
    // destroys res. For the same reason res is not touched after the loop.
    const std::vector<std::string> imports = parse_stylesheet(res.data).imports;
    for (const std::string &url : imports)
      request(resolve_url(url), RT_DATA_STYLE, nullptr);
    // Set before attaching, so that behaviours are matched against sheets that include the new
    // one.
    sheets_dirty_ = behaviors_dirty_ = true;
    attach_behaviors();
  }
  backend_->invalidate();
}

// Null while the resource is pending or discarded. The pointer leads into resources_, so it must
// not be kept across a page load.
const std::string *Window::resource_data(const std::string &uri) const
{
  auto it = resources_.find(uri);
  return it != resources_.end() && it->second.state == Resource::Ready ? &it->second.data : nullptr;
}

// Parses the page's sheets again only after something marked them dirty. The pointers returned
// last until the next rebuild, so callers should not store them.
const std::vector<const StyleSheet *> &Window::sheets()
{
  if (!sheets_dirty_)
    return sheet_ptrs_;
  sheet_store_.clear();
  std::vector<std::string> seen;
  auto add_sheet = [&](auto &self, std::string_view text, int depth) -> void {
    StyleSheet sheet = parse_stylesheet(text);
    // Imported sheets are stored before the one that imports them, so its own rules come later in
    // the cascade. The depth limit ends imports that go in circles. The lambda receives itself as
    // self, as it has no name to call.
    if (depth < 8)
      for (const std::string &url : sheet.imports)
        if (const std::string *data = resource_data(resolve_url(url)))
          self(self, *data, depth + 1);
    sheet_store_.push_back(std::move(sheet));
  };
  if (root_)
    walk_elements(root_, [&](UiNode *n) {
      if (n->tag == "style")
        add_sheet(add_sheet, text_content(n), 0);
      else if (is_stylesheet_link(n))
        if (const std::string *href = n->attr("href"))
          if (const std::string *data = resource_data(resolve_url(*href)))
            add_sheet(add_sheet, *data, 0);
    });
  // Addresses are taken only once the store is complete, because each push_back above may move the
  // sheets.
  sheet_ptrs_.clear();
  for (const StyleSheet &s : sheet_store_)
    sheet_ptrs_.push_back(&s);
  sheets_dirty_ = false;
  return sheet_ptrs_;
}

// For an inherited property the search climbs until an ancestor has a value: "color" set on the
// body answers for a span inside it. For any other name only the node itself is asked, and nullopt
// means no rule sets it.
std::optional<std::string> Window::style_value(const UiNode *node, std::string_view name)
{
  static constexpr std::string_view inherited[] = {"visibility", "color", "font-family", "font-size", "font-weight",
    "font-style", "cursor", "text-align", "line-height", "white-space"};
  const bool inherits = std::find(std::begin(inherited), std::end(inherited), name) != std::end(inherited);
  for (const UiNode *n = node; n; n = inherits ? n->parent : nullptr)
    if (auto v = cascaded_value(n, name, sheets()))
      return v;
  return std::nullopt;
}

// Puts a node without a parent on the list, so that sweep frees it if nothing inserts or pins it.
// Once it has been inserted, sweep merely drops it from the list.
void Window::adopt_orphan(UiNode *node)
{
  node->window = this;
  orphans_.push_back(node);
}

// Clears the window's pointers into a subtree about to leave the page, its timers included; any
// left behind would dangle once sweep frees the nodes.
void Window::forget_node_refs(UiNode *subtree)
{
  walk_elements(subtree, [&](UiNode *n) {
    if (focus_ == n)
      focus_ = nullptr;
    if (tab_start_ == n)
      tab_start_ = nullptr;
    if (drag_field_ == n)
      drag_field_ = nullptr;
    if (last_press_field_ == n)
      last_press_field_ = nullptr;
    // The element's ancestors stay: they lose the states it gave them.
    if (hover_ == n)
      set_chain_state(hover_, nullptr, STATE_HOVER);
    if (pressed_ == n)
      set_chain_state(pressed_, nullptr, STATE_PRESSED | STATE_ACTIVE);
    std::erase_if(timers_, [&](const Timer &t) { return t.node == n; });
  });
}

void Window::detach(UiNode *node)
{
  // Runs before unlink, while the parent links are whole: taking hover and pressed states off the
  // ancestors depends on them.
  detach_behaviors(node);
  forget_node_refs(node);
  unlink(node);
  orphans_.push_back(node);
  sheets_dirty_ = true;
  backend_->invalidate();
}

void Window::content_changed(UiNode *subtree)
{
  sheets_dirty_ = behaviors_dirty_ = true;
  collect_requests(subtree);
  attach_behaviors();
  backend_->invalidate();
}

void Window::style_changed()
{
  sheets_dirty_ = behaviors_dirty_ = true;
  backend_->invalidate();
}

void Window::update(bool render_now)
{
  if (behaviors_dirty_)
    attach_behaviors();
  if (render_now)
    backend_->invalidate();
}

void Window::set_html(UiNode *he, std::string_view html, uint32_t where, int32_t &result)
{
  // Relies on the order of the constants: from SOH_REPLACE on, the new nodes go beside the element
  // and need its parent, while the lower ones put them inside it. The root has no parent, so outer
  // changes to it are refused.
  const bool outer = where >= SOH_REPLACE;
  UiNode *parent = outer ? he->parent : he;
  if (!parent || where > SOH_INSERT_AFTER)
  {
    result = SCDOM_INVALID_PARAMETER;
    return;
  }
  std::vector<UiNode *> nodes = parse_fragment(html, parent->tag, this);
  size_t at = 0;
  switch (where)
  {
  case SIH_REPLACE_CONTENT:
    // Removed children become orphans, so handles pinned on them stay valid. Taking from the back
    // avoids shifting the remaining ones.
    while (!he->children.empty())
      detach(he->children.back());
    break;
  case SIH_INSERT_AT_START: at = 0; break;
  case SIH_APPEND_AFTER_LAST: at = he->children.size(); break;
  case SOH_REPLACE:
  case SOH_INSERT_BEFORE: at = raw_index_of(he); break;
  case SOH_INSERT_AFTER: at = raw_index_of(he) + 1; break;
  }
  // Advancing the index keeps the fragment's order: two nodes inserted at 2 end up at 2 and 3.
  for (UiNode *n : nodes)
    insert_child(parent, at++, n);
  // Done after the insertion, as the index was taken with the old element in place. The new nodes
  // stand before it, so its removal does not move them.
  if (where == SOH_REPLACE)
    detach(he);
  for (UiNode *n : nodes)
    collect_requests(n);
  content_changed(parent);
  result = SCDOM_OK;
}

void Window::sweep()
{
  // An orphan is freed when it has no parent again, no pin and no pinned
  // node beneath it that someone still holds.
  std::vector<UiNode *> keep;
  for (UiNode *n : orphans_)
  {
    // is_live must be tested first: the node may have been freed with an earlier orphan, and then
    // its parent cannot be read.
    if (!is_live(n) || n->parent)
      continue; // freed already, or inserted again
    if (n->use_count > 0)
      keep.push_back(n);
    else
    {
      // Gathered before free_node, while the tree can still be walked. Each pinned descendant goes
      // back on the list as an orphan of its own and is freed by a later sweep, once its pin is
      // gone.
      std::vector<UiNode *> pinned;
      walk_elements(n, [&](UiNode *d) {
        if (d != n && d->use_count > 0)
          pinned.push_back(d);
      });
      free_node(n);
      keep.insert(keep.end(), pinned.begin(), pinned.end());
    }
  }
  orphans_ = std::move(keep);
}

void Window::pump(bool wait, uint32_t timeout_ms)
{
  // On a display the timers run on the real clock: a wait ends when the
  // next one is due. Without one the clock is the test API's, which no
  // wait moves.
  if (wait && backend_->on_display() && !timers_.empty())
  {
    uint64_t next = UINT64_MAX;
    for (const Timer &t : timers_)
      next = std::min(next, t.due);
    const uint64_t now = backend_->now_ms();
    // With a timer due at 1500, the clock at 1200 and a timeout of 1000, the wait is 300 ms. An
    // overdue timer gives 0, so the pump does not block.
    timeout_ms = uint32_t(std::min<uint64_t>(timeout_ms, next > now ? next - now : 0));
  }
  backend_->pump_events(wait, timeout_ms);
  // Delivered data goes in before the timers run, so their handlers see it. Behaviours are
  // attached after both, since either can mark them dirty. The sweep comes last, when those
  // handlers have returned and no longer use removed nodes.
  apply_queued_data();
  run_due_timers();
  if (behaviors_dirty_)
    attach_behaviors();
  apply_size_limits();
  sweep();
}

void Window::apply_size_limits()
{
  if (!root_)
    return;
  UiNode *body = nullptr;
  for (UiNode *c : root_->children)
    if (c->is_element() && c->tag == "body")
      body = c;
  // A length in px; 0 for anything else.
  auto px = [&](std::string_view name) {
    // The root is asked first, and the body answers when the root has no usable length. Only whole
    // positive pixels count: "400px" gives 400, while "12.5px" and "50%" give 0.
    for (UiNode *n : {root_, body})
      if (n)
        if (const auto v = style_value(n, name))
        {
          int value = 0;
          const auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), value);
          if (ec == std::errc{} && std::string_view(end, size_t(v->data() + v->size() - end)) == "px" && value > 0)
            return value;
        }
    return 0;
  };
  const SizeLimits limits{px("min-width"), px("min-height"), px("max-width"), px("max-height")};
  // This runs on every pump, so the backend is told only when a limit has really changed.
  if (!(limits == backend_->size_limits()))
    backend_->set_size_limits(limits);
}

Layout &Window::layout()
{
  if (!layout_)
    layout_ = std::make_unique<Layout>(*this);
  return *layout_;
}

// Writes imports ahead of the sheet itself and stops below depth 8, matching the order and limit
// in sheets(), so that layout and style_value see the same cascade. A missing sheet adds nothing.
void Window::write_sheet(const std::string &uri, std::string &out, int depth)
{
  const std::string *data = resource_data(uri);
  if (!data || depth > 8)
    return;
  const StyleSheet sheet = parse_stylesheet(*data);
  for (const std::string &url : sheet.imports)
    write_sheet(resolve_url(url), out, depth + 1);
  out += sheet.layout_text;
}

// Writes the node and its subtree as the markup the layout reads. The kvn-serial attribute ties
// each laid out box to its node, which is how layout().box(serial) finds it again.
void Window::write_layout_node(const UiNode *n, std::string &out)
{
  if (!n->is_element())
  {
    serialize(n, true, out);
    return;
  }
  if (n->tag == "script")
    return;
  // Sheets are written out where their element stands, so the layout meets the rules in document
  // order.
  if (n->tag == "style" || is_stylesheet_link(n))
  {
    out += "<style>";
    if (n->tag == "style")
    {
      const StyleSheet sheet = parse_stylesheet(text_content(n));
      for (const std::string &url : sheet.imports)
        write_sheet(resolve_url(url), out, 1);
      out += sheet.layout_text;
    }
    else
      write_sheet(resolve_url(*n->attr("href")), out, 0);
    out += "</style>";
    return;
  }
  const std::string tag = layout_tag_name(n->tag);
  const bool neutral = tag != n->tag;
  out += '<' + tag + " kvn-serial=\"" + std::to_string(n->serial) + '"';
  std::string style;
  for (const auto &[k, v] : n->attrs)
  {
    // Held back so that runtime styles can be appended to it and a single style attribute is
    // written.
    if (k == "style")
    {
      style = v;
      continue;
    }
    // This prefix is the engine's own; a page attribute using it could clash with the serial or
    // tag name written here.
    if (k.rfind("kvn-", 0) == 0)
      continue;
    out += ' ' + k + "=\"";
    escape_text(v, true, out);
    out += '"';
  }
  if (neutral)
    out += " kvn-tag=\"" + n->tag + '"';
  // A control inside a disabled element matches :disabled, as in a browser.
  const uint32_t state = n->state | (control_type(n) != CTL_NO && is_disabled(n) ? STATE_DISABLED : 0);
  // Shifting the top bit out makes the unsigned value 0, which ends the loop after all 32 bits.
  for (uint32_t bit = 1; bit; bit <<= 1)
    if (state & bit)
      out += std::string(" ") + state_attr_name(bit) + "=\"\"";
  // Appended after the page's own style, because among equal declarations the later one wins; the
  // placement of an open list's items comes last of all.
  for (const auto &[k, v] : n->runtime_styles)
    style += ';' + k + ':' + v;
  style += open_list_item_style(n);
  if (!style.empty())
  {
    out += " style=\"";
    escape_text(layout_declarations_text(parse_declarations(style)), true, out);
    out += '"';
  }
  out += '>';
  if (is_void_tag(n->tag))
    return;
  // Scrolled content goes up by the distance: a one-pixel border parts the
  // shift from the first child's margin, which keeps its own.
  if (n->scroll_y > 0)
    out += "<div style=\"display:block;margin:-" + std::to_string(n->scroll_y + 1) +
           "px 0 0 0;padding:0;height:0;border:0;border-top:1px solid transparent\"></div>";
  for (const UiNode *c : n->children)
    write_layout_node(c, out);
  out += "</" + tag + '>';
}

// The items of an open select are shown as a list below it (above it near
// the window's bottom), one row each, over the rest of the page.
std::string Window::open_list_item_style(const UiNode *n)
{
  const UiNode *select = n->parent;
  if (!select || control_type(select) != CTL_SELECT_SINGLE || !(select->state & STATE_EXPANDED))
    return {};
  // Reads the box from the last finished layout. Calling shown_layout here would recurse, as this
  // runs while layout_html is being written. Without a box yet, the items get no placement.
  const LayoutBox *b = layout().box(select->serial);
  if (!b)
    return {};
  size_t row = 0, rows = 0;
  for (const UiNode *c : select->children)
  {
    // A row number is the count of element children before the item; text between the options
    // takes no row.
    if (c == n)
      row = rows;
    rows += c->is_element() ? 1 : 0;
  }
  constexpr int row_height = 18;
  // Below the select, or above it when the window has no room below and
  // has it above, as a browser's list opens.
  int32_t width = 0, height = 0;
  backend_->client_size(width, height);
  // In a window 600 high with the select from 580 to 600, three items need 54 px. 654 is past the
  // bottom and 526 is not negative, so the list opens above and its second row starts at 544.
  const int32_t list_height = int32_t(rows) * row_height;
  const bool above = b->border.bottom + list_height > height && b->border.top - list_height >= 0;
  const int32_t top = (above ? b->border.top - list_height : b->border.bottom) + int32_t(row) * row_height;
  return ";display:block;position:fixed;box-sizing:border-box;z-index:2147483647;white-space:nowrap;overflow:hidden"
         ";height:" +
         std::to_string(row_height) + "px;line-height:" + std::to_string(row_height) +
         "px;left:" + std::to_string(b->border.left) + "px;top:" + std::to_string(top) +
         "px;width:" + std::to_string(std::max(b->border.right - b->border.left, 1)) + "px";
}

std::string Window::layout_html()
{
  std::string out = "<!DOCTYPE html>";
  if (root_)
    write_layout_node(root_, out);
  return out;
}

// Brings the layout up to the client size before boxes are read. min_width and min_height lay the
// page out for other viewports in the same Layout, so boxes must not be trusted after them without
// this call.
Layout &Window::shown_layout()
{
  int32_t w = 0, h = 0;
  backend_->client_size(w, h);
  layout().ensure(layout_html(), Viewport{w, h});
  clamp_scrolling(Viewport{w, h});
  return layout();
}

SciterRect Window::location(UiNode *node, uint32_t areas)
{
  shown_layout();
  const LayoutBox *b = layout().box(node->serial);
  if (!b)
    return {0, 0, 0, 0};
  SciterRect r;
  // The high four bits of areas choose the box and the low four the origin it is measured from. An
  // element without a box gives an empty rectangle.
  switch (areas & 0xF0)
  {
  case PADDING_BOX: r = b->padding; break;
  case BORDER_BOX: r = b->border; break;
  case MARGIN_BOX: r = b->margin; break;
  default: r = b->content; break;
  }
  SciterRect origin{0, 0, 0, 0};
  switch (areas & 0x0F)
  {
  case SELF_RELATIVE: origin = b->border; break;
  case CONTAINER_RELATIVE:
    if (node->parent)
      if (const LayoutBox *pb = layout().box(node->parent->serial))
        origin = pb->content;
    break;
  default: break; // root and view coincide: the page does not scroll
  }
  return {r.left - origin.left, r.top - origin.top, r.right - origin.left, r.bottom - origin.top};
}

uint32_t Window::min_width()
{
  // At a width of one pixel everything that can wrap does, so the content width left over is the
  // least the page needs.
  layout().ensure(layout_html(), Viewport{1, 0});
  const int w = layout().content_width();
  return uint32_t(std::max(0, w));
}

uint32_t Window::min_height(uint32_t width)
{
  layout().ensure(layout_html(), Viewport{int(width), 0});
  const int h = layout().content_height();
  return uint32_t(std::max(0, h));
}

// Draws back to front: a white ground, the laid out page, then the controls and scroll bars, which
// would be covered if they came earlier. The save and restore keep the white source colour from
// leaking into later drawing.
void Window::paint(cairo_t *cr, int32_t width, int32_t height)
{
  ++frames_painted_;
  cairo_save(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_restore(cr);
  layout().ensure(layout_html(), Viewport{width, height});
  clamp_scrolling(Viewport{width, height});
  layout().draw(cr, width, height);
  paint_controls(cr);
  paint_scroll_bars(cr);
}

// Paints through the same path as the window, so the frame counter rises too. Returns false for an
// empty client area or when the file cannot be written.
bool Window::render_png(const char *path)
{
  int32_t w = 0, h = 0;
  backend_->client_size(w, h);
  if (w <= 0 || h <= 0)
    return false;
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t *cr = cairo_create(surface);
  paint(cr, w, h);
  cairo_destroy(cr);
  const bool ok = cairo_surface_write_to_png(surface, path) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

uint32_t Window::control_type(const UiNode *n) const
{
  if (!n->is_element())
    return CTL_NO;
  if (n->tag == "input")
  {
    // The type is compared without case. A missing or unlisted type, such as "password", falls
    // through to a plain text field.
    const std::string type = ascii_lower(n->attr("type") ? *n->attr("type") : "text");
    if (type == "checkbox")
      return CTL_CHECKBOX;
    if (type == "radio")
      return CTL_RADIO;
    if (type == "button" || type == "submit" || type == "reset")
      return CTL_BUTTON;
    if (type == "number")
      return CTL_NUMERIC;
    return CTL_EDIT;
  }
  if (n->tag == "button")
    return CTL_BUTTON;
  if (n->tag == "select")
    return CTL_SELECT_SINGLE;
  if (n->tag == "textarea")
    return CTL_TEXTAREA;
  return CTL_NO;
}

bool is_disabled(const UiNode *n)
{
  // child is the node the walk came up from, which shows through which child of a fieldset it
  // passed. An exempt legend does not end the walk, as an element further out may still disable
  // the node.
  for (const UiNode *child = nullptr; n; child = n, n = n->parent)
    if (n->state & STATE_DISABLED)
    {
      // What the first legend of a disabled fieldset holds stays enabled.
      if (n->tag != "fieldset" || !child || child->tag != "legend")
        return true;
      // The search cannot come up empty: child is itself a legend among these children.
      const auto first = std::find_if(n->children.begin(), n->children.end(),
        [](const UiNode *c) { return c->is_element() && c->tag == "legend"; });
      if (*first != child)
        return true;
    }
  return false;
}

UiNode *selected_item(const UiNode *select)
{
  for (UiNode *c : select->children)
    if (c->is_element() && (c->state & STATE_CHECKED))
      return c;
  return nullptr;
}
std::string item_value(const UiNode *item)
{
  const std::string *v = item->attr("value");
  return v ? *v : text_content(item);
}

void Window::get_value(const UiNode *n, ControlValue &out) const
{
  out = ControlValue{};
  // A value set by set_value goes before the markup until it is cleared.
  if (n->value_set)
  {
    out = n->value;
    return;
  }
  switch (control_type(n))
  {
  case CTL_CHECKBOX:
  case CTL_RADIO:
    out.type = T_BOOL;
    out.i = (n->state & STATE_CHECKED) ? 1 : 0;
    return;
  case CTL_EDIT:
  case CTL_NUMERIC:
  case CTL_BUTTON:
  {
    const std::string *v = n->attr("value");
    // A button without a value attribute keeps the default value, while a text field without one
    // gives an empty string.
    if (v || control_type(n) != CTL_BUTTON)
    {
      out.type = T_STRING;
      out.text = v ? *v : std::string();
    }
    return;
  }
  case CTL_SELECT_SINGLE:
    if (const UiNode *item = selected_item(n))
    {
      out.type = T_STRING;
      out.text = item_value(item);
    }
    return;
  default:
    out.type = T_STRING;
    out.text = text_content(n);
  }
}

void Window::set_value(UiNode *n, const ControlValue &value)
{
  const uint32_t type = control_type(n);
  if ((type == CTL_CHECKBOX || type == CTL_RADIO) && (value.type == T_BOOL || value.type == T_INT))
  {
    // Dropping the override lets get_value read the checked state again, which is where the value
    // of these controls lives.
    n->value_set = false;
    n->state = value.i ? (n->state | STATE_CHECKED) : (n->state & ~STATE_CHECKED);
  }
  else if (type == CTL_SELECT_SINGLE && value.type == T_STRING)
  {
    n->value_set = false;
    // Items are matched by value, so every item with an equal value is marked and selected_item
    // returns the first. Text that matches none leaves nothing selected.
    for (UiNode *c : n->children)
      if (c->is_element())
        c->state = item_value(c) == value.text ? (c->state | STATE_CHECKED) : (c->state & ~STATE_CHECKED);
  }
  else if (type == CTL_NO && value.type == T_STRING)
  {
    // A plain element's value is its text.
    while (!n->children.empty())
      detach(n->children.back());
    UiNode *t = new_node(UiNode::Kind::Text, this);
    t->text = value.text;
    append_child(n, t);
  }
  else
  {
    n->value = value;
    // An undefined value removes the override, and get_value goes back to the attribute or text in
    // the markup.
    n->value_set = value.type != T_UNDEFINED;
    n->anchor = SIZE_MAX; // a new text has nothing selected
  }
  style_changed();
}

std::string Window::dump()
{
  std::string out;
  if (!root_)
    return out;
  // Laid out first, so that the boxes printed below belong to the current page and client size.
  shown_layout();
  auto line = [&](auto &self, UiNode *n, int depth) -> void {
    if (!n->is_element())
      return;
    out.append(size_t(depth) * 2, ' ');
    out += n->tag;
    if (const std::string *id = n->attr("id"))
      out += '#' + *id;
    if (const std::string *cls = n->attr("class"); cls && !cls->empty())
      out += " class=\"" + *cls + '"';
    if (n->state)
      out += " :" + state_names(n->state);
    if (control_type(n) != CTL_NO)
    {
      ControlValue v;
      get_value(n, v);
      out += " value=";
      if (v.type == T_STRING && is_password(n))
        out += '"' + shown_text(n, v.text) + '"'; // the dump shows what the page shows
      else if (v.type == T_STRING)
        out += '"' + v.text + '"';
      else if (v.type == T_BOOL)
        out += v.i ? "true" : "false";
      else if (v.type == T_INT)
        out += std::to_string(v.i);
      else if (v.type == T_FLOAT)
      {
        char buf[32];
        // Writes the shortest digits that read back as the same number, whatever the locale. It
        // adds no terminating null, so the end comes from res.ptr.
        auto res = std::to_chars(buf, buf + sizeof buf, v.f);
        out.append(buf, res.ptr);
      }
      else
        out += "undefined";
    }
    if (const LayoutBox *b = layout().box(n->serial))
      out += " box=" + std::to_string(b->content.left) + ',' + std::to_string(b->content.top) + ',' +
             std::to_string(b->content.right) + ',' + std::to_string(b->content.bottom);
    for (const Behavior &beh : n->behaviors)
      out += " behavior=" + beh.name;
    out += '\n';
    for (UiNode *c : n->children)
      self(self, c, depth + 1);
  };
  line(line, root_, 0);
  return out;
}
} // namespace ui
