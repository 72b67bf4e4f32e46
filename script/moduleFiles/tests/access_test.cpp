// Where a name is looked for, and who deletes an access.
#include <nuvel/sqModulesFileAccess.h>

#include <gtest/gtest.h>

// Checks which searches a name asks for and what destroy() does to owned and unowned accesses. The
// first test runs a table of names with and without ANY_NAME_IS_SCRIPT, starting both outputs at
// the opposite of the expected value so that one left unset fails. The second goes through the
// heap, process-wide and stack cases.
TEST(SqModulesTarskFileAccess, SearchTargets)
{
  constexpr int ANY = SqModulesTarskFileAccess::ANY_NAME_IS_SCRIPT;
  struct Case
  {
    int flags;
    const char *name;
    bool native, script;
  } cases[] = {
    {0, "a.nut", false, true},       {0, "pages/a.nut", false, true}, {0, ".nut", false, true},
    {0, "tarsk.fs", true, false},    {0, "nut", true, false},         {0, "a.nuts", true, false},
    {0, "", true, false},            {ANY, "a.nut", true, true},      {ANY, "tarsk.fs", true, true},
    {ANY, "", true, true},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(std::string(c.name) + " flags " + std::to_string(c.flags));
    SqModulesTarskFileAccess access(false, c.flags);
    bool native = !c.native, script = !c.script;
    access.getSearchTargets(c.name, native, script);
    EXPECT_EQ(native, c.native);
    EXPECT_EQ(script, c.script);
  }
}

TEST(SqModulesTarskFileAccess, DestroyDeletesOnlyAnOwnedAccess)
{
  // An owned access deletes itself (the sanitizer build sees a leak or a
  // second delete).
  auto *owned = new SqModulesTarskFileAccess(true, 0);
  owned->destroy();

  // Two calls must give the same object, and it must still answer after destroy(), since other
  // holders share it.
  SqModulesTarskFileAccess &shared = SqModulesTarskFileAccess::processWide();
  EXPECT_EQ(&shared, &SqModulesTarskFileAccess::processWide());
  EXPECT_EQ(shared.flags, 0);
  EXPECT_FALSE(shared.useRealPath);
  shared.destroy();
  bool native = false, script = false;
  shared.getSearchTargets("a.nut", native, script);
  EXPECT_TRUE(script) << "still usable after destroy";

  // This access lives on the stack, so a delete in destroy() would be invalid; being unowned, it
  // must come through unchanged.
  SqModulesTarskFileAccess local(false, 0);
  local.destroy();
  local.getSearchTargets("tarsk.fs", native, script);
  EXPECT_TRUE(native);
}
