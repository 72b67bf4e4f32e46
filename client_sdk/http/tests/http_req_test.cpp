/*
 * Checks the parts of a request that need no network: how its content becomes a body and a content
 * type line, what each constructor fills in, and the small helpers around them. Most body tests
 * build a request, pass it to kav_http_take_body and look at both the result and what is left in
 * the request, because that call empties the content it encodes. The multipart builder is also
 * called directly with a fixed boundary, so its output can be compared byte for byte. Only the
 * last test touches the file system.
 */
#include <kav/kavFiles.h>
#include <kav/kavHttp.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{
// Copies by length and not up to a terminator, so a view that contains a zero byte keeps it.
std::vector<uint8_t> bytes(std::string_view text)
{
  return std::vector<uint8_t>(text.begin(), text.end());
}
} // namespace

TEST(KavHttpBody, FormEncodingTable)
{
  // The pairs come out sorted by key. In values everything but letters, digits and spaces is
  // percent-encoded in lower-case hex, including ".", "-", "_" and "~", which many encoders leave
  // alone. An empty value keeps its "=", and no params give an empty body.
  const struct
  {
    KavHttpParams params;
    const char *body;
  } cases[] = {
    {{{"b", "x y"}, {"a", "1/2"}}, "a=1%2f2&b=x+y"},
    {{{"v", "\xc3\xa9"}}, "v=%c3%a9"},
    {{{"k[0]", "z"}}, "k[0]=z"},
    {{{"p", "a.b-c_d~\r\n"}}, "p=a%2eb%2dc%5fd%7e%0d%0a"},
    {{{"e", ""}}, "e="},
    {{}, ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(kav_http_form_body(c.params), c.body);
}

TEST(KavHttpBody, ContentTypeByContentKind)
{
  const KavHttpParams callerType{{"content-type", "text/plain"}, {"X-A", "1"}};
  // Holds the request by value because kav_http_take_body changes it; the loop below takes its
  // cases by non-const reference for the same reason.
  struct Case
  {
    const char *name;
    KavHttp::HttpReq req;
    bool keepsCaller;
    const char *linePrefix; // "" when no line is added
  };
  KavHttpFiles files{{"f", {"a.bin", bytes("x")}}};
  Case cases[] = {
    {"form post", KavHttp::HttpReq("u", KavHttpParams{{"a", "1"}}, callerType, KavHttp::POST, 0, 0, nullptr),
     false, "Content-Type: application/x-www-form-urlencoded"},
    {"multipart", KavHttp::HttpReq("u", files, callerType, 0, 0, nullptr), false,
     "Content-Type: multipart/form-data; boundary="},
    {"raw", KavHttp::HttpReq("u", bytes("raw"), callerType, 0, 0, nullptr), true, ""},
    {"get", KavHttp::HttpReq("u", KavHttpParams{{"a", "1"}}, callerType, KavHttp::GET, 0, 0, nullptr), true,
     ""},
  };
  for (auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    const KavHttpBody body = kav_http_take_body(c.req);
    // Where the body decides the type, the caller's content-type is removed from the headers, so
    // two types are never sent. A raw body or a GET leaves it in place, and no line is added.
    EXPECT_EQ(c.req.headers.count("content-type"), c.keepsCaller ? 1u : 0u);
    EXPECT_EQ(c.req.headers.count("X-A"), 1u);
    // Only the start is compared, since the multipart line ends in a boundary that differs from
    // call to call.
    EXPECT_EQ(body.contentTypeLine.rfind(c.linePrefix, 0), 0u);
    // Every string starts with the empty prefix, so the check above cannot fail for these cases
    // and emptiness is tested on its own.
    if (*c.linePrefix == '\0')
    {
      EXPECT_TRUE(body.contentTypeLine.empty());
    }
    // The content is consumed; the headers stay.
    EXPECT_TRUE(c.req.params.empty());
    EXPECT_TRUE(c.req.files.empty());
    EXPECT_TRUE(c.req.body.empty());
  }
}

TEST(KavHttpBody, RawAndEmptyBodies)
{
  // The explicit length of 3 keeps the zero byte and the "b" after it; without it the string would
  // end at "a".
  KavHttp::HttpReq raw("u", bytes(std::string("a\0b", 3)), 0, 0, nullptr);
  KavHttpBody body = kav_http_take_body(raw);
  EXPECT_EQ(body.data, std::string("a\0b", 3));
  // This type is the fallback for a raw body whose caller named none.
  EXPECT_EQ(body.contentTypeLine, "Content-Type: application/octet-stream");

  KavHttp::HttpReq empty("u", KavHttp::POST, 0, 0, nullptr);
  body = kav_http_take_body(empty);
  EXPECT_EQ(body.data, "");
  EXPECT_EQ(body.contentTypeLine, "Content-Type: application/x-www-form-urlencoded");

  // Files win over a raw body and params.
  KavHttp::HttpReq both("u", KavHttpFiles{{"f", {"", bytes("v")}}}, 0, 0, nullptr);
  both.body = bytes("ignored");
  both.params["p"] = "ignored";
  body = kav_http_take_body(both);
  EXPECT_EQ(body.data.find("ignored"), std::string::npos);
  // The content that lost is cleared too, not only the files that were used.
  EXPECT_TRUE(both.body.empty() && both.params.empty());
}

TEST(KavHttpBody, BoundaryForm)
{
  KavHttpFiles one, two;
  const std::string a = kav_http_boundary(one);
  const std::string b = kav_http_boundary(two);
  // A boundary is 16 upper-case hex digits that vary plus eight zeros, 24 characters in all.
  for (const std::string &boundary : {a, b})
  {
    ASSERT_EQ(boundary.size(), 24u);
    EXPECT_EQ(boundary.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(boundary.substr(16), "00000000");
  }
  // Both file sets are empty, so the difference comes from the call and not from the content.
  EXPECT_NE(a, b);
}

TEST(KavHttpBody, MultipartLayout)
{
  // The "z" entry has no file name, so it is written as a plain field without file name, type or
  // transfer encoding. It is listed first but comes out second, as the parts are sorted by name.
  const KavHttpFiles files{
    {"z", {"", bytes("plain")}},
    {"doc", {"a.bin", bytes(std::string("\0\x01", 2))}},
  };
  // The two data bytes are added as a string of explicit length because the first is zero and
  // would end a plain literal.
  const std::string expected = std::string("--B\r\n"
                                           "Content-Disposition: form-data; name=\"doc\"; filename=\"a.bin\"\r\n"
                                           "Content-Type: application/octet-stream\r\n"
                                           "Content-Transfer-Encoding: binary\r\n\r\n") +
                               std::string("\0\x01", 2) +
                               "\r\n--B\r\n"
                               "Content-Disposition: form-data; name=\"z\"\r\n\r\n"
                               "plain\r\n"
                               "--B--\r\n";
  EXPECT_EQ(kav_http_multipart_body(files, "B"), expected);
}

TEST(KavHttpBody, MultipartNamesCannotBreakTheirLine)
{
  // A quote would close the name early and a line break would start a new header line, so they are
  // written as %22, %0D and %0A. The hex is upper case here, unlike in form bodies.
  const KavHttpFiles files{{"n\"\r\nX: 1", {"f\".bin\r\n", bytes("d")}}};
  const std::string body = kav_http_multipart_body(files, "B");
  EXPECT_NE(body.find("name=\"n%22%0D%0AX: 1\"; filename=\"f%22.bin%0D%0A\"\r\n"), std::string::npos);
  EXPECT_EQ(body.find("\nX: 1"), std::string::npos);
}

TEST(KavHttpReq, ConstructorForms)
{
  const KavHttpParams params{{"a", "1"}};
  const KavHttpParams headers{{"X-A", "2"}};
  const KavHttpFiles files{{"f", {"n", bytes("d")}}};
  const std::vector<uint8_t> raw = bytes("r");

  // The two numbers are the connect and the total timeout, in that order. The low speed time is
  // not given and falls back to 10.
  KavHttp::HttpReq plain("u1", KavHttp::HEAD, 3, 4, nullptr);
  EXPECT_EQ(plain.method, KavHttp::HEAD);
  EXPECT_EQ(plain.url, "u1");
  EXPECT_EQ(plain.connectTimeout, 3);
  EXPECT_EQ(plain.totalTimeout, 4);
  EXPECT_EQ(plain.lowSpeedTime, 10);
  EXPECT_TRUE(plain.params.empty() && plain.headers.empty() && plain.files.empty() && plain.body.empty());
  EXPECT_FALSE(plain.isAborted());

  // A third number before the callback is the low speed time.
  KavHttp::HttpReq slow("u", params, KavHttp::GET, 0, 0, 30, nullptr);
  EXPECT_EQ(slow.lowSpeedTime, 30);
  EXPECT_EQ(slow.params, params);
  EXPECT_EQ(slow.method, KavHttp::GET);

  // The forms that take files or a raw body have no method argument, since such a request is a
  // POST.
  KavHttp::HttpReq filesSlow("u", files, 0, 0, 5, nullptr);
  EXPECT_EQ(filesSlow.method, KavHttp::POST);
  EXPECT_EQ(filesSlow.lowSpeedTime, 5);
  EXPECT_EQ(filesSlow.files.at("f").data, bytes("d"));

  KavHttp::HttpReq withHeaders("u", params, headers, KavHttp::GET, 0, 0, nullptr);
  EXPECT_EQ(withHeaders.headers, headers);
  EXPECT_EQ(withHeaders.params, params);

  KavHttp::HttpReq rawHeaders("u", raw, headers, 1, 2, nullptr);
  EXPECT_EQ(rawHeaders.method, KavHttp::POST);
  EXPECT_EQ(rawHeaders.body, raw);
  EXPECT_EQ(rawHeaders.headers, headers);

  KavHttp::HttpReq filesHeaders("u", files, headers, 1, 2, nullptr);
  EXPECT_EQ(filesHeaders.files.size(), 1u);
  EXPECT_EQ(filesHeaders.headers, headers);
}

TEST(KavHttpReq, HeadersAcceptedUnlessOverridden)
{
  // Implements the whole interface except onHeaders, so the call below reaches the default, which
  // accepts the headers.
  struct Quiet final : IHttpCallback
  {
    bool onStart(const std::string &) override { return true; }
    void onData(const std::string &, const std::vector<uint8_t> &) override {}
    void onError(const std::string &, int32_t) override {}
    void onComplete(const std::string &) override {}
    void onProgress(const std::string &, int32_t) override {}
  } quiet;
  KavHttpParams headers;
  IHttpCallback &receiver = quiet;
  EXPECT_TRUE(receiver.onHeaders("u", headers));
  // A failed write and an abort both count as abort codes, while a bad HTTP status does not.
  EXPECT_TRUE(kav_http_is_abort_code(KAV_HTTP_ERR_WRITE));
  EXPECT_TRUE(kav_http_is_abort_code(KAV_HTTP_ERR_ABORTED));
  EXPECT_FALSE(kav_http_is_abort_code(KAV_HTTP_ERR_STATUS));
}

TEST(KavHttpReq, MethodNames)
{
  EXPECT_STREQ(KavHttp::method_name(KavHttp::POST), "POST");
  EXPECT_STREQ(KavHttp::method_name(KavHttp::GET), "GET");
  EXPECT_STREQ(KavHttp::method_name(KavHttp::HEAD), "HEAD");
  // 7 is none of the named methods. The answer is an empty string and not null, so it can be
  // printed without a check.
  EXPECT_STREQ(KavHttp::method_name(static_cast<KavHttp::Method>(7)), "");
}

TEST(KavHttpReq, ArrayParams)
{
  KavHttpParams params{{"id[1]", "old"}, {"other", "o"}};
  // The values are numbered in sorted order, not as given: "a" becomes id[0] and "b" becomes
  // id[1], replacing "old". Other params stay.
  kav_http_add_array_param(params, "id", {"b", "a"});
  EXPECT_EQ(params, (KavHttpParams{{"id[0]", "a"}, {"id[1]", "b"}, {"other", "o"}}));
}

TEST(KavHttpReq, FileFromPath)
{
  // A writable array and not a pointer to a literal, because mkdtemp replaces the six X in place.
  char folder[] = "/tmp/kavhttpXXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const KavPath path(std::string(folder) + "/part.bin");
  ASSERT_TRUE(kav_write_file(path, std::string_view("content")));

  KavHttpFile entry{"keep", {}};
  // A file that cannot be read gives false and leaves the name in the entry as it was.
  EXPECT_FALSE(kav_http_file_from_path(entry, KavPath(std::string(folder) + "/missing")));
  EXPECT_EQ(entry.fileName, "keep");

  EXPECT_TRUE(kav_http_file_from_path(entry, path));
  // On success the name is the last part of the path, without the folder.
  EXPECT_EQ(entry.fileName, "part.bin");
  EXPECT_EQ(entry.data, bytes("content"));

  // The file goes first, as rmdir removes only an empty folder.
  unlink(path.c_str());
  rmdir(folder);
}
