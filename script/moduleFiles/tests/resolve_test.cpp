// Which file a required name means, seen from the requiring script, and the
// names that must not get out of their root.
#include "scriptFilesFixture.h"

#include <testing/logCapture.h>

#include <climits>
#include <cstdlib>

namespace
{
// Markers in the tables, replaced by the fixture's folders.
std::string expand(const std::string &text, const std::string &base, const std::string &outside)
{
  std::string out = text;
  // Each marker is replaced until none is left, so a folder must not contain a marker itself or
  // the loop would not end. The base folder brings its own '/', the outside one does not: hence
  // "<base>ui/..." but "<outside>/x.nut".
  for (auto [marker, folder] : {std::pair<std::string, std::string>{"<base>", base}, {"<outside>", outside}})
    for (size_t at; (at = out.find(marker)) != std::string::npos;)
      out.replace(at, marker.size(), folder);
  return out;
}

// One row: the request as seen from a requiring script, and the exact resolved name, with markers
// allowed in the three names.
struct ResolveCase
{
  const char *what;
  int flags;
  const char *requiring; // null: nothing requires it
  std::string requested;
  const char *expected;
};
} // namespace

TEST_F(ScriptFiles, ResolvesBesideTheRequiringScriptElseThePlainName)
{
  const std::string lib_nut = "lib.nut";
  // The expected column shows three forms. A disk file comes out as its full path, a pack file
  // under its pack name, and a plain name that nothing answers as its simplified self, such as
  // "common/b.nut".
  const ResolveCase cases[] = {
    {"beside a script of a named mount", 0, "%ui/pages/a.nut", "b.nut", "<base>ui/pages/b.nut"},
    {"beside a script given by its full path", 0, "<base>ui/pages/a.nut", "b.nut", "<base>ui/pages/b.nut"},
    {"beside a script of the base paths", 0, "scripts/main.nut", "util.nut", "<base>scripts/util.nut"},
    {"beside a script of a pack", 0, "/kelvarnpack/lib/m.nut", "../other/n.nut", "/kelvarnpack/other/n.nut"},
    {"'..' climbs to the root's common folder", 0, "%ui/pages/a.nut", "../common/b.nut", "<base>ui/common/b.nut"},
    {"'..' from the full path too", 0, "<base>ui/pages/a.nut", "./../common//b.nut", "<base>ui/common/b.nut"},
    {"nothing beside: the plain name, simplified", 0, "%ui/pages/a.nut", "common/./b.nut", "common/b.nut"},
    {"no requiring script: the plain name", 0, nullptr, "%ui//pages/./b.nut", "<base>ui/pages/b.nut"},
    {"a '%' name is never tried beside", 0, "<base>ui/pages/a.nut", "%ui/common/b.nut", "<base>ui/common/b.nut"},
    {"without the flag a name without .nut is not tried beside", 0, "%ui/pages/a.nut", "plain", "plain"},
    {"with the flag it is", SqModulesTarskFileAccess::ANY_NAME_IS_SCRIPT, "%ui/pages/a.nut", "plain",
     "<base>ui/pages/plain"},
    {"a folder beside is not taken for a name without .nut", SqModulesTarskFileAccess::ANY_NAME_IS_SCRIPT,
     "%ui/pages/a.nut", "lib", "lib"},
    {"a folder beside is taken for a .nut name (the pack's file)", 0, "%ui/pages/a.nut", lib_nut, "ui/pages/lib.nut"},
    {"the same link inside the root resolves", 0, "%ui/pages/a.nut", "in.nut", "<base>ui/pages/in.nut"},
    {"an absolute name inside a root", 0, nullptr, "<base>ui/common/b.nut", "<base>ui/common/b.nut"},
    {"an absolute pack name", 0, nullptr, "/kelvarnpack/lib/m.nut", "/kelvarnpack/lib/m.nut"},
  };
  for (const ResolveCase &c : cases)
  {
    SCOPED_TRACE(c.what);
    SqModulesTarskFileAccess access(false, c.flags);
    const std::string requiring = c.requiring ? expand(c.requiring, base, outside) : std::string();
    // Starts as junk so that a call which leaves the output alone cannot pass.
    std::string resolved = "junk";
    // A null requiring script is handed on as null, since that is what turns off the search beside
    // it; an empty string would be a different input.
    access.resolveFileName(expand(c.requested, base, outside), c.requiring ? requiring.c_str() : nullptr, resolved);
    EXPECT_EQ(resolved, expand(c.expected, base, outside));
  }
}

TEST_F(ScriptFiles, WithTheDiskSwitchOffOnlyPackFilesAreFound)
{
  SqModulesTarskFileAccess access(false, 0);
  script_real_files_allowed = false;
  std::string resolved;
  access.resolveFileName("b.nut", "%ui/pages/a.nut", resolved);
  // The pages folder does have a b.nut on disk, but with the switch off only the packs are asked,
  // so the request falls back to the plain name.
  EXPECT_EQ(resolved, "b.nut") << "the disk file beside is not taken";
  EXPECT_EQ(read_through(access, resolved, "b.nut"), "Script file b.nut (b.nut) not found");
  access.resolveFileName("%ui/pages/b.nut", nullptr, resolved);
  // The message is built from whatever name came back: this case is about the read being refused,
  // not about the form of the name.
  EXPECT_EQ(read_through(access, resolved, "%ui/pages/b.nut"),
            "Script file %ui/pages/b.nut (" + resolved + ") not found");

  // The pack holds this file beside the requiring script, so it is found and read even with the
  // disk off.
  access.resolveFileName("lib.nut", "%ui/pages/a.nut", resolved);
  EXPECT_EQ(resolved, "ui/pages/lib.nut");
  EXPECT_EQ(read_through(access, resolved, "lib.nut"), "packed lib.nut");
}

TEST_F(ScriptFiles, NamesThatWouldLeaveTheirRootAreNotFound)
{
  // Climbs are counted from the requiring script's folder: from "pages/" inside "%ui/", the first
  // ".." reaches the mount's top and the second is already above it. The NUL row has an explicit
  // length of 14 (5 + 1 + 8) so the part after the NUL is kept. The overlong row would fold to
  // "b.nut", a file that exists beside, if it were simplified before its length was checked.
  struct Case
  {
    const char *what;
    const char *requiring;
    std::string requested;
  } cases[] = {
    {"a climb above the named mount", "%ui/pages/a.nut", "../../../outside/x.nut"},
    {"a climb above the base path", "<base>ui/pages/a.nut", "../../../outside/x.nut"},
    {"a climb above the pack's mount folder", "/kelvarnpack/lib/m.nut", "../../x.nut"},
    {"a plain name climbing above the base paths", nullptr, "../outside/x.nut"},
    {"a named-mount name climbing above its mount", nullptr, "%ui/../../outside/x.nut"},
    {"an absolute name outside every root", "%ui/pages/a.nut", "<outside>/x.nut"},
    {"an absolute name climbing out of a root", nullptr, "<base>../outside/x.nut"},
    {"a name with a NUL", "%ui/pages/a.nut", std::string("x.nut\0../b.nut", 14)},
    {"a link leading out of the root", "%ui/pages/a.nut", "x.nut"},
    {"a link leading out, as a plain name", nullptr, "%ui/pages/x.nut"},
    {"a folder link leading out", "%ui/pages/a.nut", "outdir/x.nut"},
    {"a scheme name", nullptr, "file://<outside>/x.nut"},
    {"a name too long for a path", "%ui/pages/a.nut", std::string(600, 'a') + "/../b.nut"},
  };
  ErrorLogCapture log;
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    SqModulesTarskFileAccess access(false, 0);
    const std::string requiring = c.requiring ? expand(c.requiring, base, outside) : std::string();
    const std::string requested = expand(c.requested, base, outside);
    std::string resolved;
    access.resolveFileName(requested, c.requiring ? requiring.c_str() : nullptr, resolved);
    // Judged by reading, not by an empty resolved name. For "outdir/x.nut" the search beside is
    // refused, yet the plain name still resolves to itself under the base paths, and only the read
    // shows that nothing is there.
    const std::string got = read_through(access, resolved, requested);
    // Mirrors readFile, whose message shows the requested name only up to a NUL.
    const std::string shown = requested.substr(0, requested.find('\0'));
    EXPECT_TRUE(got.starts_with("Script file " + shown + " (") && got.ends_with(") not found")) << got;
  }
  // Refusing a name must stay silent: the caller gets the error text and the log gets nothing.
  EXPECT_EQ(log.allText(), "");
}

TEST_F(ScriptFiles, RealPathsReplaceResolvedNamesAndStillResolveBeside)
{
  SqModulesTarskFileAccess access(false, 0);
  access.useRealPath = true;
  char real_base[PATH_MAX];
  // The fixture's folder may itself be reached through a link, so expected names are built from
  // its real path. realpath drops the closing '/', which is put back below.
  ASSERT_NE(realpath(base.c_str(), real_base), nullptr);
  const std::string real = std::string(real_base) + "/";

  std::string resolved;
  access.resolveFileName("in.nut", "%ui/pages/a.nut", resolved);
  EXPECT_EQ(resolved, real + "ui/common/b.nut") << "the link's target";
  // A copy is needed: resolveFileName clears its output first, so passing resolved.c_str() as the
  // requiring script would wipe that name before it was used.
  const std::string requiring = resolved;
  // The requiring name is now a real path, which still lies under a root because each root is also
  // listed in its real-path form. "ui/common/" + "../pages/b.nut" folds to "ui/pages/b.nut".
  access.resolveFileName("../pages/b.nut", requiring.c_str(), resolved);
  EXPECT_EQ(resolved, real + "ui/pages/b.nut");
  access.resolveFileName("../../../outside/x.nut", requiring.c_str(), resolved);
  // Three steps up from "ui/common/" pass the base folder, and the plain name climbs above the
  // base paths too, so both ways refuse and the output stays cleared.
  EXPECT_EQ(resolved, "");
}
