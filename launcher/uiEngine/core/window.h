#pragma once
// One window of the engine: its page (DOM, style sheets, resources), event
// handlers and behaviours, timers, layout and the backend that shows it
// (headless, or a GTK window). Everything runs on the thread that created the
// window, except SciterDataReady, which queues its bytes for that thread.
#include "css.h"
#include "dom.h"

#include <cairo.h>

#include <cstdint>
#include <condition_variable>
#include <deque>
#include <optional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <string>
#include <thread>
#include <vector>

namespace ui
{
class Layout;
struct LayoutBox;
struct Viewport;
class Window;

// Font metrics and text drawing: fixed metrics headless, Pango on a display.
class FontProvider
{
public:
  virtual ~FontProvider() = default;
  struct Metrics
  {
    int height, ascent, descent, x_height;
  };
  // `size` in px, fractions kept (a control's 13.333 px).
  virtual uintptr_t create_font(const char *face, double size, int weight, bool italic, Metrics &m) = 0;
  virtual void delete_font(uintptr_t font) = 0;
  virtual int text_width(const char *text, uintptr_t font) = 0;
  virtual void draw_text(cairo_t *cr, const char *text, uintptr_t font, double x, double baseline_y) = 0;
};

// Deterministic metrics: every code point is half the font size wide, lines
// are the font size high; text is drawn as one box per code point.
class FixedFontProvider final : public FontProvider
{
public:
  uintptr_t create_font(const char *face, double size, int weight, bool italic, Metrics &m) override;
  void delete_font(uintptr_t) override {}
  int text_width(const char *text, uintptr_t font) override;
  void draw_text(cairo_t *cr, const char *text, uintptr_t font, double x, double baseline_y) override;
};

// The content sizes a window may take: the skin's minimum and maximum
// (CSS min-/max-width and -height of its root or body, in px; 0 when not
// given). Resizable when a dimension has both and they differ.
struct SizeLimits
{
  int32_t min_width = 0, min_height = 0, max_width = 0, max_height = 0;
  bool resizable() const
  {
    return (min_width && max_width && min_width < max_width) || (min_height && max_height && min_height < max_height);
  }
  bool operator==(const SizeLimits &) const = default;
};

class Backend
{
public:
  virtual ~Backend() = default;
  virtual bool on_display() const = 0;
  virtual uint64_t now_ms() const = 0;
  // Display events; with wait, blocks until something happened or the timeout.
  virtual void pump_events(bool wait, uint32_t timeout_ms) = 0;
  // From any thread: makes a waiting pump return.
  virtual void wake() = 0;
  virtual void invalidate() = 0;
  virtual void client_size(int32_t &w, int32_t &h) const = 0;
  virtual int32_t title_bar_height() const = 0;
  virtual void screen_size(int32_t &w, int32_t &h) const = 0;
  virtual void set_frame(int32_t x, int32_t y, int32_t w, int32_t h) = 0;
  virtual void set_title(const std::string &utf8) = 0;
  virtual void advance_clock(uint32_t) {}
  virtual FontProvider &fonts() = 0;
  virtual bool close_requested() const = 0;
  // The close button: hidden, and the request kept for closeRequested.
  virtual void request_close() = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void minimize() = 0;
  virtual bool visible() const = 0;
  // The window's keys that work while it is hidden changed.
  virtual void hidden_keys_changed() {}
  // The desktop's clipboard (text fields copy to it and paste from it).
  virtual void set_clipboard(const std::string &utf8) = 0;
  virtual std::string clipboard() const = 0;
  // The page's size limits changed: a window whose limits differ becomes
  // resizable between them.
  virtual void set_size_limits(const SizeLimits &limits) { limits_ = limits; }
  const SizeLimits &size_limits() const { return limits_; }

protected:
  SizeLimits limits_;
};

// Without a display: a virtual clock moved by the test API, a fixed screen.
class HeadlessBackend final : public Backend
{
public:
  explicit HeadlessBackend(const SciterRect &frame);
  bool on_display() const override { return false; }
  uint64_t now_ms() const override { return clock_ms_; }
  void pump_events(bool wait, uint32_t timeout_ms) override;
  void wake() override;
  void invalidate() override {}
  void client_size(int32_t &w, int32_t &h) const override;
  int32_t title_bar_height() const override { return 28; }
  void screen_size(int32_t &w, int32_t &h) const override;
  void set_frame(int32_t x, int32_t y, int32_t w, int32_t h) override;
  void set_title(const std::string &) override {}
  void advance_clock(uint32_t ms) override { clock_ms_ += ms; }
  FontProvider &fonts() override { return fonts_; }
  bool close_requested() const override { return close_requested_; }
  void request_close() override
  {
    close_requested_ = true;
    visible_ = false;
  }
  void show() override { visible_ = true; }
  void hide() override { visible_ = false; }
  // A minimized window stays shown.
  void minimize() override {}
  bool visible() const override { return visible_; }
  void set_clipboard(const std::string &utf8) override { clipboard_ = utf8; }
  std::string clipboard() const override { return clipboard_; }

private:
  std::string clipboard_;
  uint64_t clock_ms_ = 0;
  bool visible_ = true;
  bool close_requested_ = false;
  int32_t width_, height_;
  std::mutex mutex_;
  std::condition_variable woken_;
  bool wake_pending_ = false;
  FixedFontProvider fonts_;
};

// Disabled itself or inside a disabled element (the first legend of a
// disabled fieldset stays enabled, as in HTML).
bool is_disabled(const UiNode *node);
// A text field whose characters are never shown.
bool is_password(const UiNode *node);
// What a text field shows of its text: one bullet per character of a
// password, else the text itself.
std::string shown_text(const UiNode *field, const std::string &text);
// The selected code points [first, second) of a text field whose text has
// `length` of them; empty (both at the caret) when nothing is selected.
std::pair<size_t, size_t> selection_range(const UiNode *field, size_t length);
// A select's item marked selected, or null; an item's value (its "value"
// attribute, else its text).
UiNode *selected_item(const UiNode *select);
std::string item_value(const UiNode *item);

// A GTK window when a display is there; set by the library's entry.
using DisplayBackendFactory = std::unique_ptr<Backend> (*)(Window &window, uint32_t flags, const SciterRect &frame);
void set_display_backend_factory(DisplayBackendFactory factory);
// No DISPLAY/WAYLAND_DISPLAY, or KELVARN_HEADLESS=1.
bool headless_requested();

struct Resource
{
  enum State : uint8_t
  {
    Pending,
    Ready,
    Discarded,
  };
  State state = Pending;
  uint32_t type = RT_DATA_HTML;
  std::string data;
};

struct Timer
{
  UiNode *node;
  uintptr_t id;
  uint32_t interval;
  uint64_t due;
  uint64_t seq;
};

struct WindowHandler
{
  ElementEventProc proc;
  void *tag;
  uint32_t groups;
};

class Window
{
public:
  Window(uint32_t flags, const SciterRect &frame);
  ~Window();
  static bool is_window(const Window *w);

  Backend &backend() { return *backend_; }
  UiNode *root() const { return root_; }

  // Page.
  bool load_html(std::string_view html, std::u16string_view base_url);
  void set_callback(SciterHostCallback cb, void *param);
  bool data_ready(std::u16string_view uri, const uint8_t *data, uint32_t size);
  bool dom_ready() const;

  // Changes made through the table call these.
  void adopt_orphan(UiNode *node);
  void detach(UiNode *node); // unlinks, detaches behaviours and timers, keeps it as an orphan
  void set_html(UiNode *he, std::string_view html, uint32_t where, int32_t &result);
  void content_changed(UiNode *subtree); // new nodes: resources and behaviours
  void style_changed();                  // states, styles, attributes: layout and behaviours
  void update(bool render_now);

  // Styles.
  std::optional<std::string> style_value(const UiNode *node, std::string_view name);

  // Handlers, events, timers.
  int32_t attach_window_handler(ElementEventProc proc, void *tag, uint32_t groups);
  int32_t detach_window_handler(ElementEventProc proc, void *tag);
  // Sinking pass from the root, then bubbling from the target; stops when handled.
  bool dispatch(UiNode *target, uint32_t group, uint32_t *cmd, void *params);
  void set_timer(UiNode *node, uint32_t ms, uintptr_t id);
  void run_due_timers();
  void advance_clock(uint32_t ms);
  void pump(bool wait, uint32_t timeout_ms);

  // Input, from the backend or the test API. Nothing of it reaches a
  // disabled element (or one inside a disabled element): no handler, no
  // behaviour event, no focus.
  bool click_node(UiNode *target, SciterPoint view_pos); // press and release
  bool mouse_down(UiNode *target, SciterPoint view_pos);
  // A release on the pressed element also clicks it and runs its control.
  bool mouse_up(UiNode *target, SciterPoint view_pos);
  // A key pressed in the shown window: command keys first, then Tab and
  // Shift+Tab move the focus, then the focused element's key handlers and
  // its control (editing, Enter and Space activating, Enter in a text field
  // activating its default button). `text` is what the key types.
  bool key_down(std::string_view key, uint32_t modifiers, std::string_view text);
  // The focusable elements in Tab order (tabindex as in HTML).
  std::vector<UiNode *> focus_order();
  // The button Enter in `field` activates: the first element marked
  // `default` (or role="default-button") or else the first submit button,
  // in the field's form, or without a form in the nearest enclosing
  // element that has one.
  UiNode *default_button(UiNode *field);
  bool click_at(int32_t x, int32_t y);
  bool press_at(int32_t x, int32_t y);
  bool release_at(int32_t x, int32_t y);
  void mouse_move(int32_t x, int32_t y);
  // The wheel at a view point: `dy` pixels down (negative up) for the
  // nearest scrolling box there that can move that way. True when one did.
  bool wheel(int32_t x, int32_t y, int32_t dy);
  // How far a scrolling box's content can scroll (0 for other elements).
  int32_t max_scroll(UiNode *node);
  // The scrolling boxes around `node` scroll it into their view: to their
  // middle when it is out of view, else by the least distance.
  void scroll_into_view(UiNode *node);
  bool type_text(UiNode *target, std::string_view utf8);
  // Command keys: checked before a key reaches the page.
  void set_command_handler(UiCommandHandler handler, void *param);
  // `while_hidden`: the key also works while the window is hidden (the
  // backend then listens for it on the whole display); others only reach a
  // shown window.
  bool add_command_key(std::string_view key, uint32_t modifiers, uint32_t command, bool while_hidden = false);
  // True when a command key took the press (its handler has run).
  bool key_command(std::string_view key, uint32_t modifiers);
  struct KeyBinding
  {
    std::string key;
    uint32_t modifiers;
  };
  std::vector<KeyBinding> hidden_command_keys() const;
  void set_focus(UiNode *node);
  UiNode *focus() const { return focus_; }
  // Whether the focus ring shows: always for text fields, and for other
  // elements unless a mouse press gave them the focus (as a browser's
  // :focus-visible).
  bool focus_ring_shown() const;

  // Layout and painting.
  Layout &layout();
  // The layout for the window's client size, as shown.
  Layout &shown_layout();
  SciterRect location(UiNode *node, uint32_t areas);
  uint32_t min_width();
  uint32_t min_height(uint32_t width);
  void paint(cairo_t *cr, int32_t width, int32_t height);
  // What litehtml draws nothing for: edit text, check marks, a select's
  // caption and drop-down mark, value-only button labels, the dimming of
  // disabled controls and the focus ring.
  void paint_controls(cairo_t *cr);
  void paint_scroll_bars(cairo_t *cr);
  void paint_progress(cairo_t *cr, const UiNode *node, const LayoutBox &box);
  // A one-line text field as drawn: how far its text is scrolled left to
  // keep the caret in view (kept on the field), and the caret's offset from
  // the text's start.
  struct EditView
  {
    int scroll = 0, caret_x = 0;
  };
  EditView edit_view(UiNode *field, const std::string &shown, uintptr_t font, int width);
  // The caret position (code points) nearest to a view x in a one-line field.
  size_t edit_index_at(UiNode *field, int32_t view_x);
  uint32_t frames_painted() const { return frames_painted_; }
  bool render_png(const char *path);
  std::string dump();
  std::string title;

  // Control values.
  uint32_t control_type(const UiNode *node) const;
  void get_value(const UiNode *node, ControlValue &out) const;
  void set_value(UiNode *node, const ControlValue &value);

  // Layout page source: the DOM with state attributes, runtime styles and the
  // rewritten sheets in place.
  std::string layout_html();
  std::string open_list_item_style(const UiNode *node);
  const std::string *resource_data(const std::string &uri) const;
  std::string resolve_url(std::string_view url) const;

private:
  void request(const std::string &url, uint32_t type, UiNode *initiator);
  void collect_requests(UiNode *subtree);
  void apply_queued_data();
  void apply_data(const std::string &uri, std::string bytes);
  const std::vector<const StyleSheet *> &sheets();
  void attach_behaviors();
  UiNode *hit_test(int32_t x, int32_t y);
  SciterPoint element_pos(UiNode *target, SciterPoint view_pos);
  bool activate(UiNode *target); // the control's behaviour events after a click
  // Makes `item` the select's chosen item and tells the handlers.
  bool select_item(UiNode *select, UiNode *item);
  bool select_key(UiNode *select, std::string_view key);
  bool radio_key(UiNode *radio, std::string_view key);
  bool is_radio_in_group(const UiNode *node) const;
  // The radios of a radio's name in its form (or in no form), in order.
  std::vector<UiNode *> radio_group(UiNode *radio);
  bool radio_tab_stop(UiNode *radio);
  // The control a label (or an element inside one) stands for: the one its
  // `for` names, else the first control inside it.
  UiNode *labelled_control(UiNode *node);
  // Can take the focus (by a press; by Tab when the index is not negative).
  bool focusable(UiNode *node, int *tab_index);
  bool move_focus(bool backwards);
  bool control_key(UiNode *focus, std::string_view key, uint32_t modifiers, std::string_view text);
  bool edit_key(UiNode *edit, std::string_view key, uint32_t modifiers, std::string_view text);
  // Replaces the code points [from, to) of the field's text with `text`,
  // telling the handlers before and after; the caret ends after the insert.
  void edit_replace(UiNode *edit, size_t from, size_t to, std::string_view text);
  // A press in a one-line field: the caret to the point (a drag selects from
  // there); a second press soon after at the same place selects the word.
  void press_in_field(UiNode *field, SciterPoint view_pos);
  void set_chain_state(UiNode *&holder, UiNode *node, uint32_t bit);
  void ask_behavior(UiNode *node, const std::string &name);
  void detach_behaviors(UiNode *subtree);
  void sweep();
  void forget_node_refs(UiNode *subtree);
  // The skin's size limits to the backend, when they changed.
  void apply_size_limits();
  void write_layout_node(const UiNode *node, std::string &out);
  void write_sheet(const std::string &uri, std::string &out, int depth);

  std::unique_ptr<Backend> backend_;
  std::thread::id owner_;
  SciterHostCallback callback_ = nullptr;
  void *callback_param_ = nullptr;
  std::vector<WindowHandler> handlers_;
  struct CommandKey
  {
    std::string key;
    uint32_t modifiers;
    uint32_t command;
    bool whileHidden;
  };
  std::vector<CommandKey> command_keys_;
  UiCommandHandler command_handler_ = nullptr;
  void *command_param_ = nullptr;
  UiNode *root_ = nullptr;
  std::vector<UiNode *> orphans_;
  std::string base_url_;
  bool parsed_ = false;
  bool in_callback_ = false;

  std::map<std::string, Resource> resources_;
  std::mutex queue_mutex_;
  std::deque<std::pair<std::string, std::string>> queue_;

  std::vector<Timer> timers_;
  uint64_t timer_seq_ = 0;

  bool sheets_dirty_ = true;
  std::vector<StyleSheet> sheet_store_;
  std::vector<const StyleSheet *> sheet_ptrs_;
  bool behaviors_dirty_ = false;

  UiNode *focus_ = nullptr;
  bool focus_by_mouse_ = false;
  // Boxes scrolled away from their top: a layout that shortened their
  // content brings them back within it (clamp_scrolling).
  std::vector<UiNode *> scrolled_;
  void set_scroll(UiNode *node, int32_t to);
  void clamp_scrolling(const Viewport &viewport);
  UiNode *tab_start_ = nullptr; // where the last press landed: Tab goes on from there
  UiNode *hover_ = nullptr;
  UiNode *pressed_ = nullptr;
  UiNode *drag_field_ = nullptr;  // the field a held press selects in
  UiNode *last_press_field_ = nullptr; // with the time and place of that press
  uint64_t last_press_ms_ = 0;
  SciterPoint last_press_pos_{};
  std::unique_ptr<Layout> layout_;
  uint32_t frames_painted_ = 0;
};
} // namespace ui
