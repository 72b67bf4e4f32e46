#pragma once
// Reading and changing the page of the launcher's window: elements by id or
// CSS selector, state bits, visibility, HTML, text, attributes, styles and
// control values. Main thread. Nothing keeps an element between calls:
// every operation looks its element up again, and a missing element gives
// the stated default without an error.
#include <ui/sciterApi.h>

#include <cstdint>
#include <string>
#include <vector>

// A text made only of ASCII letters, digits, '_' and '-' (the empty text
// included) names an element id; any other text is a CSS selector.
bool is_element_id_text(const char *target);

// The first element whose id is exactly `id` (written into the selector as
// an escaped string, so quotes in it select nothing else), or null.
HELEMENT find_element_by_id(const char *id);
// The same below the element with the id `parent_id`.
HELEMENT find_child_element_by_id(const char *parent_id, const char *id);
// The element of an id, or every match of a selector in document order;
// none is logged ("DOM element %s not found", "No DOM elements matching
// selector %s").
std::vector<HELEMENT> resolve_element_targets(const char *target);

// State bits, for every target element, the view updated.
void set_control_state(const char *target, uint32_t bits_to_set, uint32_t bits_to_clear);
// 0 for a missing element.
uint32_t get_control_state(const char *id);
void enable_element(const char *target);
void disable_element(const char *target);
void check_element(const char *target);
void uncheck_element(const char *target);
// True for a missing element.
bool is_element_enabled(const char *id);
// STATE_CHECKED, else the control's boolean value; false for a missing one.
bool is_element_checked(const char *id);
bool element_exists(const char *id);

// Styles "visibility" and "display" of every target element.
void show_element(const char *target);
void hide_element(const char *target);
void display_element(const char *target, bool on);
// False when "visibility" starts with "hidden" or "display" with "none"
// (letter case ignored); true for a missing element.
bool is_element_visible(const char *id);
// Each child sticking out of the element's content box gets "visibility:
// hidden"; one redraw when any did.
void hide_partial_overflow(const char *id);

// Content of one element; nothing for a missing element. No redraw of
// their own.
void set_element_html(const char *id, const char *html);
void set_element_outer_html(const char *id, const char *html);
void set_element_text(const char *id, const char *text);
// For every target element, then redrawn.
void set_element_attribute(const char *target, const char *name, const char *value);
void set_element_style_attribute(const char *target, const char *name, const char *value);

// Texts of one element; empty for a missing element.
std::string get_element_html(const char *id, bool outer);
std::string get_element_text(const char *id);
std::string get_element_attribute(const char *id, const char *name);
std::string get_element_style(const char *id, const char *name);

// A control's value.
struct ElementValue
{
  enum Kind : int32_t
  {
    NONE = 0,
    INTEGER = 1,
    FLOAT = 2,
    TEXT = 3,
    BOOLEAN = 4,
  };
  Kind kind = NONE;
  int32_t i = 0;
  float f = 0.f;
  bool b = false;
  std::string text;
};
// A check box's "true"/"false" text reads as a boolean.
ElementValue get_element_value(const char *id);
void set_element_value_text(const char *id, const char *text);
void set_element_value_int(const char *id, int32_t value);
void set_element_value_float(const char *id, float value);
void set_element_value_bool(const char *id, bool value);
// The control's text value, else the default.
std::string get_element_string_value(const char *id, const char *default_value);
// Whether the value's integer form is non-zero, else the default.
bool get_element_bool_value(const char *id, bool default_value);
int32_t get_element_int_value(const char *id, int32_t default_value);
float get_element_float_value(const char *id, float default_value);

// Detaches the element; with `refresh_parent` its former parent is updated.
void detach_element(const char *id, bool refresh_parent);
