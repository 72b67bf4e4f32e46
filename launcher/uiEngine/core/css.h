#pragma once
// CSS of the page: selectors (type, universal, id, class, attribute tests,
// state pseudo-classes, :first-child/:last-child/:root/:not, descendant,
// child and sibling combinators, lists), declaration blocks and style sheets
// with their @import requests. Selectors also print themselves with the
// state pseudo-classes turned into attribute tests, which is how the layout
// engine (which knows no element states) sees them.
#include "dom.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ui
{
struct Condition
{
  enum Type : uint8_t
  {
    Id,
    Class,
    AttrExists,
    AttrEquals,
    AttrWord,   // ~=
    AttrPrefix, // ^=
    AttrSuffix, // $=
    AttrSub,    // *=
    AttrDash,   // |=
    State,
    NotState, // :enabled and the like
    FirstChild,
    LastChild,
    Root,
    Empty,
    Not,
  };
  Condition(Type t, std::string n = {}, std::string v = {}, uint32_t s = 0)
    : type(t), name(std::move(n)), value(std::move(v)), state(s)
  {
  }
  Type type;
  std::string name;
  std::string value;
  uint32_t state = 0;
  std::vector<Condition> negated; // Not: one compound
  std::string negated_tag;
};

struct Compound
{
  std::string tag; // empty or "*": any
  std::vector<Condition> conditions;
};

struct ComplexSelector
{
  std::vector<Compound> parts;   // left to right
  std::vector<char> combinators; // between parts: ' ', '>', '+', '~'
  uint32_t specificity = 0;
};

using SelectorList = std::vector<ComplexSelector>;

std::optional<SelectorList> parse_selector_list(std::string_view text);
bool matches(const ComplexSelector &sel, const UiNode *node);
bool matches_any(const SelectorList &list, const UiNode *node);
// The list as text with state tests written as attribute tests ("kvn-state-<name>").
std::string layout_selector_text(const SelectorList &list);
// The tag an element is shown under to the layout engine: litehtml handles
// select, caption and option by tag, so those go under neutral names
// ("kvn-select"); the engine draws them itself.
std::string layout_tag_name(std::string_view tag);
// The attribute name under which a state bit is shown to the layout engine.
const char *state_attr_name(uint32_t bit);
// Names of the state pseudo-classes, for the page dump.
std::string state_names(uint32_t state);

struct Declaration
{
  std::string name; // lower case
  std::string value;
  bool important = false;
};
std::vector<Declaration> parse_declarations(std::string_view text);
// Declarations as the layout engine reads them: behaviours left out, the
// flex shorthands written as their longhands.
std::string layout_declarations_text(const std::vector<Declaration> &declarations);

struct Rule
{
  SelectorList selectors;
  std::vector<Declaration> declarations;
  size_t order = 0;
};

struct StyleSheet
{
  std::vector<Rule> rules;
  std::vector<std::string> imports; // URLs of @import, in order
  // The sheet for the layout engine: rewritten selectors, rules only.
  std::string layout_text;
};
StyleSheet parse_stylesheet(std::string_view text);

// The value of `name` on `node` from runtime styles, the style attribute and
// the sheets (by importance, specificity and order); nullopt when none sets it.
std::optional<std::string> cascaded_value(const UiNode *node, std::string_view name,
  const std::vector<const StyleSheet *> &sheets);
} // namespace ui
