// The in-memory DOM: parsing with gumbo, nodes and their ownership, the orphan pool and the node registry.
// A handle is looked up in the registry before use, so a stale handle from a script is refused, never followed.
#include "dom.h"

#include "utf.h"

#include <gumbo.h>

#include <util/tarsAssert.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace
{
// Builds the node tree from HTML and keeps track of which nodes exist. shield_tags renames tags
// gumbo would drop, gumbo builds its own tree, and convert copies that into UiNodes before the
// gumbo output is destroyed. new_node and free_node create and delete nodes here, and both update
// the registry behind is_live. insert_child and unlink keep the parent pointer and the child list
// in step. Selector matching uses element positions, which pass over text and comments, while
// insertion uses raw positions.
std::unordered_set<const UiNode *> &registry()
{
  static std::unordered_set<const UiNode *> live;
  return live;
}
// Goes up with each new node, so a node that reuses a freed address still gets a different serial.
uint32_t next_serial = 1;

// Gumbo follows the HTML5 insertion rules, which drop anything but options
// inside a <select> and a <caption> outside a table. Skins put buttons and a
// caption into selects, so these tags are parsed under a neutral name and
// renamed back afterwards.
constexpr std::pair<std::string_view, std::string_view> shielded_tags[] = {
  {"select", "kvn-shield-select"},
  {"caption", "kvn-shield-caption"},
};
constexpr size_t max_depth = 256; // deeper nesting is dropped, so walks stay bounded

// Swaps the listed names right after '<' or '</', so <select id=x> becomes <kvn-shield-select
// id=x>; the rest is copied as it is.
std::string shield_tags(std::string_view html)
{
  std::string out;
  out.reserve(html.size() + 64);
  for (size_t i = 0; i < html.size();)
  {
    if (html[i] == '<')
    {
      const size_t name_at = i + 1 + (i + 1 < html.size() && html[i + 1] == '/');
      bool replaced = false;
      for (auto [tag, shield] : shielded_tags)
      {
        if (name_at + tag.size() > html.size() || !ui::ascii_iequals(html.substr(name_at, tag.size()), tag))
          continue;
        // The next character must end the name, or <selected> would be taken for <select>. At the
        // end of the text a '>' is assumed.
        const char after = name_at + tag.size() < html.size() ? html[name_at + tag.size()] : '>';
        if (after != '>' && after != '/' && after != ' ' && after != '\t' && after != '\n' && after != '\r')
          continue;
        out.append(html.substr(i, name_at - i));
        out.append(shield);
        i = name_at + tag.size();
        replaced = true;
        break;
      }
      if (replaced)
        continue;
    }
    out += html[i++];
  }
  return out;
}

std::string unshield_tag(std::string name)
{
  for (auto [tag, shield] : shielded_tags)
    if (name == shield)
      return std::string(tag);
  return name;
}

// Known tags get gumbo's normalized name. Others are cut from the source text, which keeps its
// case and may carry a shield name, so they are lower-cased first and unshielded after.
std::string element_tag(const GumboElement &el)
{
  if (el.tag != GUMBO_TAG_UNKNOWN)
    return gumbo_normalized_tagname(el.tag);
  GumboStringPiece piece = el.original_tag;
  gumbo_tag_from_original_text(&piece);
  return unshield_tag(ui::ascii_lower(std::string_view(piece.data ? piece.data : "", piece.length)));
}

UiNode *convert(const GumboNode *g, ui::Window *window, size_t depth)
{
  switch (g->type)
  {
  case GUMBO_NODE_TEXT:
  case GUMBO_NODE_CDATA:
  case GUMBO_NODE_WHITESPACE:
  {
    UiNode *n = ui::new_node(UiNode::Kind::Text, window);
    n->text = g->v.text.text;
    return n;
  }
  case GUMBO_NODE_COMMENT:
  {
    UiNode *n = ui::new_node(UiNode::Kind::Comment, window);
    n->text = g->v.text.text;
    return n;
  }
  case GUMBO_NODE_ELEMENT:
  case GUMBO_NODE_TEMPLATE:
  {
    const GumboElement &el = g->v.element;
    UiNode *n = ui::new_node(UiNode::Kind::Element, window);
    n->tag = element_tag(el);
    for (unsigned i = 0; i < el.attributes.length; ++i)
    {
      const auto *a = static_cast<const GumboAttribute *>(el.attributes.data[i]);
      // The first of several attributes with the same name wins.
      if (!n->attr(a->name))
        n->attrs.emplace_back(ui::ascii_lower(a->name), a->value);
    }
    // An element at depth 256 is still created, but without its children.
    if (depth < max_depth)
      for (unsigned i = 0; i < el.children.length; ++i)
        if (UiNode *c = convert(static_cast<const GumboNode *>(el.children.data[i]), window, depth + 1))
          ui::append_child(n, c);
    ui::init_state_from_attrs(n);
    return n;
  }
  default:
    return nullptr;
  }
}

GumboTag context_gumbo_tag(std::string_view tag)
{
  const std::string lower = ui::ascii_lower(tag);
  GumboTag t = gumbo_tag_enum(lower.c_str());
  // A shielded or unknown parent parses its content as a <div> would.
  if (t == GUMBO_TAG_UNKNOWN || t == GUMBO_TAG_SELECT || t == GUMBO_TAG_CAPTION || t == GUMBO_TAG_HTML)
    t = GUMBO_TAG_DIV;
  return t;
}
} // namespace

// The pointer leads into attrs, so adding or removing an attribute can invalidate it. Names are
// compared exactly; convert stores them in lower case.
const std::string *UiNode::attr(std::string_view name) const
{
  for (const auto &[k, v] : attrs)
    if (k == name)
      return &v;
  return nullptr;
}

// An existing attribute keeps its place in the serialized output and a new one goes last. The
// state bits are not touched.
void UiNode::set_attr(std::string_view name, std::string_view value)
{
  for (auto &[k, v] : attrs)
    if (k == name)
    {
      v = value;
      return;
    }
  attrs.emplace_back(name, value);
}

bool UiNode::remove_attr(std::string_view name)
{
  auto it = std::find_if(attrs.begin(), attrs.end(), [&](const auto &kv) { return kv.first == name; });
  if (it == attrs.end())
    return false;
  attrs.erase(it);
  return true;
}

// Compares whole words, so "btn" is not found in "btn-big".
bool UiNode::has_class(std::string_view cls) const
{
  const std::string *c = attr("class");
  if (!c || cls.empty())
    return false;
  std::string_view s = *c;
  size_t i = 0;
  while (i < s.size())
  {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\f'))
      ++i;
    size_t j = i;
    while (j < s.size() && !(s[j] == ' ' || s[j] == '\t' || s[j] == '\n' || s[j] == '\r' || s[j] == '\f'))
      ++j;
    if (j > i && s.substr(i, j - i) == cls)
      return true;
    i = j;
  }
  return false;
}

namespace ui
{
UiNode *new_node(UiNode::Kind kind, Window *window)
{
  auto *n = new UiNode;
  n->kind = kind;
  n->window = window;
  n->serial = next_serial++;
  registry().insert(n);
  return n;
}

void free_node(UiNode *node)
{
  // Freed once, and only out of the tree: a parent would keep a dangling child.
  TARS_ASSERT(is_live(node) && !node->parent);
  // The list is not edited during the loop, as it goes away with the node. Clearing the parent
  // satisfies the assertion in the nested free_node, and makes a surviving child the top of its
  // own subtree.
  for (UiNode *c : node->children)
  {
    c->parent = nullptr;
    if (c->use_count > 0)
      continue; // stays alive as an orphan; the window's pool still lists it
    free_node(c);
  }
  registry().erase(node);
  delete node;
}

// Looks up the address without dereferencing it, so a pointer to a deleted node may be passed in.
bool is_live(const UiNode *node) { return node && registry().count(node); }

size_t element_count(const UiNode *node)
{
  return size_t(std::count_if(node->children.begin(), node->children.end(), [](const UiNode *c) { return c->is_element(); }));
}

// The index drops only at elements, since && skips the decrement for other nodes. With the
// children text, a, b, index 1 gives b; an index past the last element gives null.
UiNode *element_at(const UiNode *node, size_t index)
{
  for (UiNode *c : node->children)
    if (c->is_element() && index-- == 0)
      return c;
  return nullptr;
}

// Identity is tested before the kind, so a text or comment node gets the number of elements before
// it.
int element_index(const UiNode *node)
{
  if (!node->parent)
    return -1;
  int i = 0;
  for (const UiNode *c : node->parent->children)
  {
    if (c == node)
      return i;
    if (c->is_element())
      ++i;
  }
  return -1;
}

// Counts text and comments too, as the raw_index of insert_child does, unlike element_index.
size_t raw_index_of(const UiNode *node)
{
  TARS_ASSERT(node->parent);
  const auto &sib = node->parent->children;
  const auto at = std::find(sib.begin(), sib.end(), node);
  // A node's parent always lists it.
  TARS_ASSERT(at != sib.end());
  return size_t(at - sib.begin());
}

// The node stays alive and registered. One without a parent is left as it is, so insert_child can
// call this for new nodes.
void unlink(UiNode *node)
{
  if (!node->parent)
    return;
  auto &sib = node->parent->children;
  const auto at = std::find(sib.begin(), sib.end(), node);
  TARS_ASSERT(at != sib.end());
  sib.erase(at);
  node->parent = nullptr;
}

bool is_below_or_same(const UiNode *node, const UiNode *root)
{
  for (; node; node = node->parent)
    if (node == root)
      return true;
  return false;
}

void insert_child(UiNode *parent, size_t raw_index, UiNode *child)
{
  // The tree stays a tree: the API refuses (and reports) a node moved below
  // itself, so meeting one here is our own mistake.
  TARS_ASSERT(child && parent && !is_below_or_same(parent, child));
  // Unlinking first means raw_index counts the list without the child: moving a to 2 in a, b, c
  // gives b, c, a. The clamp serves append_child, whose size was taken before a child of the same
  // parent left the list.
  unlink(child);
  raw_index = std::min(raw_index, parent->children.size());
  parent->children.insert(parent->children.begin() + ptrdiff_t(raw_index), child);
  child->parent = parent;
}

void append_child(UiNode *parent, UiNode *child) { insert_child(parent, parent->children.size(), child); }

// Presence is what counts, so disabled="false" disables too. Bits are added and not cleared, and
// the tag and attributes must be set before the call.
void init_state_from_attrs(UiNode *n)
{
  if (n->attr("disabled"))
    n->state |= STATE_DISABLED;
  if (n->attr("readonly"))
    n->state |= STATE_READONLY;
  if ((n->tag == "input" && n->attr("checked")) || ((n->tag == "option" || n->tag == "button") && n->attr("selected")))
    n->state |= STATE_CHECKED;
  if (n->tag == "a" && n->attr("href"))
    n->state |= STATE_LINK;
}

UiNode *parse_document(std::string_view html, Window *window)
{
  const std::string source = shield_tags(html);
  GumboOutput *out = gumbo_parse_with_options(&kGumboDefaultOptions, source.data(), source.size());
  // convert reads gumbo's nodes and, for unknown tags, pieces of `source`, so both must live until
  // it is done.
  UiNode *root = convert(out->root, window, 0);
  gumbo_destroy_output(&kGumboDefaultOptions, out);
  return root;
}

std::vector<UiNode *> parse_fragment(std::string_view html, std::string_view context_tag, Window *window)
{
  const std::string source = shield_tags(html);
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = context_gumbo_tag(context_tag);
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  GumboOutput *out = gumbo_parse_with_options(&options, source.data(), source.size());
  std::vector<UiNode *> nodes;
  // Gumbo puts a fragment under a root of its own. That root is left out, and its children become
  // parentless nodes for the caller to insert or free.
  const GumboVector &kids = out->root->v.element.children;
  for (unsigned i = 0; i < kids.length; ++i)
    if (UiNode *n = convert(static_cast<const GumboNode *>(kids.data[i]), window, 1))
      nodes.push_back(n);
  gumbo_destroy_output(&options, out);
  return nodes;
}

bool is_void_tag(std::string_view tag)
{
  static constexpr std::string_view voids[] = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link",
    "meta", "param", "source", "track", "wbr"};
  return std::find(std::begin(voids), std::end(voids), tag) != std::end(voids);
}

// In text '<' and '>' would read as markup; inside a quoted attribute they can stand, but '"'
// would end the value. '&' is escaped in both.
void escape_text(std::string_view text, bool attribute, std::string &out)
{
  for (char c : text)
  {
    switch (c)
    {
    case '&': out += "&amp;"; break;
    case '<': out += attribute ? "<" : "&lt;"; break;
    case '>': out += attribute ? ">" : "&gt;"; break;
    case '"': out += attribute ? "&quot;" : "\""; break;
    default: out += c;
    }
  }
}

void serialize(const UiNode *node, bool outer, std::string &out)
{
  if (node->kind == UiNode::Kind::Text)
  {
    // HTML parsers do not decode entities inside style and script, so escaping there would change
    // the content.
    const bool raw = node->parent && (node->parent->tag == "style" || node->parent->tag == "script");
    if (raw)
      out += node->text;
    else
      escape_text(node->text, false, out);
    return;
  }
  if (node->kind == UiNode::Kind::Comment)
  {
    out += "<!--";
    out += node->text;
    out += "-->";
    return;
  }
  // Without `outer` an element's own tags are left out, but its children are still written with
  // theirs.
  if (outer)
  {
    out += '<';
    out += node->tag;
    for (const auto &[k, v] : node->attrs)
    {
      out += ' ';
      out += k;
      out += "=\"";
      escape_text(v, true, out);
      out += '"';
    }
    out += '>';
    if (is_void_tag(node->tag))
      return;
  }
  for (const UiNode *c : node->children)
    serialize(c, true, out);
  if (outer)
  {
    out += "</";
    out += node->tag;
    out += '>';
  }
}

// Joins the text of the subtree in document order; comments add nothing.
std::string text_content(const UiNode *node)
{
  if (node->kind == UiNode::Kind::Text)
    return node->text;
  std::string out;
  if (node->kind == UiNode::Kind::Element)
    for (const UiNode *c : node->children)
      out += text_content(c);
  return out;
}
} // namespace ui
