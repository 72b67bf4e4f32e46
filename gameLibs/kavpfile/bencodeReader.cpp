// The bencode reader of the manifest lookup. Every read stays inside the
// given bytes; nesting is capped so hostile data cannot exhaust the stack.
#include <kavpfile/kavpfileParse.h>

#include <climits>

namespace
{
struct Cursor
{
  const unsigned char *p;
  const unsigned char *end;

  size_t left() const { return size_t(end - p); }
};

bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A decimal number as the C library reads one (leading white space, a
// sign, saturation at the int64 range), never past the data. False when
// no digit follows; the cursor then stays where it was.
bool read_number(Cursor &c, int64_t &out)
{
  const unsigned char *p = c.p;
  while (p < c.end && is_space(*p))
    ++p;
  bool neg = false;
  if (p < c.end && (*p == '+' || *p == '-'))
    neg = *p++ == '-';
  const unsigned char *digits = p;
  uint64_t acc = 0;
  bool overflow = false;
  for (; p < c.end && *p >= '0' && *p <= '9'; ++p)
  {
    unsigned d = unsigned(*p - '0');
    if (acc > (uint64_t(INT64_MAX) + 1 - d) / 10)
      overflow = true;
    else
      acc = acc * 10 + d;
  }
  if (p == digits)
  {
    out = 0;
    return false;
  }
  c.p = p;
  if (overflow || acc > uint64_t(INT64_MAX) + (neg ? 1 : 0))
    out = neg ? INT64_MIN : INT64_MAX;
  else
    out = neg ? int64_t(0 - acc) : int64_t(acc);
  return true;
}

// A length-prefixed string; false (cursor after the digits) when the
// length does not read correctly.
bool read_text(Cursor &c, std::string &out)
{
  int64_t len = 0;
  read_number(c, len);
  if (len < 0 || uint64_t(len) >= c.left() || *c.p != ':')
    return false;
  ++c.p;
  out.assign(reinterpret_cast<const char *>(c.p), size_t(len));
  c.p += len;
  return true;
}

BencodeTree decode_node(Cursor &c, int depth);

// Skips the closing byte of a list or dictionary, if any is left.
void close_container(Cursor &c)
{
  if (c.p < c.end)
    ++c.p;
}

BencodeTree decode_node(Cursor &c, int depth)
{
  if (c.p >= c.end)
    return nullptr;
  auto node = std::make_unique<BencodeNode>();
  unsigned char first = *c.p;
  if (first >= '0' && first <= '9')
  {
    node->type = BencodeNode::STRING;
    node->hasText = read_text(c, node->text);
    return node;
  }
  if (first == 'i')
  {
    ++c.p;
    node->type = BencodeNode::INTEGER;
    read_number(c, node->integer);
    if (c.p >= c.end || *c.p != 'e')
      return nullptr;
    ++c.p;
    return node;
  }
  if ((first != 'l' && first != 'd') || depth >= kBencodeDepthLimit)
    return nullptr;
  ++c.p;
  if (first == 'l')
  {
    node->type = BencodeNode::LIST;
    while (BencodeTree e = decode_node(c, depth + 1))
    {
      node->list.push_back(std::move(e));
      if (c.p < c.end && *c.p == 'e')
        break;
    }
  }
  else
  {
    node->type = BencodeNode::DICTIONARY;
    for (;;)
    {
      if (c.p >= c.end)
        break;
      auto key = std::make_unique<std::string>();
      if (!read_text(c, *key))
        key.reset();
      BencodeTree value = decode_node(c, depth + 1);
      if (!value)
        break;
      node->dict.push_back({std::move(key), std::move(value)});
      if (c.p < c.end && *c.p == 'e')
        break;
    }
  }
  close_container(c);
  return node;
}
} // namespace

BencodeTree bencode_decode(const void *data, size_t len)
{
  if (!data)
    return nullptr;
  auto *p = static_cast<const unsigned char *>(data);
  Cursor c{p, p + len};
  return decode_node(c, 0);
}
