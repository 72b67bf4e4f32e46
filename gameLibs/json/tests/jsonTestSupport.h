#pragma once
// A bare script VM for the reader and writer tests: texts are parsed onto
// its stack and values written back as compact JSON, so a case reads as
// text in, text out.
#include <json/nuvelJson.h>

#include <nuvel/nuvel.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

class JsonVmTest : public ::testing::Test
{
protected:
  SQVM *v = sq_open(1024);
  ~JsonVmTest() override { sq_close(v); }

  // The compact JSON of what the text parses to, or "error: <text>". Every
  // parse leaves exactly one value, which is dropped again.
  std::string read(std::string_view text)
  {
    SQInteger top = sq_gettop(v);
    std::string error;
    bool ok = parse_json_text(v, text.data(), text.data() + text.size(), error);
    EXPECT_EQ(sq_gettop(v), top + 1) << text.substr(0, 80);
    std::string out = ok ? write_json_to_string(v, -1, false) : "error: " + error;
    sq_settop(v, top);
    return out;
  }

  // The value the text parses to, written again (pretty or not).
  std::string rewrite(std::string_view text, bool pretty)
  {
    SQInteger top = sq_gettop(v);
    std::string error;
    EXPECT_TRUE(parse_json_text(v, text.data(), text.data() + text.size(), error)) << error;
    std::string out = write_json_to_string(v, -1, pretty);
    sq_settop(v, top);
    return out;
  }
};
