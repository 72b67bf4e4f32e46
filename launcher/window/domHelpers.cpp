// The page operations behind the scripts' DOM module.
#include <launcher/domHelpers.h>

#include "pageCalls.h"

#include <launcher/appWindow.h>
#include <ui/sciterLoader.h>

#include <debug/tarsLog.h>
#include <kav/kavEncoding.h>

#include <cstring>
#include <functional>

namespace
{
using page_calls::api;
using page_calls::receive_utf8;
using page_calls::starts_with_nocase;

// Decides in is_element_id_text() whether a target is an id or a selector. Only ASCII letters and
// digits, '_' and '-' count, so a '.', '#', space or any byte of a non-ASCII letter makes the text
// a selector.
bool is_id_char(char c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The selector of one id, the id as a CSS string: a quote or backslash in a
// script's id must not end the string and add selectors of its own.
std::string id_selector(const char *id)
{
  // The id a'b becomes [id='a\'b'], which matches that id literally; a null id gives the same
  // selector as an empty one.
  std::string sel = "[id='";
  for (const char *p = id ? id : ""; *p; ++p)
  {
    if (*p == '\'' || *p == '\\')
      sel += '\\';
    sel += *p;
  }
  sel += "']";
  return sel;
}

bool keep_first(HELEMENT he, void *param)
{
  *static_cast<HELEMENT *>(param) = he;
  // True ends the engine's search, so the first match is the one kept.
  return true;
}

bool keep_all(HELEMENT he, void *param)
{
  static_cast<std::vector<HELEMENT> *>(param)->push_back(he);
  // False lets the search go on to the next match.
  return false;
}

// A null scope gives null, so a missing parent or page passes through as "not found" without a
// check in the caller.
HELEMENT first_match(HELEMENT scope, const std::string &selector)
{
  HELEMENT found = nullptr;
  if (scope)
    api().SciterSelectElements(scope, selector.c_str(), keep_first, &found);
  return found;
}

// Null while there is no window or no page; the lookups built on this then find nothing.
HELEMENT root_element()
{
  HELEMENT root = nullptr;
  if (HWINDOW window = get_app_window_handle())
    api().SciterGetRootElement(window, &root);
  return root;
}

void receive_bytes(const uint8_t *bytes, uint32_t length, void *param)
{
  // The bytes come with a length, so the string is built from that and not from a terminator.
  static_cast<std::string *>(param)->assign(reinterpret_cast<const char *>(bytes), length);
}

std::string style_of(HELEMENT he, const char *name)
{
  std::string out;
  api().SciterGetStyleAttributeCB(he, name, receive_utf8, &out);
  return out;
}

// The text is converted once for all targets, a null value as empty text. Each element is updated
// right after its change.
void set_style_on_targets(const char *target, const char *name, const char *value)
{
  const std::u16string text = kav_utf8_to_utf16(value ? value : "");
  for (HELEMENT he : resolve_element_targets(target))
  {
    api().SciterSetStyleAttribute(he, name, text.c_str());
    api().SciterUpdateElement(he, true);
  }
}

// A value held for one call: empty, or the value of the element with the
// id (false when there is none).
struct HeldValue
{
  // Initialised before anything reads or fills it and cleared in the destructor, so early returns
  // release it too. Copying is deleted because two copies would clear the same value.
  SciterValue v{};
  HELEMENT he = nullptr;
  explicit HeldValue(const char *id = nullptr)
  {
    api().ValueInit(&v);
    if (id && (he = find_element_by_id(id)))
      api().SciterGetValue(he, &v);
  }
  ~HeldValue() { api().ValueClear(&v); }
  // Tells whether the element was found, not whether its value has a usable type.
  explicit operator bool() const { return he != nullptr; }
  HeldValue(const HeldValue &) = delete;
  HeldValue &operator=(const HeldValue &) = delete;
};

} // namespace

// An empty or null text counts as an id. So does a bare tag name: "button" is looked up as an id,
// while ".row" goes to the selector search.
bool is_element_id_text(const char *target)
{
  for (const char *p = target ? target : ""; *p; ++p)
    if (!is_id_char(*p))
      return false;
  return true;
}

HELEMENT find_element_by_id(const char *id)
{
  HELEMENT root = root_element();
  if (!root)
    return nullptr;
  // The reference keeps the root alive during the search. The element found gets none, so the
  // functions here use its handle at once and do not store it.
  api().Sciter_UseElement(root);
  HELEMENT found = first_match(root, id_selector(id));
  api().Sciter_UnuseElement(root);
  return found;
}

HELEMENT find_child_element_by_id(const char *parent_id, const char *id)
{
  return first_match(find_element_by_id(parent_id), id_selector(id));
}

// An id gives one element at most, a selector all its matches. The matches are collected before
// the caller changes any of them, so the changes cannot disturb the search.
std::vector<HELEMENT> resolve_element_targets(const char *target)
{
  const char *text = target ? target : "";
  std::vector<HELEMENT> found;
  if (is_element_id_text(text))
  {
    if (HELEMENT he = find_element_by_id(text))
      found.push_back(he);
    else
      logdbg("DOM element %s not found", text);
    return found;
  }
  if (HELEMENT root = root_element())
    api().SciterSelectElements(root, text, keep_all, &found);
  if (found.empty())
    logdbg("No DOM elements matching selector %s", text);
  return found;
}

void set_control_state(const char *target, uint32_t bits_to_set, uint32_t bits_to_clear)
{
  for (HELEMENT he : resolve_element_targets(target))
    api().SciterSetElementState(he, bits_to_set, bits_to_clear, true);
}

// 0 when the element is missing, the same as an element with no state bits set.
uint32_t get_control_state(const char *id)
{
  uint32_t state = 0;
  if (HELEMENT he = find_element_by_id(id))
    api().SciterGetElementState(he, &state);
  return state;
}

void enable_element(const char *target) { set_control_state(target, 0, STATE_DISABLED); }
void disable_element(const char *target) { set_control_state(target, STATE_DISABLED, 0); }
void check_element(const char *target) { set_control_state(target, STATE_CHECKED, 0); }
void uncheck_element(const char *target) { set_control_state(target, 0, STATE_CHECKED); }

bool is_element_enabled(const char *id)
{
  HELEMENT he = find_element_by_id(id);
  // A missing element counts as enabled; is_element_visible() likewise answers true for one.
  if (!he)
    return true;
  uint32_t state = 0;
  api().SciterGetElementState(he, &state);
  return !(state & STATE_DISABLED);
}

bool is_element_checked(const char *id)
{
  if (HELEMENT he = find_element_by_id(id))
  {
    uint32_t state = 0;
    api().SciterGetElementState(he, &state);
    if (state & STATE_CHECKED)
      return true;
  }
  // The state bit alone does not settle it: an element without the bit can still hold a true
  // value. A missing element ends here too and gives false.
  return get_element_bool_value(id, false);
}

bool element_exists(const char *id) { return find_element_by_id(id) != nullptr; }

// These two use visibility, so a hidden element keeps its place in the layout. display_element()
// takes the place away, and turning it on sets "block" whatever the display was before.
void show_element(const char *target) { set_style_on_targets(target, "visibility", "visible"); }
void hide_element(const char *target) { set_style_on_targets(target, "visibility", "hidden"); }
void display_element(const char *target, bool on) { set_style_on_targets(target, "display", on ? "block" : "none"); }

bool is_element_visible(const char *id)
{
  HELEMENT he = find_element_by_id(id);
  if (!he)
    return true;
  if (starts_with_nocase(style_of(he, "visibility"), "hidden"))
    return false;
  return !starts_with_nocase(style_of(he, "display"), "none");
}

// Hides each direct child that does not fit wholly inside the element's content box. It never
// shows a child again, so one hidden by an earlier call stays hidden.
void hide_partial_overflow(const char *id)
{
  HELEMENT he = find_element_by_id(id);
  uint32_t count = 0;
  if (!he || api().SciterGetChildrenCount(he, &count) != SCDOM_OK || count == 0)
    return;
  // Brings the layout up to date first, so that the boxes compared below match the present
  // content.
  api().SciterUpdateElement(he, false);
  SciterRect box{};
  api().SciterGetElementLocation(he, &box, ROOT_RELATIVE | CONTENT_BOX);
  bool hidden_any = false;
  const std::u16string hidden = u"hidden";
  for (uint32_t i = 0; i < count; ++i)
  {
    HELEMENT child = nullptr;
    if (api().SciterGetNthChild(he, i, &child) != SCDOM_OK || !child)
      continue;
    SciterRect r{};
    api().SciterGetElementLocation(child, &r, ROOT_RELATIVE | CONTENT_BOX);
    // Touching the edge still fits: in a box that ends at 100, a child ending at 100 stays and one
    // ending at 101 is hidden. Hiding keeps the child's space, so the others do not move and one
    // pass is enough.
    if (r.left < box.left || r.top < box.top || r.right > box.right || r.bottom > box.bottom)
    {
      api().SciterSetStyleAttribute(child, "visibility", hidden.c_str());
      hidden_any = true;
    }
  }
  if (hidden_any)
    api().SciterUpdateElement(he, true);
}

// The length is in UTF-8 bytes. A null html empties the element, whereas set_element_text()
// ignores a null text.
void set_element_html(const char *id, const char *html)
{
  if (HELEMENT he = find_element_by_id(id))
    api().SciterSetElementHtml(he, reinterpret_cast<const uint8_t *>(html ? html : ""),
                               uint32_t(html ? std::strlen(html) : 0), SIH_REPLACE_CONTENT);
}

// The element itself is replaced, so the id is found afterwards only if the new HTML carries it.
void set_element_outer_html(const char *id, const char *html)
{
  if (HELEMENT he = find_element_by_id(id))
    api().SciterSetElementHtml(he, reinterpret_cast<const uint8_t *>(html ? html : ""),
                               uint32_t(html ? std::strlen(html) : 0), SOH_REPLACE);
}

void set_element_text(const char *id, const char *text)
{
  if (!id || !text)
    return;
  if (HELEMENT he = find_element_by_id(id))
  {
    const std::u16string utf16 = kav_utf8_to_utf16(text);
    api().SciterSetElementText(he, utf16.c_str(), uint32_t(utf16.size()));
  }
}

void set_element_attribute(const char *target, const char *name, const char *value)
{
  const std::u16string text = kav_utf8_to_utf16(value ? value : "");
  for (HELEMENT he : resolve_element_targets(target))
  {
    api().SciterSetAttributeByName(he, name, text.c_str());
    api().SciterUpdateElement(he, true);
  }
}

void set_element_style_attribute(const char *target, const char *name, const char *value)
{
  set_style_on_targets(target, name, value);
}

std::string get_element_html(const char *id, bool outer)
{
  std::string out;
  if (HELEMENT he = find_element_by_id(id))
    api().SciterGetElementHtmlCB(he, outer, receive_bytes, &out);
  return out;
}

std::string get_element_text(const char *id)
{
  std::string out;
  if (HELEMENT he = find_element_by_id(id))
    api().SciterGetElementTextCB(he, receive_utf8, &out);
  return out;
}

std::string get_element_attribute(const char *id, const char *name)
{
  std::string out;
  if (HELEMENT he = find_element_by_id(id))
    api().SciterGetAttributeByNameCB(he, name, receive_utf8, &out);
  // Empty for a missing element as well as for an attribute with no text.
  return out;
}

std::string get_element_style(const char *id, const char *name)
{
  HELEMENT he = find_element_by_id(id);
  return he ? style_of(he, name) : std::string();
}

// The value's type picks the kind. A missing element or a type not listed leaves the result as
// constructed.
ElementValue get_element_value(const char *id)
{
  ElementValue out;
  HeldValue held(id);
  if (!held)
    return out;
  int32_t i = 0;
  double d = 0;
  switch (held.v.t)
  {
  case T_BOOL:
    out.kind = ElementValue::BOOLEAN;
    // A boolean is read through its integer form; a failed read gives false.
    out.b = api().ValueIntData(&held.v, &i) == HV_OK && i != 0;
    break;
  case T_INT:
    out.kind = ElementValue::INTEGER;
    out.i = api().ValueIntData(&held.v, &i) == HV_OK ? i : 0;
    break;
  case T_FLOAT:
    out.kind = ElementValue::FLOAT;
    out.f = api().ValueFloatData(&held.v, &d) == HV_OK ? float(d) : 0.f;
    break;
  case T_STRING:
  {
    const char16_t *chars = nullptr;
    uint32_t n = 0;
    api().ValueStringData(&held.v, &chars, &n);
    // The characters are copied out here, before `held` clears the value they belong to.
    std::string text = chars ? kav_utf16_to_utf8(std::u16string(chars, n)) : std::string();
    uint32_t type = CTL_NO;
    api().SciterControlGetType(held.he, &type);
    // A check box may hold its state as the text "true" or "false"; that becomes a boolean. The
    // same text in another control stays text.
    if (type == CTL_CHECKBOX && (text == "true" || text == "false"))
    {
      out.kind = ElementValue::BOOLEAN;
      out.b = text == "true";
    }
    else
    {
      out.kind = ElementValue::TEXT;
      out.text = std::move(text);
    }
    break;
  }
  default:
    break;
  }
  return out;
}

namespace
{
// Nothing is built when the element is missing. Otherwise `fill` puts its data into an empty
// value, which is cleared again once the element has been given it.
void set_value(const char *id, const std::function<void(SciterValue &)> &fill)
{
  HELEMENT he = find_element_by_id(id);
  if (!he)
    return;
  HeldValue held;
  fill(held.v);
  api().SciterSetValue(he, &held.v);
}

// The value's integer form (a boolean, integer or float value), if any.
bool int_form(const char *id, int32_t &out)
{
  HeldValue held(id);
  // False for a missing element as well as for a value with no integer form, so the getters built
  // on this return their default in both cases.
  return held && api().ValueIntData(&held.v, &out) == HV_OK;
}
} // namespace

void set_element_value_text(const char *id, const char *text)
{
  const std::u16string utf16 = kav_utf8_to_utf16(text ? text : "");
  // The lambda may refer to the local text because set_value() runs it before returning.
  set_value(id, [&](SciterValue &v) { api().ValueStringDataSet(&v, utf16.c_str(), uint32_t(utf16.size()), 0); });
}

void set_element_value_int(const char *id, int32_t value)
{
  set_value(id, [&](SciterValue &v) { api().ValueIntDataSet(&v, value, T_INT, 0); });
}

void set_element_value_float(const char *id, float value)
{
  set_value(id, [&](SciterValue &v) { api().ValueFloatDataSet(&v, double(value), T_FLOAT, 0); });
}

void set_element_value_bool(const char *id, bool value)
{
  // Stored through the integer setter but marked T_BOOL, so a value that keeps its type reads back
  // as BOOLEAN and not INTEGER.
  set_value(id, [&](SciterValue &v) { api().ValueIntDataSet(&v, value ? 1 : 0, T_BOOL, 0); });
}

std::string get_element_string_value(const char *id, const char *default_value)
{
  HeldValue held(id);
  const char16_t *chars = nullptr;
  uint32_t n = 0;
  // Only a real string counts: an element holding the integer 5 gives the default, not "5".
  if (held && held.v.t == T_STRING && api().ValueStringData(&held.v, &chars, &n) == HV_OK && chars)
    return kav_utf16_to_utf8(std::u16string(chars, n));
  return default_value ? default_value : "";
}

bool get_element_bool_value(const char *id, bool default_value)
{
  int32_t i = 0;
  // Any integer form other than 0 is true, so 1 and 5 both are.
  return int_form(id, i) ? i != 0 : default_value;
}

int32_t get_element_int_value(const char *id, int32_t default_value)
{
  int32_t i = 0;
  return int_form(id, i) ? i : default_value;
}

float get_element_float_value(const char *id, float default_value)
{
  HeldValue held(id);
  double d = 0;
  return held && api().ValueFloatData(&held.v, &d) == HV_OK ? float(d) : default_value;
}

void detach_element(const char *id, bool refresh_parent)
{
  HELEMENT he = find_element_by_id(id);
  if (!he)
    return;
  HELEMENT parent = nullptr;
  // The parent is read before the detach, since the element has none afterwards to refresh.
  api().SciterGetParentElement(he, &parent);
  api().SciterDetachElement(he);
  if (refresh_parent && parent)
    api().SciterUpdateElement(parent, false);
}
