// The function tables: every member checks its handles and forwards to the
// window and DOM code.
#include "api.h"

#include "layout.h"
#include "utf.h"
#include "window.h"

#include <cstring>

namespace ui
{
namespace
{
// create_element takes no window handle, so a new element gets this window, the one created most
// recently. destroy_window clears it when that window goes and does not fall back to an older one,
// so elements made after that start without a window.
Window *last_window = nullptr;

// A window handle is the Window pointer itself. The cast only changes its type; nothing may be
// read through it until is_window has accepted it. Callers turn the null result into their own
// failure answer.
Window *win(HWINDOW h)
{
  auto *w = reinterpret_cast<Window *>(h);
  return Window::is_window(w) ? w : nullptr;
}
// is_live has to come first: it decides whether the node may be read at all, and is_element()
// reads it. Text nodes are refused too, so the calls below can rely on having an element.
bool element_ok(HELEMENT he) { return is_live(he) && he->is_element(); }
// Reads he->window, so it may only be called once element_ok has passed. A null result means the
// element is valid but has no usable window, and each caller picks its own answer to that.
Window *window_of(HELEMENT he) { return Window::is_window(he->window) ? he->window : nullptr; }

// Keeps a moved subtree consistent: each node carries its own window pointer, so changing the top
// node alone would leave its descendants pointing at the old one. A null w makes the whole subtree
// windowless.
void set_window_recursive(UiNode *n, Window *w)
{
  n->window = w;
  for (UiNode *c : n->children)
    set_window_recursive(c, w);
}

// ---- windows and pages ----
HWINDOW create_window(uint32_t flags, const SciterRect *frame, void *, void *, HWINDOW)
{
  const SciterRect r = frame ? *frame : SciterRect{0, 0, 800, 600};
  // The window belongs to whoever holds the handle, until destroy_window deletes it.
  auto *w = new Window(flags, r);
  last_window = w;
  return reinterpret_cast<HWINDOW>(w);
}

void set_callback(HWINDOW h, SciterHostCallback cb, void *param)
{
  if (Window *w = win(h))
    w->set_callback(cb, param);
}

bool load_html(HWINDOW h, const uint8_t *html, uint32_t size, const char16_t *base)
{
  Window *w = win(h);
  // Null html is accepted with a size of 0, which loads an empty page; null with any other size is
  // refused before a view is built on it.
  if (!w || (!html && size))
    return false;
  return w->load_html(std::string_view(reinterpret_cast<const char *>(html), html ? size : 0), u16_view(base));
}

bool data_ready(HWINDOW h, const char16_t *uri, const uint8_t *data, uint32_t size)
{
  Window *w = win(h);
  if (!w || !uri || (!data && size))
    return false;
  return w->data_ready(u16_view(uri), data, size);
}

uint32_t min_width(HWINDOW h)
{
  Window *w = win(h);
  return w ? w->min_width() : 0;
}

uint32_t min_height(HWINDOW h, uint32_t width)
{
  Window *w = win(h);
  return w ? w->min_height(width) : 0;
}

int32_t attach_handler(HWINDOW h, ElementEventProc pep, void *tag, uint32_t groups)
{
  Window *w = win(h);
  return w ? w->attach_window_handler(pep, tag, groups) : SCDOM_INVALID_HWND;
}

int32_t detach_handler(HWINDOW h, ElementEventProc pep, void *tag)
{
  Window *w = win(h);
  return w ? w->detach_window_handler(pep, tag) : SCDOM_INVALID_HWND;
}

// ---- elements ----
int32_t use_element(HELEMENT he)
{
  if (!element_ok(he))
    return SCDOM_INVALID_HANDLE;
  ++he->use_count;
  return SCDOM_OK;
}

int32_t unuse_element(HELEMENT he)
{
  // A count already at zero is refused, so an unuse without a matching use cannot drive it
  // negative. Only the count changes here; the node is not freed.
  if (!element_ok(he) || he->use_count <= 0)
    return SCDOM_INVALID_HANDLE;
  --he->use_count;
  return SCDOM_OK;
}

int32_t get_root(HWINDOW h, HELEMENT *phe)
{
  Window *w = win(h);
  // A bad window and a bad out pointer give different codes, and the window is tested first. A
  // window without a root stores null and still returns SCDOM_OK.
  if (!w)
    return SCDOM_INVALID_HWND;
  if (!phe)
    return SCDOM_INVALID_PARAMETER;
  *phe = w->root();
  return SCDOM_OK;
}

int32_t select_elements(HELEMENT he, const char *selector, SciterElementCallback cb, void *param)
{
  if (!element_ok(he))
    return SCDOM_INVALID_HANDLE;
  if (!selector || !cb)
    return SCDOM_INVALID_PARAMETER;
  // An unparsable selector is reported as a bad parameter, while a valid one that matches nothing
  // returns SCDOM_OK without calling cb.
  const auto list = parse_selector_list(selector);
  if (!list)
    return SCDOM_INVALID_PARAMETER;
  // Matches are collected first, so a callback that changes the page does
  // not disturb the walk; each is checked again before it is handed out.
  std::vector<UiNode *> found;
  // The walk starts at he itself, hence the test that leaves it out: only descendants are
  // reported.
  walk_elements(he, [&](UiNode *n) {
    if (n != he && matches_any(*list, n))
      found.push_back(n);
  });
  // The callback returns true to stop early. Liveness is tested just before each call and not once
  // up front, because any earlier callback may have freed later matches.
  for (UiNode *n : found)
    if (is_live(n) && cb(n, param))
      break;
  return SCDOM_OK;
}

int32_t children_count(HELEMENT he, uint32_t *count)
{
  if (!element_ok(he))
    return SCDOM_INVALID_HANDLE;
  if (!count)
    return SCDOM_INVALID_PARAMETER;
  *count = uint32_t(element_count(he));
  return SCDOM_OK;
}

// An index past the last element child is not an error: *phe becomes null and the call returns
// SCDOM_OK, so callers must test the pointer as well as the code.
int32_t nth_child(HELEMENT he, uint32_t n, HELEMENT *phe)
{
  if (!element_ok(he))
    return SCDOM_INVALID_HANDLE;
  if (!phe)
    return SCDOM_INVALID_PARAMETER;
  *phe = element_at(he, n);
  return SCDOM_OK;
}

// An element without a parent, such as one fresh from create_element, gives null with SCDOM_OK.
int32_t parent_element(HELEMENT he, HELEMENT *p)
{
  if (!element_ok(he))
    return SCDOM_INVALID_HANDLE;
  if (!p)
    return SCDOM_INVALID_PARAMETER;
  *p = he->parent;
  return SCDOM_OK;
}

// The caller borrows the node's own tag string: it must not free it, nor keep it beyond the life
// of the element.
int32_t element_type(HELEMENT he, const char **type)
{
  if (!element_ok(he))
    return SCDOM_INVALID_HANDLE;
  if (!type)
    return SCDOM_INVALID_PARAMETER;
  *type = he->tag.c_str();
  return SCDOM_OK;
}

// The converted text is a local, so the receiver must copy what it wants to keep before it
// returns. The length counts UTF-16 units, not characters: U+1F600 arrives as 2.
void send_u16(const std::string &utf8, LPCWSTR_RECEIVER rcv, void *param)
{
  const std::u16string text = utf8_to_utf16(utf8);
  rcv(text.c_str(), uint32_t(text.size()), param);
}

int32_t element_html(HELEMENT he, bool outer, LPCBYTE_RECEIVER rcv, void *param)
{
  if (!element_ok(he))
    return SCDOM_INVALID_HANDLE;
  if (!rcv)
    return SCDOM_INVALID_PARAMETER;
  // The length handed over is in bytes, and the buffer lives only until rcv returns.
  std::string out;
  serialize(he, outer, out);
  rcv(reinterpret_cast<const uint8_t *>(out.data()), uint32_t(out.size()), param);
  return SCDOM_OK;
}

int32_t element_text(HELEMENT he, LPCWSTR_RECEIVER rcv, void *param)
{
  if (!element_ok(he))
    return SCDOM_INVALID_HANDLE;
  if (!rcv)
    return SCDOM_INVALID_PARAMETER;
  send_u16(text_content(he), rcv, param);
  return SCDOM_OK;
}

// Replaces all children with a single text node. That node is added even for null or empty text,
// so the element ends up with exactly one child.
int32_t set_text(HELEMENT he, const char16_t *text, uint32_t length)
{
  if (!element_ok(he))
    return SCDOM_INVALID_HANDLE;
  Window *w = window_of(he);
  // Each pass removes the last child, and the loop ends only because both branches take that child
  // out of he->children.
  while (!he->children.empty())
  {
    if (w)
      w->detach(he->children.back());
    else
    {
      // The pointer is saved first, since unlink removes the child from the list it was read from.
      // With no window to hand the node to, it is freed here.
      UiNode *last = he->children.back();
      unlink(last);
      free_node(last);
    }
  }
  UiNode *t = new_node(UiNode::Kind::Text, w);
  // The length is explicit, so the text needs no terminator; it is ignored when text is null.
  t->text = utf16_to_utf8(text ? std::u16string_view(text, length) : std::u16string_view());
  append_child(he, t);
  if (w)
    w->style_changed();
  return SCDOM_OK;
}

int32_t set_html(HELEMENT he, const uint8_t *html, uint32_t length, uint32_t where)
{
  if (!element_ok(he))
    return SCDOM_INVALID_HANDLE;
  Window *w = window_of(he);
  if (!w || (!html && length))
    return SCDOM_INVALID_PARAMETER;
  // Passed by reference: the window overwrites it when it has something other than success to
  // report.
  int32_t result = SCDOM_OK;
  w->set_html(he, std::string_view(reinterpret_cast<const char *>(html), html ? length : 0), where, result);
  return result;
}

int32_t get_attribute(HELEMENT he, const char *name, LPCWSTR_RECEIVER rcv, void *param)
{
  if (!element_ok(he))
    return SCDOM_INVALID_HANDLE;
  if (!name || !rcv)
    return SCDOM_INVALID_PARAMETER;
  // Lowering the name makes the lookup ignore ASCII case, so "TYPE" finds "type". A missing
  // attribute returns SCDOM_OK_NOT_HANDLED without calling rcv, whereas a present but empty one
  // calls it with length 0.
  const std::string *v = he->attr(ascii_lower(name));
  if (!v)
    return SCDOM_OK_NOT_HANDLED;
  send_u16(*v, rcv, param);
  return SCDOM_OK;
}

int32_t set_attribute(HELEMENT he, const char *name, const char16_t *value)
{
  if (!element_ok(he))
    return SCDOM_INVALID_HANDLE;
  if (!name || !*name)
    return SCDOM_INVALID_PARAMETER;
  const std::string key = ascii_lower(name);
  // Null removes the attribute, while an empty text keeps it with an empty value. set_style
  // differs: there an empty text removes as well.
  if (value)
    he->set_attr(key, utf16_to_utf8(u16_view(value)));
  else
    he->remove_attr(key);
  if (Window *w = window_of(he))
    w->style_changed();
  return SCDOM_OK;
}

int32_t get_style(HELEMENT he, const char *name, LPCWSTR_RECEIVER rcv, void *param)
{
  if (!element_ok(he))
    return SCDOM_INVALID_HANDLE;
  if (!name || !rcv)
    return SCDOM_INVALID_PARAMETER;
  Window *w = window_of(he);
  const std::string key = ascii_lower(name);
  // Without a window the value comes straight from the cascade, so styles can be read on elements
  // that are in no page.
  const auto value = w ? w->style_value(he, key) : cascaded_value(he, key, {});
  if (!value)
    return SCDOM_OK_NOT_HANDLED;
  send_u16(*value, rcv, param);
  return SCDOM_OK;
}

int32_t set_style(HELEMENT he, const char *name, const char16_t *value)
{
  if (!element_ok(he))
    return SCDOM_INVALID_HANDLE;
  if (!name || !*name)
    return SCDOM_INVALID_PARAMETER;
  const std::string key = ascii_lower(name);
  // The old entry goes before the new one is added, so a property has at most one runtime entry.
  // Setting "Color" to "red" and then to an empty text leaves no "color" entry.
  std::erase_if(he->runtime_styles, [&](const auto &kv) { return kv.first == key; });
  if (value && *value)
    he->runtime_styles.emplace_back(key, utf16_to_utf8(u16_view(value)));
  if (Window *w = window_of(he))
    w->style_changed();
  return SCDOM_OK;
}

int32_t location(HELEMENT he, SciterRect *out, uint32_t areas)
{
  if (!element_ok(he))
    return SCDOM_INVALID_HANDLE;
  Window *w = window_of(he);
  if (!out)
    return SCDOM_INVALID_PARAMETER;
  // The handle itself is valid, but without a window there is no layout to measure, hence a code
  // other than SCDOM_INVALID_HANDLE.
  if (!w)
    return SCDOM_PASSIVE_HANDLE;
  *out = w->location(he, areas);
  return SCDOM_OK;
}

int32_t update_element(HELEMENT he, bool render)
{
  if (!element_ok(he))
    return SCDOM_INVALID_HANDLE;
  if (Window *w = window_of(he))
    w->update(render);
  return SCDOM_OK;
}

int32_t get_state(HELEMENT he, uint32_t *bits)
{
  if (!element_ok(he))
    return SCDOM_INVALID_HANDLE;
  if (!bits)
    return SCDOM_INVALID_PARAMETER;
  *bits = he->state;
  return SCDOM_OK;
}

int32_t set_state(HELEMENT he, uint32_t set, uint32_t clear, bool update)
{
  if (!element_ok(he))
    return SCDOM_INVALID_HANDLE;
  Window *w = window_of(he);
  // Focus belongs to the window as well as to the state bits, so it goes through set_focus.
  // Clearing it on an element that is not the focused one leaves the window's focus alone.
  if (w && (set & STATE_FOCUS))
    w->set_focus(he);
  else if (w && (clear & STATE_FOCUS) && w->focus() == he)
    w->set_focus(nullptr);
  // Clear is applied before set, so a bit named in both ends up set. State 0110 with clear 0010
  // and set 1000 becomes 0100, then 1100.
  he->state = (he->state & ~clear) | set;
  if (w)
  {
    w->style_changed();
    if (update)
      w->update(true);
  }
  return SCDOM_OK;
}

int32_t create_element(const char *tag, const char16_t *text, HELEMENT *phe)
{
  if (!tag || !*tag || !phe)
    return SCDOM_INVALID_PARAMETER;
  UiNode *n = new_node(UiNode::Kind::Element, last_window && Window::is_window(last_window) ? last_window : nullptr);
  n->tag = ascii_lower(tag);
  // Empty text adds no child here, unlike set_text, which adds an empty text node.
  if (text && *text)
  {
    UiNode *t = new_node(UiNode::Kind::Text, n->window);
    t->text = utf16_to_utf8(u16_view(text));
    append_child(n, t);
  }
  // The new element has no parent until insert_element places it, so the window is told about it
  // separately. This comes last, once its tag and text are complete.
  if (n->window)
    n->window->adopt_orphan(n);
  *phe = n;
  return SCDOM_OK;
}

int32_t insert_element(HELEMENT he, HELEMENT parent, uint32_t index)
{
  if (!element_ok(he) || !element_ok(parent))
    return SCDOM_INVALID_HANDLE;
  if (is_below_or_same(parent, he))
    return SCDOM_INVALID_PARAMETER; // into itself
  Window *w = window_of(parent);
  // The detach runs before the index is looked up, so index counts the siblings that remain.
  // Moving A to index 1 among A, B, C leaves B, C; the element at 1 is then C, and the result is
  // B, A, C.
  if (he->parent && window_of(he))
    window_of(he)->detach(he);
  // index counts element children; the node goes before the index-th one.
  size_t raw = parent->children.size();
  // Text nodes take up places in children but not in index. With text, A, text, B, index 1 means
  // B, which is raw place 3; index 2 finds nothing, so raw stays 4 and the node is appended.
  if (UiNode *before = element_at(parent, index))
    raw = raw_index_of(before);
  insert_child(parent, raw, he);
  // The subtree takes over the parent's window, or none, before that window is told of the new
  // content.
  set_window_recursive(he, w);
  if (w)
    w->content_changed(he);
  return SCDOM_OK;
}

int32_t detach_element(HELEMENT he)
{
  if (!element_ok(he))
    return SCDOM_INVALID_HANDLE;
  if (!he->parent)
    return SCDOM_OK;
  // Without a window the element is only unlinked, not freed, so its handle stays usable.
  if (Window *w = window_of(he))
    w->detach(he);
  else
    unlink(he);
  return SCDOM_OK;
}

int32_t set_timer(HELEMENT he, uint32_t ms, uintptr_t id)
{
  if (!element_ok(he))
    return SCDOM_INVALID_HANDLE;
  Window *w = window_of(he);
  if (!w)
    return SCDOM_PASSIVE_HANDLE;
  w->set_timer(he, ms, id);
  return SCDOM_OK;
}

int32_t control_type(HELEMENT he, uint32_t *type)
{
  if (!element_ok(he))
    return SCDOM_INVALID_HANDLE;
  if (!type)
    return SCDOM_INVALID_PARAMETER;
  Window *w = window_of(he);
  *type = w ? w->control_type(he) : CTL_NO;
  return SCDOM_OK;
}

// ---- values ----
std::u16string *string_of(const SciterValue *v) { return reinterpret_cast<std::u16string *>(uintptr_t(v->d)); }

// Overwrites without looking at the old content, so it suits raw memory. On a value that holds a
// string it would lose the only pointer to it; value_clear is the call for that.
uint32_t value_init(SciterValue *v)
{
  if (!v)
    return HV_BAD_PARAMETER;
  *v = SciterValue{T_UNDEFINED, 0, 0};
  return HV_OK;
}

// Reads the type, so the value must have been initialised before. Resetting it after the delete
// makes a second clear harmless.
uint32_t value_clear(SciterValue *v)
{
  if (!v)
    return HV_BAD_PARAMETER;
  if (v->t == T_STRING)
    delete string_of(v);
  *v = SciterValue{T_UNDEFINED, 0, 0};
  return HV_OK;
}

// The characters are borrowed from the value and stay valid until it is cleared or set again.
uint32_t value_string(const SciterValue *v, const char16_t **chars, uint32_t *n)
{
  if (!v || !chars || !n)
    return HV_BAD_PARAMETER;
  if (v->t != T_STRING)
    return HV_INCOMPATIBLE_TYPE;
  *chars = string_of(v)->c_str();
  *n = uint32_t(string_of(v)->size());
  return HV_OK;
}

uint32_t value_string_set(SciterValue *v, const char16_t *chars, uint32_t n, uint32_t units)
{
  if (!v || (!chars && n))
    return HV_BAD_PARAMETER;
  // Frees a string the value held before, so v must be initialised and chars must not point into
  // v's own text.
  value_clear(v);
  v->t = T_STRING;
  v->u = units;
  // The value owns this copy through the pointer kept in d, and value_clear deletes it. Exactly n
  // units are copied, so zeros inside the text survive.
  v->d = uint64_t(uintptr_t(new std::u16string(chars ? chars : u"", n)));
  return HV_OK;
}

uint32_t value_int(const SciterValue *v, int32_t *out)
{
  if (!v || !out)
    return HV_BAD_PARAMETER;
  // A boolean can be read as an integer, giving 0 or 1.
  if (v->t != T_INT && v->t != T_BOOL)
    return HV_INCOMPATIBLE_TYPE;
  *out = int32_t(uint32_t(v->d));
  return HV_OK;
}

uint32_t value_int_set(SciterValue *v, int32_t data, uint32_t type, uint32_t units)
{
  if (!v || (type != T_INT && type != T_BOOL))
    return HV_BAD_PARAMETER;
  value_clear(v);
  v->t = type;
  v->u = units;
  // Going through uint32_t keeps the upper half of d zero: -1 is stored as 0xFFFFFFFF, and
  // value_int's casts turn it back into -1. Booleans are normalised, so 5 becomes 1.
  v->d = uint64_t(uint32_t(type == T_BOOL ? (data != 0) : data));
  return HV_OK;
}

uint32_t value_float(const SciterValue *v, double *out)
{
  if (!v || !out)
    return HV_BAD_PARAMETER;
  // Integers widen to double, but booleans are refused here although value_int takes them.
  if (v->t == T_INT)
  {
    *out = double(int32_t(uint32_t(v->d)));
    return HV_OK;
  }
  if (v->t != T_FLOAT)
    return HV_INCOMPATIBLE_TYPE;
  // d holds the bit pattern of the double, not a converted number, so it is copied bytewise as
  // value_float_set stored it.
  memcpy(out, &v->d, sizeof(double));
  return HV_OK;
}

uint32_t value_float_set(SciterValue *v, double data, uint32_t type, uint32_t units)
{
  if (!v || type != T_FLOAT)
    return HV_BAD_PARAMETER;
  value_clear(v);
  v->t = T_FLOAT;
  v->u = units;
  memcpy(&v->d, &data, sizeof(double));
  return HV_OK;
}

int32_t get_value(HELEMENT he, SciterValue *out)
{
  if (!element_ok(he))
    return SCDOM_INVALID_HANDLE;
  Window *w = window_of(he);
  if (!out || !w)
    return SCDOM_INVALID_PARAMETER;
  ControlValue cv;
  w->get_value(he, cv);
  // The setters below and this call read the old type of out, so the caller must pass an
  // initialised value.
  value_clear(out);
  switch (cv.type)
  {
  case T_BOOL:
  case T_INT: value_int_set(out, int32_t(cv.i), cv.type, 0); break;
  case T_FLOAT: value_float_set(out, cv.f, T_FLOAT, 0); break;
  case T_STRING:
  {
    const std::u16string s = utf8_to_utf16(cv.text);
    value_string_set(out, s.c_str(), uint32_t(s.size()), 0);
    break;
  }
  // Other types carry only their tag; the payload is already zero from the clear.
  default: out->t = cv.type; break;
  }
  return SCDOM_OK;
}

int32_t set_value(HELEMENT he, const SciterValue *v)
{
  if (!element_ok(he))
    return SCDOM_INVALID_HANDLE;
  Window *w = window_of(he);
  if (!v || !w)
    return SCDOM_INVALID_PARAMETER;
  ControlValue cv;
  cv.type = v->t;
  // Undefined and null pass on their type alone. A type not listed is refused before the window
  // sees anything.
  switch (v->t)
  {
  case T_BOOL:
  case T_INT: cv.i = int32_t(uint32_t(v->d)); break;
  case T_FLOAT: memcpy(&cv.f, &v->d, sizeof(double)); break;
  case T_STRING: cv.text = utf16_to_utf8(*string_of(v)); break;
  case T_UNDEFINED:
  case T_NULL: break;
  default: return SCDOM_INVALID_PARAMETER;
  }
  w->set_value(he, cv);
  return SCDOM_OK;
}

struct EngineDescriptor
{
  const char *name;
  uint32_t version;
};
const void *script_api()
{
  static const EngineDescriptor descriptor{"kelvarn-ui", 1};
  return &descriptor;
}

// ---- platform ----
int32_t is_on_display(HWINDOW h)
{
  Window *w = win(h);
  return w && w->backend().on_display() ? 1 : 0;
}
void pump(HWINDOW h, bool wait, uint32_t timeout)
{
  if (Window *w = win(h))
    w->pump(wait, timeout);
}
void client_size(HWINDOW h, int32_t *width, int32_t *height)
{
  // Zeros are what a bad handle reports. Either out pointer may be null when only one dimension is
  // wanted.
  int32_t cw = 0, ch = 0;
  if (Window *w = win(h))
    w->backend().client_size(cw, ch);
  if (width)
    *width = cw;
  if (height)
    *height = ch;
}
int32_t title_bar_height(HWINDOW h)
{
  Window *w = win(h);
  return w ? w->backend().title_bar_height() : 0;
}
void screen_size(HWINDOW h, int32_t *width, int32_t *height)
{
  int32_t sw = 0, sh = 0;
  if (Window *w = win(h))
    w->backend().screen_size(sw, sh);
  if (width)
    *width = sw;
  if (height)
    *height = sh;
}
void set_frame(HWINDOW h, int32_t x, int32_t y, int32_t width, int32_t height)
{
  if (Window *w = win(h))
    w->backend().set_frame(x, y, width, height);
}
void set_title(HWINDOW h, const char *utf8)
{
  if (Window *w = win(h))
  {
    // The window keeps its own copy, which is what get_title hands out; null counts as an empty
    // title.
    w->title = utf8 ? utf8 : "";
    w->backend().set_title(w->title);
  }
}
// Never null. The pointer belongs to the window, so a later set_title or destroy_window can
// invalidate it.
const char *get_title(HWINDOW h)
{
  Window *w = win(h);
  return w ? w->title.c_str() : "";
}
bool is_dom_ready(HWINDOW h)
{
  Window *w = win(h);
  return w && w->dom_ready();
}
uint32_t frames_painted(HWINDOW h)
{
  Window *w = win(h);
  return w ? w->frames_painted() : 0;
}
bool close_requested(HWINDOW h)
{
  Window *w = win(h);
  return w && w->backend().close_requested();
}
void wake(HWINDOW h)
{
  if (Window *w = win(h))
    w->backend().wake();
}
void show_window(HWINDOW h)
{
  if (Window *w = win(h))
    w->backend().show();
}
void hide_window(HWINDOW h)
{
  if (Window *w = win(h))
    w->backend().hide();
}
void minimize_window(HWINDOW h)
{
  if (Window *w = win(h))
    w->backend().minimize();
}
bool window_visible(HWINDOW h)
{
  Window *w = win(h);
  return w && w->backend().visible();
}
void set_command_handler(HWINDOW h, UiCommandHandler handler, void *param)
{
  if (Window *w = win(h))
    w->set_command_handler(handler, param);
}
bool add_command_key(HWINDOW h, const char *key, uint32_t modifiers, uint32_t command)
{
  Window *w = win(h);
  return w && key && w->add_command_key(key, modifiers, command);
}
bool add_hidden_command_key(HWINDOW h, const char *key, uint32_t modifiers, uint32_t command)
{
  Window *w = win(h);
  return w && key && w->add_command_key(key, modifiers, command, true);
}
void destroy_window(HWINDOW h)
{
  Window *w = win(h);
  // Cleared before the delete, so create_element cannot pick up the dead window. For a bad handle
  // w is null and deleting it does nothing.
  if (last_window == w)
    last_window = nullptr;
  delete w;
}

// ---- test driving ----
UiNode *first_match(Window *w, const char *selector)
{
  // Accepts a null window, so the test calls can pass on the result of win unchecked.
  if (!w || !w->root() || !selector)
    return nullptr;
  const auto list = parse_selector_list(selector);
  if (!list)
    return nullptr;
  UiNode *found = nullptr;
  // The walk cannot be stopped, so the found test keeps the first match while the rest is visited.
  // Unlike select_elements, the root itself can match.
  walk_elements(w->root(), [&](UiNode *n) {
    if (!found && matches_any(*list, n))
      found = n;
  });
  return found;
}

bool test_click(HWINDOW h, const char *selector)
{
  Window *w = win(h);
  UiNode *n = first_match(w, selector);
  if (!n)
    return false;
  // Aims at the middle of the border box: left 10 and right 110 give x = 60. True means that the
  // element was found and the click sent, not that the page reacted.
  const SciterRect r = w->location(n, ROOT_RELATIVE | BORDER_BOX);
  w->click_node(n, {(r.left + r.right) / 2, (r.top + r.bottom) / 2});
  return true;
}
bool test_click_at(HWINDOW h, int32_t x, int32_t y)
{
  Window *w = win(h);
  return w && w->click_at(x, y);
}
bool test_type(HWINDOW h, const char *selector, const char *utf8)
{
  Window *w = win(h);
  UiNode *n = first_match(w, selector);
  return n && w->type_text(n, utf8 ? utf8 : "");
}
void test_advance(HWINDOW h, uint32_t ms)
{
  if (Window *w = win(h))
    w->advance_clock(ms);
}
// A window's text handed to the receiver.
int32_t give_text(HWINDOW h, LPCBYTE_RECEIVER rcv, void *param, std::string (*text_of)(Window &))
{
  Window *w = win(h);
  if (!w)
    return SCDOM_INVALID_HWND;
  if (!rcv)
    return SCDOM_INVALID_PARAMETER;
  const std::string text = text_of(*w);
  rcv(reinterpret_cast<const uint8_t *>(text.data()), uint32_t(text.size()), param);
  return SCDOM_OK;
}
int32_t test_dump(HWINDOW h, LPCBYTE_RECEIVER rcv, void *param)
{
  return give_text(h, rcv, param, [](Window &w) { return w.dump(); });
}
bool test_render(HWINDOW h, const char *path)
{
  Window *w = win(h);
  return w && path && w->render_png(path);
}
// The text a key types, from its name: a one-character name types itself
// (Shift makes a letter upper case), "space" a blank.
std::string typed_by(std::string_view key, uint32_t modifiers)
{
  if (key == "space")
    return " ";
  // Longer names such as "Enter" type nothing, and neither does a character outside printable
  // ASCII. The cast matters where char is signed, since bytes from 0x80 up would compare as
  // negative.
  if (key.size() != 1 || static_cast<unsigned char>(key[0]) < 0x20 || static_cast<unsigned char>(key[0]) > 0x7e)
    return {};
  char c = key[0];
  // Only letters follow Shift: "a" becomes "A", but "1" stays "1" because no keyboard layout is
  // applied.
  if ((modifiers & UI_MOD_SHIFT) && c >= 'a' && c <= 'z')
    c = char(c - 'a' + 'A');
  return std::string(1, c);
}
bool test_press_key(HWINDOW h, const char *key, uint32_t modifiers)
{
  Window *w = win(h);
  return w && key && w->key_down(key, modifiers, typed_by(key, modifiers));
}
int32_t test_clipboard(HWINDOW h, LPCBYTE_RECEIVER rcv, void *param)
{
  return give_text(h, rcv, param, [](Window &w) { return w.backend().clipboard(); });
}
void test_set_clipboard(HWINDOW h, const char *utf8)
{
  if (Window *w = win(h))
    w->backend().set_clipboard(utf8 ? utf8 : "");
}
void test_mouse_move(HWINDOW h, int32_t x, int32_t y)
{
  if (Window *w = win(h))
    w->mouse_move(x, y);
}
bool test_size_limits(HWINDOW h, int32_t *limits)
{
  Window *w = win(h);
  if (!w)
    return false;
  // One pass without waiting, so that pending work is handled before the limits are read.
  w->pump(false, 0);
  const SizeLimits &l = w->backend().size_limits();
  // limits needs room for four integers; null is fine when only the resizable answer matters.
  if (limits)
  {
    limits[0] = l.min_width;
    limits[1] = l.min_height;
    limits[2] = l.max_width;
    limits[3] = l.max_height;
  }
  return l.resizable();
}
bool test_mouse_button(HWINDOW h, int32_t x, int32_t y, bool down)
{
  Window *w = win(h);
  return w && (down ? w->press_at(x, y) : w->release_at(x, y));
}
bool test_wheel(HWINDOW h, int32_t x, int32_t y, int32_t dy)
{
  Window *w = win(h);
  return w && w->wheel(x, y, dy);
}
void test_request_close(HWINDOW h)
{
  if (Window *w = win(h))
    w->backend().request_close();
}
} // namespace

const SciterApiTable *api_table()
{
  // The entries are matched to the table's fields by position alone. Neighbours with the same
  // signature, such as use_element and unuse_element, would compile when swapped, so the order
  // must follow the struct. Being static, the table stays valid for callers that keep the pointer.
  static const SciterApiTable table = {
    1,
    create_window,
    set_callback,
    load_html,
    data_ready,
    min_width,
    min_height,
    attach_handler,
    detach_handler,
    use_element,
    unuse_element,
    get_root,
    select_elements,
    children_count,
    nth_child,
    parent_element,
    element_type,
    element_html,
    element_text,
    set_text,
    set_html,
    get_attribute,
    set_attribute,
    get_style,
    set_style,
    location,
    update_element,
    get_state,
    set_state,
    create_element,
    insert_element,
    detach_element,
    set_timer,
    control_type,
    get_value,
    set_value,
    value_init,
    value_clear,
    value_string,
    value_string_set,
    value_int,
    value_int_set,
    value_float,
    value_float_set,
    script_api,
  };
  return &table;
}

const UiPlatformApi *platform_table()
{
  // Positional as well: wake, show_window, hide_window and minimize_window share one signature, so
  // the compiler would not notice a mix-up.
  static const UiPlatformApi table = {1, is_on_display, pump, client_size, title_bar_height, screen_size, set_frame,
    set_title, get_title, is_dom_ready, destroy_window, frames_painted, close_requested, wake, show_window, hide_window,
    minimize_window, window_visible, set_command_handler, add_command_key, add_hidden_command_key};
  return &table;
}

const UiTestApi *test_table()
{
  static const UiTestApi table = {
    1, test_click, test_click_at, test_type, test_advance, test_dump, test_render, test_press_key, test_request_close,
    test_clipboard, test_set_clipboard, test_mouse_move, test_mouse_button, test_size_limits, test_wheel};
  return &table;
}
} // namespace ui
