// CSS of the page: the selector and declaration parser, matching against the DOM, and style sheets with @import.
// State pseudo-classes are printed as attribute tests for litehtml, which knows no element states: both sides must agree on those names.
#include "css.h"

#include "utf.h"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace ui
{
namespace
{
// Turns CSS text into selectors, declarations and rules, tests them against DOM nodes and prints
// them again for litehtml. parse_stylesheet strips comments, then parse_rules cuts the text into
// blocks, hands selectors to SelectorParser and bodies to parse_declarations, and fills the rule
// list and the layout text side by side. Matching starts at the last compound of a selector and
// works back through parents and siblings. cascaded_value joins both halves to find the winning
// value of one property. Parser and printer share the state_pseudo table, so a name read as a
// state is printed from the same row.
struct StateName
{
  std::string_view name;
  uint32_t bit;
};
// A new state needs a row here, which then serves the parser, the attribute names and the page
// dump. pseudo() searches this table before its structural names, so a row called "empty" would
// hide the structural :empty; STATE_EMPTY goes by empty-state and leaves that name free.
constexpr StateName state_pseudo[] = {
  {"link", STATE_LINK},
  {"hover", STATE_HOVER},
  {"active", STATE_ACTIVE},
  {"focus", STATE_FOCUS},
  {"visited", STATE_VISITED},
  {"current", STATE_CURRENT},
  {"checked", STATE_CHECKED},
  {"disabled", STATE_DISABLED},
  {"readonly", STATE_READONLY},
  {"expanded", STATE_EXPANDED},
  {"collapsed", STATE_COLLAPSED},
  {"incomplete", STATE_INCOMPLETE},
  {"animating", STATE_ANIMATING},
  {"focusable", STATE_FOCUSABLE},
  {"anchor", STATE_ANCHOR},
  {"synthetic", STATE_SYNTHETIC},
  {"owns-popup", STATE_OWNS_POPUP},
  {"tab-focus", STATE_TABFOCUS},
  {"empty-state", STATE_EMPTY},
  {"busy", STATE_BUSY},
  {"pressed", STATE_PRESSED},
  {"popup", STATE_POPUP},
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_ident(char c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// A recursive descent parser: list() calls complex(), which calls compound(), which hands brackets
// and colons to attribute() and pseudo(). They share the cursor i_, and on success leave it just
// past what they took. An empty optional travels up from any level and fails the whole list, so
// the caller gets the complete list or nothing.
class SelectorParser
{
public:
  explicit SelectorParser(std::string_view s) : s_(s) {}

  std::optional<SelectorList> list()
  {
    SelectorList out;
    for (;;)
    {
      skip_space();
      auto sel = complex();
      if (!sel)
        return std::nullopt;
      out.push_back(std::move(*sel));
      skip_space();
      if (at_end())
        return out;
      if (s_[i_] != ',')
        return std::nullopt;
      ++i_;
    }
  }

private:
  std::string_view s_;
  size_t i_ = 0;

  bool at_end() const { return i_ >= s_.size(); }
  void skip_space()
  {
    while (!at_end() && is_space(s_[i_]))
      ++i_;
  }
  // Takes the longest run of name characters, where a backslash carries the next character along.
  // The first loop finds the extent and the second copies it without the backslashes, so a\:b
  // gives a:b. The result is empty when the cursor is not on a name.
  std::string ident()
  {
    size_t start = i_;
    while (!at_end() && (is_ident(s_[i_]) || s_[i_] == '\\'))
      i_ += s_[i_] == '\\' && i_ + 1 < s_.size() ? 2 : 1;
    std::string out;
    for (size_t k = start; k < i_; ++k)
      if (s_[k] != '\\')
        out += s_[k];
      else if (k + 1 < i_)
        out += s_[++k];
    return out;
  }

  std::optional<ComplexSelector> complex()
  {
    ComplexSelector sel;
    auto first = compound();
    if (!first)
      return std::nullopt;
    sel.parts.push_back(std::move(*first));
    for (;;)
    {
      // The saved cursor tells a descendant combinator from none: in "a b" the spaces move i_ and
      // comb stays ' ', while in "*b" nothing moves and the selector is refused.
      const size_t before = i_;
      skip_space();
      if (at_end() || s_[i_] == ',' || s_[i_] == ')')
        break;
      char comb = ' ';
      if (s_[i_] == '>' || s_[i_] == '+' || s_[i_] == '~')
      {
        comb = s_[i_++];
        skip_space();
      }
      else if (i_ == before)
        return std::nullopt; // two compounds without a combinator
      auto next = compound();
      if (!next)
        return std::nullopt;
      // Both lists grow together, so combinators[k] joins parts[k] and parts[k + 1]; match_from
      // and layout_selector_text index by that.
      sel.combinators.push_back(comb);
      sel.parts.push_back(std::move(*next));
    }
    // A tag weighs 1, an id 0x10000 and other conditions 0x100, so div#menu.open comes to 0x10101.
    // "*" and a missing tag add nothing.
    for (const Compound &c : sel.parts)
    {
      if (!c.tag.empty() && c.tag != "*")
        sel.specificity += 1;
      for (const Condition &cond : c.conditions)
        sel.specificity += cond.type == Condition::Id ? 0x10000 : 0x100;
    }
    return sel;
  }

  std::optional<Compound> compound()
  {
    Compound c;
    if (!at_end() && s_[i_] == '*')
    {
      c.tag = "*";
      ++i_;
    }
    else if (!at_end() && is_ident(s_[i_]))
      c.tag = ascii_lower(ident());
    bool any = !c.tag.empty();
    while (!at_end())
    {
      const char ch = s_[i_];
      if (ch == '#' || ch == '.')
      {
        ++i_;
        std::string name = ident();
        if (name.empty())
          return std::nullopt;
        c.conditions.push_back({ch == '#' ? Condition::Id : Condition::Class, std::move(name), {}});
      }
      else if (ch == '[')
      {
        auto cond = attribute();
        if (!cond)
          return std::nullopt;
        c.conditions.push_back(std::move(*cond));
      }
      else if (ch == ':')
      {
        auto cond = pseudo();
        if (!cond)
          return std::nullopt;
        c.conditions.push_back(std::move(*cond));
      }
      else
        break;
      any = true;
    }
    // Neither a tag nor a test was found. This is what refuses "a > , b", a trailing comma and an
    // empty :not().
    if (!any)
      return std::nullopt;
    return c;
  }

  std::optional<Condition> attribute()
  {
    ++i_; // [
    skip_space();
    // The name is lower-cased to fit the names convert() stores in the DOM, while the value keeps
    // its case.
    Condition cond{Condition::AttrExists, ascii_lower(ident()), {}};
    if (cond.name.empty())
      return std::nullopt;
    skip_space();
    if (at_end())
      return std::nullopt;
    if (s_[i_] == ']')
    {
      ++i_;
      return cond;
    }
    static constexpr std::pair<char, Condition::Type> ops[] = {{'~', Condition::AttrWord},
      {'^', Condition::AttrPrefix}, {'$', Condition::AttrSuffix}, {'*', Condition::AttrSub}, {'|', Condition::AttrDash}};
    if (s_[i_] == '=')
    {
      cond.type = Condition::AttrEquals;
      ++i_;
    }
    else
    {
      // The length test comes before the look at i_ + 1, so a text ending in "[a~" is refused
      // without reading past it.
      auto op = std::find_if(std::begin(ops), std::end(ops), [&](auto &p) { return p.first == s_[i_]; });
      if (op == std::end(ops) || i_ + 1 >= s_.size() || s_[i_ + 1] != '=')
        return std::nullopt;
      cond.type = op->second;
      i_ += 2;
    }
    skip_space();
    if (at_end())
      return std::nullopt;
    if (s_[i_] == '\'' || s_[i_] == '"')
    {
      const char q = s_[i_++];
      while (!at_end() && s_[i_] != q)
      {
        if (s_[i_] == '\\' && i_ + 1 < s_.size())
          ++i_;
        cond.value += s_[i_++];
      }
      if (at_end())
        return std::nullopt;
      ++i_;
    }
    else
      cond.value = ident();
    skip_space();
    if (at_end() || s_[i_] != ']')
      return std::nullopt;
    ++i_;
    return cond;
  }

  // Tries the state names, then :enabled as the absence of the disabled bit, then the structural
  // names and :not(). Other names are refused, as is "::before", whose second colon leaves the
  // name empty; parse_rules then drops the whole rule.
  std::optional<Condition> pseudo()
  {
    ++i_; // :
    const std::string name = ascii_lower(ident());
    for (const StateName &sn : state_pseudo)
      if (name == sn.name)
        return Condition{Condition::State, {}, {}, sn.bit};
    if (name == "enabled")
      return Condition{Condition::NotState, {}, {}, STATE_DISABLED};
    if (name == "first-child")
      return Condition{Condition::FirstChild, {}, {}};
    if (name == "last-child")
      return Condition{Condition::LastChild, {}, {}};
    if (name == "root")
      return Condition{Condition::Root, {}, {}};
    if (name == "empty")
      return Condition{Condition::Empty, {}, {}};
    if (name == "not" && !at_end() && s_[i_] == '(')
    {
      ++i_;
      skip_space();
      // :not() takes a single compound, so a list or a combinator inside it fails the test for ')'
      // below. Nesting works, because compound() comes back here for an inner :not().
      auto inner = compound();
      skip_space();
      if (!inner || at_end() || s_[i_] != ')')
        return std::nullopt;
      ++i_;
      Condition cond{Condition::Not, {}, {}};
      cond.negated = std::move(inner->conditions);
      cond.negated_tag = inner->tag;
      return cond;
    }
    return std::nullopt;
  }
};

bool word_in(std::string_view list, std::string_view word)
{
  size_t i = 0;
  while (i < list.size())
  {
    while (i < list.size() && is_space(list[i]))
      ++i;
    size_t j = i;
    while (j < list.size() && !is_space(list[j]))
      ++j;
    if (j > i && list.substr(i, j - i) == word)
      return true;
    i = j;
  }
  return false;
}

bool condition_holds(const Condition &c, const UiNode *n);

// Text and comment nodes match no compound, not even "*". The tag comparison is exact and relies
// on lower case on both sides, which compound() and element_tag() supply.
bool compound_matches(const std::string &tag, const std::vector<Condition> &conds, const UiNode *n)
{
  if (!n->is_element())
    return false;
  if (!tag.empty() && tag != "*" && tag != n->tag)
    return false;
  return std::all_of(conds.begin(), conds.end(), [&](const Condition &c) { return condition_holds(c, n); });
}

bool condition_holds(const Condition &c, const UiNode *n)
{
  // This switch settles the tests that do not look up an attribute by the condition's name.
  // Attribute tests take the default and go on to the lookup below, where a missing attribute
  // fails them before the value is looked at.
  switch (c.type)
  {
  case Condition::Id:
  {
    const std::string *id = n->attr("id");
    return id && *id == c.name;
  }
  case Condition::Class: return n->has_class(c.name);
  case Condition::State: return (n->state & c.state) != 0;
  case Condition::NotState: return (n->state & c.state) == 0;
  // element_index counts elements alone, so text before a node does not stop it from being first.
  // A node without a parent is neither first nor last child.
  case Condition::FirstChild: return n->parent && element_index(n) == 0;
  case Condition::LastChild: return n->parent && size_t(element_index(n)) + 1 == element_count(n->parent);
  // The top of a detached subtree counts as well as the page root.
  case Condition::Root: return n->parent == nullptr;
  // A text or comment child is enough to make this false.
  case Condition::Empty: return n->children.empty();
  case Condition::Not: return !compound_matches(c.negated_tag, c.negated, n);
  default: break;
  }
  const std::string *v = n->attr(c.name);
  if (!v)
    return false;
  const std::string_view val = *v;
  switch (c.type)
  {
  case Condition::AttrExists: return true;
  case Condition::AttrEquals: return val == c.value;
  case Condition::AttrWord: return word_in(val, c.value);
  // An empty operand is a prefix, suffix and substring of any string, so this test and the two
  // below refuse it explicitly.
  case Condition::AttrPrefix: return !c.value.empty() && val.substr(0, c.value.size()) == c.value;
  case Condition::AttrSuffix:
    return !c.value.empty() && val.size() >= c.value.size() && val.substr(val.size() - c.value.size()) == c.value;
  case Condition::AttrSub: return !c.value.empty() && val.find(c.value) != std::string_view::npos;
  // "en" matches "en" and "en-US" but not "english". The size test must come before the index.
  case Condition::AttrDash: return val == c.value || (val.substr(0, c.value.size()) == c.value && val.size() > c.value.size() && val[c.value.size()] == '-');
  default: return false;
  }
}

const UiNode *prev_element(const UiNode *n)
{
  if (!n->parent)
    return nullptr;
  const UiNode *prev = nullptr;
  for (const UiNode *c : n->parent->children)
  {
    if (c == n)
      return prev;
    if (c->is_element())
      prev = c;
  }
  return nullptr;
}

// Matches right to left: the compound at `part` must fit n, then the combinator on its left says
// where to look for the rest. '>' and '+' have one candidate. Descendant and '~' go on to the next
// candidate when the rest fails: for ".a > .b .c", a near .b whose parent is not .a does not end
// the search, since an outer .b may still fit.
bool match_from(const ComplexSelector &sel, size_t part, const UiNode *n)
{
  const Compound &c = sel.parts[part];
  if (!compound_matches(c.tag, c.conditions, n))
    return false;
  if (part == 0)
    return true;
  switch (sel.combinators[part - 1])
  {
  case '>': return n->parent && match_from(sel, part - 1, n->parent);
  case '+':
  {
    const UiNode *p = prev_element(n);
    return p && match_from(sel, part - 1, p);
  }
  case '~':
    for (const UiNode *p = prev_element(n); p; p = prev_element(p))
      if (match_from(sel, part - 1, p))
        return true;
    return false;
  default:
    for (const UiNode *p = n->parent; p; p = p->parent)
      if (match_from(sel, part - 1, p))
        return true;
    return false;
  }
}

// Undoes what the quoted branch of attribute() did, so the printed value reads back as the same
// string even if it holds quotes or backslashes.
void quote_into(std::string_view v, std::string &out)
{
  out += '"';
  for (char ch : v)
  {
    if (ch == '"' || ch == '\\')
      out += '\\';
    out += ch;
  }
  out += '"';
}

// Prints one compound and calls itself for the one inside :not(). States become attribute tests,
// so button:hover:enabled turns into button[kvn-state-hover]:not([kvn-state-disabled]).
void print_conditions(const std::string &tag, const std::vector<Condition> &conds, std::string &out)
{
  out += layout_tag_name(tag);
  for (const Condition &c : conds)
  {
    switch (c.type)
    {
    case Condition::Id: out += '#' + c.name; break;
    case Condition::Class: out += '.' + c.name; break;
    case Condition::State:
      out += '[';
      out += state_attr_name(c.state);
      out += ']';
      break;
    case Condition::NotState:
      out += ":not([";
      out += state_attr_name(c.state);
      out += "])";
      break;
    case Condition::FirstChild: out += ":first-child"; break;
    case Condition::LastChild: out += ":last-child"; break;
    case Condition::Root: out += ":root"; break;
    case Condition::Empty: out += ":empty"; break;
    case Condition::Not:
      out += ":not(";
      print_conditions(c.negated_tag, c.negated, out);
      out += ')';
      break;
    case Condition::AttrExists: out += '[' + c.name + ']'; break;
    default:
    {
      // Indexed by the distance from AttrEquals, so the order must follow the enum: AttrDash is 5
      // places on and gives "|=". A type added after AttrDash without a case of its own would read
      // past the end.
      static constexpr const char *ops[] = {"=", "~=", "^=", "$=", "*=", "|="};
      out += '[' + c.name + ops[c.type - Condition::AttrEquals];
      quote_into(c.value, out);
      out += ']';
    }
    }
  }
}

std::string strip_comments(std::string_view text)
{
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();)
  {
    if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '*')
    {
      const size_t end = text.find("*/", i + 2);
      i = end == std::string_view::npos ? text.size() : end + 2;
      out += ' ';
    }
    else if (text[i] == '"' || text[i] == '\'')
    {
      const char q = text[i];
      size_t j = i + 1;
      while (j < text.size() && text[j] != q)
        j += text[j] == '\\' ? 2 : 1;
      j = std::min(j + 1, text.size());
      out.append(text.substr(i, j - i));
      i = j;
    }
    else
      out += text[i++];
  }
  return out;
}

std::string_view trim(std::string_view s)
{
  while (!s.empty() && is_space(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && is_space(s.back()))
    s.remove_suffix(1);
  return s;
}

// The end of a block that opens at `open` ('{'), counting nested braces.
size_t block_end(std::string_view s, size_t open)
{
  // Strings are skipped, so content:"}" does not close a block. An unclosed block yields s.size():
  // callers take the rest of the text as its body, and their next position falls past the end and
  // stops their loop.
  int depth = 0;
  for (size_t i = open; i < s.size(); ++i)
  {
    if (s[i] == '"' || s[i] == '\'')
    {
      const char q = s[i++];
      while (i < s.size() && s[i] != q)
        i += s[i] == '\\' ? 2 : 1;
    }
    else if (s[i] == '{')
      ++depth;
    else if (s[i] == '}' && --depth == 0)
      return i;
  }
  return s.size();
}

// Accepts url("a.css"), url(a.css), "a.css" and a bare a.css, and drops what follows, such as a
// media list. Without the closing quote or ')' it takes the text to the end. The result may be
// empty, and the caller then records nothing.
std::string import_url(std::string_view rest)
{
  rest = trim(rest);
  if (rest.substr(0, 4) == "url(")
  {
    const size_t close = rest.find(')');
    rest = trim(rest.substr(4, close == std::string_view::npos ? std::string_view::npos : close - 4));
  }
  if (!rest.empty() && (rest.front() == '"' || rest.front() == '\''))
  {
    const char q = rest.front();
    const size_t end = rest.find(q, 1);
    return std::string(rest.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1));
  }
  const size_t end = rest.find_first_of(" \t\n;");
  return std::string(rest.substr(0, end));
}

void parse_rules(std::string_view text, StyleSheet &sheet, size_t depth)
{
  size_t i = 0;
  while (i < text.size())
  {
    while (i < text.size() && (is_space(text[i]) || text[i] == ';'))
      ++i;
    if (i >= text.size())
      break;
    if (text[i] == '@')
    {
      size_t j = i;
      while (j < text.size() && text[j] != ';' && text[j] != '{')
        ++j;
      const std::string_view head = text.substr(i, j - i);
      if (j >= text.size() || text[j] == ';')
      {
        if (ascii_lower(head.substr(0, 7)) == "@import")
        {
          std::string url = import_url(head.substr(7));
          if (!url.empty())
            sheet.imports.push_back(std::move(url));
        }
        i = j + 1;
        continue;
      }
      // The depth limit bounds the recursion: eight nested @media levels are read, and a ninth is
      // skipped with its content. Nested rules go into the same sheet, so they keep their place in
      // source order.
      const size_t end = block_end(text, j);
      // Media blocks count as applying (one screen); other at-rules carry no rules.
      if (ascii_lower(head.substr(0, 6)) == "@media" && depth < 8)
        parse_rules(text.substr(j + 1, end - j - 1), sheet, depth + 1);
      i = end + 1;
      continue;
    }
    const size_t open = text.find('{', i);
    if (open == std::string_view::npos)
      break;
    const size_t close = block_end(text, open);
    // One bad selector fails the whole list and drops the rule with its block. The position still
    // moves past the closing brace, so the next rule is read normally.
    auto selectors = parse_selector_list(trim(text.substr(i, open - i)));
    if (selectors && !selectors->empty())
    {
      Rule rule;
      rule.selectors = std::move(*selectors);
      rule.declarations = parse_declarations(text.substr(open + 1, close - open - 1));
      // Taken before push_back, so it equals the rule's index; dropped rules leave no gap.
      rule.order = sheet.rules.size();
      // Built from the parsed rule, so the layout engine gets the same rules in the same order.
      // button:hover { color: red } adds "button[kvn-state-hover] {color:red;}".
      sheet.layout_text += layout_selector_text(rule.selectors);
      sheet.layout_text += " {" + layout_declarations_text(rule.declarations) + "}\n";
      sheet.rules.push_back(std::move(rule));
    }
    i = close + 1;
  }
}
} // namespace

std::optional<SelectorList> parse_selector_list(std::string_view text)
{
  if (trim(text).empty())
    return std::nullopt;
  return SelectorParser(text).list();
}

// Starts at the last compound, the one that describes the node itself. parts must not be empty, or
// the index wraps round; SelectorParser puts at least one into a selector.
bool matches(const ComplexSelector &sel, const UiNode *node) { return match_from(sel, sel.parts.size() - 1, node); }

bool matches_any(const SelectorList &list, const UiNode *node)
{
  return std::any_of(list.begin(), list.end(), [&](const ComplexSelector &s) { return matches(s, node); });
}

std::string layout_tag_name(std::string_view tag)
{
  for (std::string_view special : {"select", "caption", "option"})
    if (ascii_iequals(tag, special))
      return "kvn-" + std::string(special);
  return std::string(tag);
}

// A name is built on first request and kept in a static array, so the pointer stays valid while
// the program runs. Pass exactly one bit: zero or several give "kvn-state-none", and a bit without
// a row in the table gives an empty string.
const char *state_attr_name(uint32_t bit)
{
  static std::string names[32];
  for (int i = 0; i < 32; ++i)
    if (bit == (1u << i))
    {
      if (names[i].empty())
        for (const StateName &sn : state_pseudo)
          if (sn.bit == bit)
            names[i] = "kvn-state-" + std::string(sn.name);
      return names[i].c_str();
    }
  return "kvn-state-none";
}

// Names come in table order, joined by commas: hover and link together give "link,hover". Bits
// without a row are left out.
std::string state_names(uint32_t state)
{
  std::string out;
  for (const StateName &sn : state_pseudo)
    if (state & sn.bit)
    {
      if (!out.empty())
        out += ',';
      out += sn.name;
    }
  return out;
}

std::string layout_selector_text(const SelectorList &list)
{
  std::string out;
  for (size_t s = 0; s < list.size(); ++s)
  {
    if (s)
      out += ", ";
    const ComplexSelector &sel = list[s];
    for (size_t p = 0; p < sel.parts.size(); ++p)
    {
      if (p)
      {
        const char c = sel.combinators[p - 1];
        out += c == ' ' ? std::string(" ") : std::string(" ") + c + ' ';
      }
      print_conditions(sel.parts[p].tag, sel.parts[p].conditions, out);
    }
  }
  return out;
}

namespace
{
// The words are views into v, so longhands() copies them into strings before it returns.
std::vector<std::string_view> words(std::string_view v)
{
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < v.size())
  {
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t' || v[i] == '\n' || v[i] == '\r'))
      ++i;
    size_t j = i;
    while (j < v.size() && !(v[j] == ' ' || v[j] == '\t' || v[j] == '\n' || v[j] == '\r'))
      ++j;
    if (j > i)
      out.push_back(v.substr(i, j - i));
    i = j;
  }
  return out;
}

// from_chars must stop exactly at the end of the word, so "1.5" passes and "10px" does not.
// longhands() uses this to tell a flex factor from a basis.
bool is_number(std::string_view w)
{
  double d = 0;
  const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), d);
  return ec == std::errc{} && end == w.data() + w.size();
}

// The longhands of a shorthand litehtml 0.6 does not know (flex, flex-flow,
// gap), so that it cascades against them; empty for any other declaration.
std::vector<std::pair<std::string, std::string>> longhands(const Declaration &d)
{
  const std::vector<std::string_view> w = words(d.value);
  if (d.name == "gap" && (w.size() == 1 || w.size() == 2))
    return {{"row-gap", std::string(w[0])}, {"column-gap", std::string(w.back())}};
  if (d.name == "flex-flow" && !w.empty() && w.size() <= 2)
  {
    std::vector<std::pair<std::string, std::string>> out;
    // The wrap keywords (nowrap, wrap, wrap-reverse) contain "wrap" and the direction keywords do
    // not, so the two words can come in either order.
    for (std::string_view x : w)
      out.emplace_back(x.find("wrap") != std::string_view::npos ? "flex-wrap" : "flex-direction", std::string(x));
    return out;
  }
  if (d.name != "flex" || w.empty() || w.size() > 3)
    return {};
  auto three = [](std::string_view g, std::string_view s, std::string_view b) {
    return std::vector<std::pair<std::string, std::string>>{
      {"flex-grow", std::string(g)}, {"flex-shrink", std::string(s)}, {"flex-basis", std::string(b)}};
  };
  if (w.size() == 1)
  {
    if (ascii_iequals(w[0], "none"))
      return three("0", "0", "auto");
    if (ascii_iequals(w[0], "auto"))
      return three("1", "1", "auto");
    if (ascii_iequals(w[0], "initial"))
      return three("0", "1", "auto");
    // A lone number is the grow factor with a zero basis, so "2" gives 2 1 0%. Another word is
    // taken as the basis, so "100px" gives 1 1 100px.
    return is_number(w[0]) ? three(w[0], "1", "0%") : three("1", "1", w[0]);
  }
  if (!is_number(w[0]))
    return {};
  // The second word decides: "1 0" gives 1 0 0%, while "1 50px" gives 1 1 50px. A form that fits
  // none of these returns nothing, and layout_declarations_text then prints the declaration as
  // written.
  if (w.size() == 2)
    return is_number(w[1]) ? three(w[0], w[1], "0%") : three(w[0], "1", w[1]);
  return is_number(w[1]) ? three(w[0], w[1], w[2]) : std::vector<std::pair<std::string, std::string>>{};
}
} // namespace

std::string layout_declarations_text(const std::vector<Declaration> &declarations)
{
  std::string out;
  for (const Declaration &d : declarations)
  {
    if (d.name == "behavior")
      continue;
    // Repeated on each longhand, because the shorthand that carried the importance is not printed.
    const char *tail = d.important ? " !important;" : ";";
    const auto expanded = longhands(d);
    if (expanded.empty())
      out += d.name + ':' + d.value + tail;
    for (const auto &[name, value] : expanded)
      out += name + ':' + value + tail;
  }
  return out;
}

std::vector<Declaration> parse_declarations(std::string_view text)
{
  std::vector<Declaration> out;
  const std::string clean = strip_comments(text);
  std::string_view s = clean;
  size_t i = 0;
  while (i < s.size())
  {
    size_t j = i;
    // A ';' inside parentheses or quotes belongs to the value, as in
    // url(data:image/png;base64,...), so it ends a declaration only outside both.
    int paren = 0;
    while (j < s.size() && (s[j] != ';' || paren > 0))
    {
      if (s[j] == '(')
        ++paren;
      else if (s[j] == ')' && paren > 0)
        --paren;
      else if (s[j] == '"' || s[j] == '\'')
      {
        const char q = s[j++];
        while (j < s.size() && s[j] != q)
          j += s[j] == '\\' ? 2 : 1;
      }
      ++j;
    }
    j = std::min(j, s.size());
    const std::string_view decl = s.substr(i, j - i);
    // The first colon ends the name, so later ones, as in a URL, stay in the value. A piece
    // without a colon, or with an empty name or value, is skipped and parsing goes on.
    const size_t colon = decl.find(':');
    if (colon != std::string_view::npos)
    {
      Declaration d;
      d.name = ascii_lower(trim(decl.substr(0, colon)));
      std::string_view value = trim(decl.substr(colon + 1));
      const size_t bang = value.rfind('!');
      if (bang != std::string_view::npos && ascii_lower(trim(value.substr(bang + 1))) == "important")
      {
        d.important = true;
        value = trim(value.substr(0, bang));
      }
      d.value = value;
      if (!d.name.empty() && !d.value.empty())
        out.push_back(std::move(d));
    }
    i = j + 1;
  }
  return out;
}

StyleSheet parse_stylesheet(std::string_view text)
{
  StyleSheet sheet;
  // Comments go first, so a brace or semicolon in one cannot disturb the block scan. This string
  // must live until parse_rules returns, which works on views of it; the sheet receives copies.
  const std::string clean = strip_comments(text);
  parse_rules(clean, sheet, 0);
  return sheet;
}

// Goes by strength: runtime styles, an important inline value, an important sheet value, a normal
// inline value, then a normal sheet value. `name` must be in lower case, since parse_declarations
// stores names that way and they are compared exactly.
std::optional<std::string> cascaded_value(const UiNode *node, std::string_view name,
  const std::vector<const StyleSheet *> &sheets)
{
  // Searched from the back, so the latest entry for a name wins.
  for (auto it = node->runtime_styles.rbegin(); it != node->runtime_styles.rend(); ++it)
    if (it->first == name)
      return it->second;
  std::optional<std::string> inline_value;
  bool inline_important = false;
  if (const std::string *style = node->attr("style"))
    for (const Declaration &d : parse_declarations(*style))
      if (d.name == name)
      {
        inline_value = d.value;
        inline_important = d.important;
      }
  if (inline_important)
    return inline_value;
  // Key: importance, specificity, sheet index, rule order; the largest wins.
  std::optional<std::string> best;
  std::tuple<bool, uint32_t, size_t, size_t> best_key{};
  for (size_t si = 0; si < sheets.size(); ++si)
    for (const Rule &rule : sheets[si]->rules)
      for (const Declaration &d : rule.declarations)
      {
        if (d.name != name)
          continue;
        for (const ComplexSelector &sel : rule.selectors)
        {
          if (!matches(sel, node))
            continue;
          // Tuples compare from left to right: (false, 0x100, 0, 3) beats (false, 1, 1, 0),
          // because specificity is reached before the sheet index. With >= below, a later
          // declaration of the same name in one rule replaces the earlier one.
          const auto key = std::make_tuple(d.important, sel.specificity, si, rule.order);
          if (!best || key >= best_key)
          {
            best = d.value;
            best_key = key;
          }
        }
      }
  if (best && std::get<0>(best_key))
    return best;
  return inline_value ? inline_value : best;
}
} // namespace ui
