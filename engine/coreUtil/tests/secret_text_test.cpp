#include <util/tarsSecretText.h>

#include <gtest/gtest.h>

TEST(SecretText, LoginAndPasswordSettingsAreShownOnlyUpToTheirValue)
{
  struct Case
  {
    const char *text, *shown;
  } cases[] = {
    {"plain", "plain"},
    {"", ""},
    {"net/password:t=secret", "net/password:t=<hidden>"},
    {"-login:t=a=b", "-login:t=<hidden>"},
    {"mylogin:t=x", "mylogin:t=<hidden>"}, // anywhere in the text
    {"a/PASSWORD:t=x", "a/PASSWORD:t=<hidden>"},
    {"--password:secret", "--password:<hidden>"}, // no '=': cut after the mark
    {"x=1/login:t=y", "x=<hidden>"},               // everything after the first '='
    {"-config:x/pass:t=x", "-config:x/pass:t=x"},
    {"login=x", "login=x"}, // the mark needs its colon
    {"login\x1A=x", "login\x1A=x"}, // only letters fold: this byte is no ':'
  };
  for (const Case &c : cases)
  {
    EXPECT_EQ(hide_secret_text(c.text), c.shown) << c.text;
    EXPECT_EQ(text_holds_secret(c.text), std::string(c.text) != c.shown) << c.text;
  }
}
