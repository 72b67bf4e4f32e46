/*
 * Feeds mask_secret_fields JSON, form, query, HTML and header texts and compares the full output,
 * so a value left visible and damage to the text around it both fail. A second test fixes which
 * names is_secret_field_name accepts.
 */
#include <util/tarsSecretFields.h>

#include <gtest/gtest.h>

TEST(SecretFields, SecretValuesAreHiddenWholeInEveryFormTheHttpTextsTake)
{
  // Where a value ends depends on its form. A JSON string ends at the first unescaped quote, a
  // form value at & or a blank, a query value also at #, and a header value at the end of its
  // line. So "password=pw rest" keeps "rest", while "token: abc def" hides both words.
  struct Case
  {
    const char *label, *text, *shown;
  } cases[] = {
    {"plain text", "status OK, 3 items", "status OK, 3 items"},
    {"json string", R"({"status":"OK","token":"abc.def"})", R"({"status":"OK","token":"***"})"},
    {"json blanks and escaped quote", "{\"jwt\" :\n \"a\\\"b\", \"n\":1}", "{\"jwt\" :\n \"***\", \"n\":1}"},
    {"json scalar", R"({"login":12345,"nick":"x"})", R"({"login":***,"nick":"x"})"},
    {"json key case and token inside a name", R"({"Short_Token":"s","ID_TOKEN":"i"})",
     R"({"Short_Token":"***","ID_TOKEN":"***"})"},
    {"json nested object keeps its shape", R"({"token":{"value":"v","token":"t"}})",
     R"({"token":{"value":"v","token":"***"}})"},
    {"json unfinished value hidden to the end", R"({"password":"hunter2)", R"({"password":"***)"},
    {"json non-secret value naming a key", R"({"a":"token","b":"password"})", R"({"a":"token","b":"password"})"},
    {"json string holding a query", R"({"url":"https://h/p?token=t1&x=1"})", R"({"url":"https://h/p?token=***&x=1"})"},
    {"two-step fields", R"({"status":"2STEP","requestId":"r1","userId":"7","Message":"code 1234"})",
     R"({"status":"2STEP","requestId":"***","userId":"7","Message":"***"})"},
    {"form", "status=OK&token=abc&gsid=g1&nick=bob", "status=OK&token=***&gsid=***&nick=bob"},
    {"form value ends at a blank", "password=pw rest", "password=*** rest"},
    {"query", "https://h:1/login?x=1&stoken=s%20t#frag", "https://h:1/login?x=1&stoken=***#frag"},
    {"html attribute", "<p>token=\"abc\"</p>", "<p>token=\"***\"</p>"},
    {"line", "status: OK\ntoken: abc def\nnick: bob", "status: OK\ntoken: ***\nnick: bob"},
    {"header line keeps its CR", "Authorization: Bearer abc\r\n", "Authorization: ***\r\n"},
    {"cookie header", "Set-Cookie: sid=1; Path=/", "Set-Cookie: ***"},
    {"token anywhere in a header name", "X-Auth-Token: t", "X-Auth-Token: ***"},
    {"a key is a whole word", "mytokens=1\ntokenless: 2\nnotlogin=3 loginx=4",
     "mytokens=***\ntokenless: ***\nnotlogin=3 loginx=4"},
    {"no separator, nothing hidden", "token expired; login again", "token expired; login again"},
    {"empty value", "token=&x=1", "token=***&x=1"},
    {"empty text", "", ""},
  };
  // A hidden value becomes three stars whatever its length, even when empty, so the output does
  // not tell how long it was.
  for (const Case &c : cases)
    EXPECT_EQ(mask_secret_fields(c.text), c.shown) << c.label;
}

TEST(SecretFields, SecretNames)
{
  // Case is ignored, and token counts inside a longer name too, as in stoken and refresh_token.
  for (const char *name : {"token", "stoken", "refresh_token", "TOKEN", "password", "Passwd", "jwt", "login", "gsid",
                           "requestid", "message", "authorization", "cookie", "set-cookie"})
    EXPECT_TRUE(is_secret_field_name(name)) << name;
  // Near misses stay visible: logins and cookies show that login and cookie must match as whole
  // names, and pass and tok are not taken for the longer words.
  for (const char *name : {"", "tok", "nick", "userId", "status", "tag", "msg", "logins", "cookies", "pass"})
    EXPECT_FALSE(is_secret_field_name(name)) << name;
}
