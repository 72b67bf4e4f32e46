// The module "platform" as scripts call it.
#include <localize/platformModule.h>

#include "nativeModuleTestSupport.h"

#include <sys/utsname.h>

namespace
{
// Calls the platform module's functions through the VM and compares each answer as text, so that
// strings, numbers and booleans share one helper. Constants are read straight from the module's
// table instead. Both helpers take off the stack what they put there, which lets one test make
// many calls in a row.
class PlatformModule : public NativeModuleTest
{
protected:
  void SetUp() override
  {
    NativeModuleTest::SetUp();
    bindnuvel::bind_platform(modules);
  }
  // platform.<fn>(args) as text.
  std::string text(const char *fn, int nargs = 0, std::function<void()> args = [] {})
  {
    std::string err = call("platform", fn, nargs, args);
    if (!err.empty())
    {
      sq_poptop(v);
      return err;
    }
    // Pushes the text form above the result, so success leaves two values to pop where the error
    // path has one.
    sq_tostring(v, -1);
    const SQChar *s = "";
    sq_getstring(v, -1, &s);
    // Copied before the pop, since the characters belong to the VM's string.
    std::string out = s;
    sq_pop(v, 2);
    return out;
  }
  int64_t constant(const char *name)
  {
    // Stays -1 when the slot holds no integer, which matches neither constant tested.
    SQInteger i = -1;
    modules->findNativeModule("platform")->RawGetSlot(name).Push();
    sq_getinteger(v, -1, &i);
    sq_poptop(v);
    return i;
  }
};

TEST_F(PlatformModule, Answers)
{
  EXPECT_EQ(text("get_locale_lang"), "en");
  EXPECT_EQ(text("get_locale_country"), "__");
  EXPECT_EQ(text("get_platform_string_id"), "macosx");
  EXPECT_EQ(text("get_host_platform"), "macOS");
  EXPECT_EQ(text("get_console_model"), "0");
  EXPECT_EQ(text("is_gdk_used"), "false");
  // The expected architecture depends on the machine running the test: aarch64 must be reported as
  // arm64, and for other names nothing is compared.
  utsname u{};
  uname(&u);
  if (std::string(u.machine) == "x86_64")
  {
    EXPECT_EQ(text("get_host_arch"), "x86_64");
  }
  else if (std::string(u.machine) == "aarch64")
  {
    EXPECT_EQ(text("get_host_arch"), "arm64");
  }
}

TEST_F(PlatformModule, ConsoleModels)
{
  EXPECT_EQ(constant("XBOX_ANACONDA"), 7);
  EXPECT_EQ(constant("NINTENDO_SWITCH"), 10);
  struct Case
  {
    int64_t model;
    const char *revision;
  };
  // Model 7 is the value of XBOX_ANACONDA checked above. Models without a revision name, and
  // numbers such as 99, give an empty string, not an error.
  const Case cases[] = {{7, "ANACONDA"}, {1, ""}, {0, ""}, {2, "PRO"}, {6, "LOCKHART"}, {8, ""}, {99, ""}};
  for (const Case &c : cases)
    EXPECT_EQ(text("get_console_model_revision", 1, [&] { sq_pushinteger(v, c.model); }), c.revision) << c.model;
  // A float is accepted and cut to an integer, 7.9 to 7, whereas the string "7" is refused.
  EXPECT_EQ(text("get_console_model_revision", 1, [&] { sq_pushfloat(v, 7.9f); }), "ANACONDA");
  EXPECT_EQ(text("get_console_model_revision", 1, [&] { sq_pushstring(v, "7", -1); }),
            "error: Wrong argument type, expected 'integer', got 'string'");
}
} // namespace
