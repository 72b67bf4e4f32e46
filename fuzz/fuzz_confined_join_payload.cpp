// Names from outside through the confining join, and "b64://" payloads
// through the decoder and the file layer: a joined name never leaves its
// root or its buffer, a payload's size is never negative and always matches
// what the record holds.
#include <memory/tarsMemBase.h>
#include <osApiWrappers/tarsFileIo.h>
#include <osApiWrappers/tarsFilePath.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{
void check(bool ok)
{
  if (!ok)
    __builtin_trap();
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The components of a name without separators and "." steps.
std::vector<std::string> components(const char *s, size_t len)
{
  std::vector<std::string> out;
  for (size_t at = 0; at < len;)
  {
    size_t end = at;
    while (end < len && !is_separator(s[end]))
      end++;
    if (end > at && !(end - at == 1 && s[at] == '.'))
      out.emplace_back(s + at, end - at);
    at = end + 1;
  }
  return out;
}

void check_join(const uint8_t *data, size_t size)
{
  const char *roots[] = {"/root", "/root/", "", "rel/dir"};
  const char *root = roots[size ? data[0] % 4 : 0];
  size_t out_size = size > 1 ? 1 + data[1] * 3 % 600 : 64;
  const char *name = size > 2 ? reinterpret_cast<const char *>(data + 2) : "";
  size_t name_len = size > 2 ? size - 2 : 0;

  std::vector<char> out(out_size + 16, '\x7f');
  bool ok = join_confined_path(out.data(), out_size, root, name, name_len);
  for (size_t i = out_size; i < out.size(); i++)
    check(out[i] == '\x7f'); // nothing written past the size given
  if (!ok)
  {
    check(out[0] == 0);
    return;
  }
  size_t len = strnlen(out.data(), out_size);
  check(len < out_size);
  size_t root_len = strlen(root);
  check(strncmp(out.data(), root, root_len) == 0);
  const char *rest = out.data() + root_len;
  if (root_len && !is_separator(root[root_len - 1]))
  {
    check(*rest == '/');
    rest++;
  }
  check(!is_separator(*rest) && *rest != '%');
  for (const char *c = rest; *c;)
  {
    const char *end = c;
    while (*end && !is_separator(*end))
      end++;
    check(!(end - c == 2 && c[0] == '.' && c[1] == '.'));
    c = *end ? end + 1 : end;
  }
  // Never the root itself, and only separators and "." steps simplified
  // away, so two different names cannot reach one file.
  auto joined = components(rest, strlen(rest));
  check(!joined.empty());
  check(joined == components(name, name_len));
}

void check_payload(const uint8_t *data, size_t size)
{
  std::string text(reinterpret_cast<const char *>(data), size);
  int len = -1;
  void *decoded = decode_base64(text.data(), text.data() + text.size(), len);
  check(len >= 0 && len <= int(text.size() / 4 * 3));
  check(decoded != nullptr);
  tars_free(decoded);

  std::string path = "b64://" + text.substr(0, strnlen(text.c_str(), 400));
  FileHandle fp = file_open(path.c_str(), DF_READ);
  check(fp != nullptr);
  FileStat st{};
  check(file_stat_by_name(path.c_str(), st) == 0);
  check(file_length(fp) == st.size && st.size >= 0);
  std::vector<char> buf(size_t(st.size) + 1);
  check(file_read(fp, buf.data(), int(buf.size())) == int(st.size));
  check(file_close(fp) == 0);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  check_join(data, size);
  check_payload(data, size);
  return 0;
}
