#pragma once
// The in-memory DOM: element, text and comment nodes with attributes, state
// bits, runtime styles and control values. A node with a parent is owned by
// it; a node without one (created, detached, or a replaced page) is an orphan
// kept in a pool until it is neither pinned nor reachable, then freed at the
// next sweep. Every live node is in one registry, so a stale handle is
// refused instead of followed.
#include <ui/sciterApi.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ui
{
class Window;

struct Behavior
{
  std::string name;
  ElementEventProc proc = nullptr;
  void *tag = nullptr;
  uint32_t groups = 0;
};

// A control's value; kind is one of the T_* value types.
struct ControlValue
{
  uint32_t type = T_UNDEFINED;
  int64_t i = 0;
  double f = 0;
  std::string text; // UTF-8
};
} // namespace ui

struct UiNode
{
  enum class Kind : uint8_t
  {
    Element,
    Text,
    Comment,
  };
  Kind kind = Kind::Element;
  std::string tag;                                        // elements: lower case
  std::vector<std::pair<std::string, std::string>> attrs; // names lower case, in source order
  std::string text;                                       // text and comment nodes
  UiNode *parent = nullptr;
  std::vector<UiNode *> children; // owned
  ui::Window *window = nullptr;   // the window whose page (or pool) holds it
  uint32_t serial = 0;            // stable id of this node for layout mapping
  uint32_t state = 0;
  int32_t use_count = 0;
  std::vector<std::pair<std::string, std::string>> runtime_styles; // set by SciterSetStyleAttribute
  ui::ControlValue value;                                          // set by SciterSetValue or by typing
  bool value_set = false;
  // Text fields: the caret (code points from the start, clamped to the
  // text) and how far the text is scrolled left to keep the caret in view.
  size_t caret = SIZE_MAX;
  // The selection's other end: the text between it and the caret is
  // selected (none when SIZE_MAX or at the caret).
  size_t anchor = SIZE_MAX;
  int32_t scroll_x = 0;
  // A scrolling box (overflow auto or scroll): how far its content is
  // scrolled up.
  int32_t scroll_y = 0;
  std::vector<ui::Behavior> behaviors;
  std::vector<std::string> asked_behaviors; // names already asked of the host

  bool is_element() const { return kind == Kind::Element; }
  const std::string *attr(std::string_view name) const;
  void set_attr(std::string_view name, std::string_view value);
  bool remove_attr(std::string_view name);
  bool has_class(std::string_view cls) const;
};

namespace ui
{
UiNode *new_node(UiNode::Kind kind, Window *window);
// Frees the node and its subtree (children with a pin are kept as orphans).
void free_node(UiNode *node);
bool is_live(const UiNode *node);

// Element children only, as the table counts them.
size_t element_count(const UiNode *node);
UiNode *element_at(const UiNode *node, size_t index);
// Index among the parent's element children; -1 without a parent.
int element_index(const UiNode *node);

// Structural changes. insert_child moves a node that has a parent.
// Whether `node` is `root` or lies below it.
bool is_below_or_same(const UiNode *node, const UiNode *root);
void insert_child(UiNode *parent, size_t raw_index, UiNode *child);
void append_child(UiNode *parent, UiNode *child);
// Unlinks from the parent; the caller decides where the node goes.
void unlink(UiNode *node);
size_t raw_index_of(const UiNode *node);

// Initial state bits and values from a parsed element's attributes.
void init_state_from_attrs(UiNode *node);

// Parsing (gumbo). A document gives its <html> element; a fragment gives the
// nodes parsed in the context of `context_tag`.
UiNode *parse_document(std::string_view html, Window *window);
std::vector<UiNode *> parse_fragment(std::string_view html, std::string_view context_tag, Window *window);

// Serialization and text.
void serialize(const UiNode *node, bool outer, std::string &out);
std::string text_content(const UiNode *node);
bool is_void_tag(std::string_view tag);
void escape_text(std::string_view text, bool attribute, std::string &out);

template <typename F> void walk_elements(UiNode *node, F &&fn)
{
  if (!node->is_element())
    return;
  fn(node);
  for (size_t i = 0; i < node->children.size(); ++i)
    walk_elements(node->children[i], fn);
}
} // namespace ui
