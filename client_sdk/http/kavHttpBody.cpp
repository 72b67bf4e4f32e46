// HTTP request bodies: form encoding, multipart parts and raw bodies.
// Names and file names are quoted safely, so no part can end the disposition line early.
#include <kav/kavHttp.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <strings.h>

namespace
{
// Turns a request's fields, files or raw bytes into one body string plus the Content-Type line
// that goes with it. kav_http_take_body is the entry point for a transfer: it picks one source,
// calls the form or multipart builder, and empties the request's sources. kav_http_perform then
// sends the result as a POST body or appends it to a GET's URL as the query. It must take the body
// before it copies the request's headers, because taking the body may remove a Content-Type among
// them.
constexpr char kHexDigits[] = "0123456789abcdef";

// Plain ASCII ranges rather than isalnum, so the answer does not depend on the locale and bytes
// from 0x80 up are always escaped.
bool is_form_alnum(unsigned char c)
{
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Quotes and line breaks inside a name would end the disposition line and
// let a name inject its own part; they go in percent-encoded.
std::string multipart_name(std::string_view name)
{
  std::string out;
  out.reserve(name.size());
  for (char c : name)
  {
    if (c == '"')
      out += "%22";
    else if (c == '\r')
      out += "%0D";
    else if (c == '\n')
      out += "%0A";
    else
      out += c;
  }
  return out;
}

// Header names compare without case, so "content-type" and "Content-Type" may both be present; the
// loop goes on after a match to remove each of them.
bool erase_content_type(KavHttpParams &headers)
{
  bool found = false;
  for (auto it = headers.begin(); it != headers.end();)
  {
    if (strcasecmp(it->first.c_str(), "Content-Type") == 0)
    {
      // erase gives the next entry, so the iterator advances by itself only when nothing was
      // removed.
      it = headers.erase(it);
      found = true;
    }
    else
      ++it;
  }
  return found;
}

bool has_content_type(const KavHttpParams &headers)
{
  for (const auto &entry : headers)
    if (strcasecmp(entry.first.c_str(), "Content-Type") == 0)
      return true;
  return false;
}
} // namespace

std::string kav_http_form_encode(std::string_view value)
{
  std::string out;
  out.reserve(value.size());
  for (char ch : value)
  {
    // As a signed char, a byte such as 0xC3 would be negative and the shift below would index
    // outside kHexDigits. "a b/" becomes "a+b%2f".
    const auto c = static_cast<unsigned char>(ch);
    if (is_form_alnum(c))
      out += ch;
    else if (c == ' ')
      out += '+';
    else
    {
      out += '%';
      out += kHexDigits[c >> 4];
      out += kHexDigits[c & 0xF];
    }
  }
  return out;
}

std::string kav_http_form_body(const KavHttpParams &params)
{
  std::string out;
  for (const auto &[key, value] : params)
  {
    // Every pair writes at least its '=', so an empty string here means the first pair, even when
    // that pair's key and value are empty.
    if (!out.empty())
      out += '&';
    out += key;
    out += '=';
    out += kav_http_form_encode(value);
  }
  return out;
}

std::string kav_http_boundary(const KavHttpFiles &files)
{
  const auto now = static_cast<uint32_t>(std::time(nullptr));
  const auto self = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&files));
  char text[32];
  // Three groups of eight hex digits make 24 characters and the NUL, which fits the 32 bytes. The
  // last group is always zeros.
  std::snprintf(text, sizeof text, "%08X%08X%08X", now, self, 0u);
  return text;
}

std::string kav_http_multipart_body(const KavHttpFiles &files, std::string_view boundary)
{
  std::string out;
  for (const auto &[name, file] : files)
  {
    // With boundary B, a field a holding "1" and no file name gives --B, the disposition line, an
    // empty line, 1, and then --B-- as the end mark. The line break after the data belongs to the
    // delimiter, not to the data.
    out += "--";
    out += boundary;
    out += "\r\nContent-Disposition: form-data; name=\"";
    out += multipart_name(name);
    if (!file.fileName.empty())
    {
      out += "\"; filename=\"";
      out += multipart_name(file.fileName);
      out += "\"\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n";
    }
    else
      out += "\"\r\n\r\n";
    out.append(reinterpret_cast<const char *>(file.data.data()), file.data.size());
    out += "\r\n";
  }
  out += "--";
  out += boundary;
  out += "--\r\n";
  return out;
}

// Files win over a raw body, and a raw body over the fields; the losing sources are cleared
// unsent. Since the request is emptied, anything that depends on its contents, such as
// carries_credentials, has to look before this call.
KavHttpBody kav_http_take_body(KavHttp::HttpReq &req)
{
  KavHttpBody result;
  if (!req.files.empty())
  {
    const std::string boundary = kav_http_boundary(req.files);
    result.data = kav_http_multipart_body(req.files, boundary);
    result.contentTypeLine = "Content-Type: multipart/form-data; boundary=" + boundary;
    // The caller's own Content-Type would lack the boundary just made, and the receiver could not
    // split the parts.
    erase_content_type(req.headers);
  }
  else if (!req.body.empty())
  {
    result.data.assign(reinterpret_cast<const char *>(req.body.data()), req.body.size());
    // A raw body is the one case where the caller's Content-Type stands; octet-stream is only the
    // fallback.
    if (!has_content_type(req.headers))
      result.contentTypeLine = "Content-Type: application/octet-stream";
  }
  else
  {
    result.data = kav_http_form_body(req.params);
    // For a GET the encoded fields become the query, so no type is announced and the caller's
    // headers stay as they are.
    if (req.method == KavHttp::POST)
    {
      result.contentTypeLine = "Content-Type: application/x-www-form-urlencoded";
      erase_content_type(req.headers);
    }
  }
  req.params.clear();
  req.files.clear();
  req.body.clear();
  return result;
}
