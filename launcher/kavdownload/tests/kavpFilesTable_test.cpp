// getKavpFiles: the files of the project's manifest view with their
// slots, the packs by tag and their sizes, over views built from a table.
#include "kavdownloadTestSupport.h"

namespace
{
// The table as one line: files (path|hash|size|status[|zip]), then packs
// and sizes, keys in sorted order.
constexpr const char *kTableText = R"(
::tableText <- function(t) {
  if (t == null) return "null"
  local out = ""
  foreach (f in t.files) {
    out += f.path + "|" + f.hash + "|" + f.size + "|" + f.status
    if ("zip_idx" in f) out += "|z" + f.zip_idx
    out += " "
  }
  local keys = @(tb) tb.keys().sort()
  out += "packs"
  foreach (k in keys(t.packs)) {
    out += " " + k + "="
    foreach (i in t.packs[k]) out += i + ","
  }
  out += " size"
  foreach (k in keys(t.size)) out += " " + k + "=" + t.size[k]
  return out
}
)";
} // namespace

class KavpFilesTableTest : public KavdownloadTest
{
protected:
  void SetUp() override
  {
    KavdownloadTest::SetUp();
    ASSERT_EQ(run(kTableText), "null");
    p = project();
    ASSERT_NE(p, nullptr);
  }
  std::string table(const char *name = "alpha")
  {
    return kd(std::string("return ::tableText(kd.getKavpFiles(\"") + game + "\", \"" + name + "\"))");
  }
  DownloaderProject *p = nullptr;
};

TEST_F(KavpFilesTableTest, FilesGroupedIntoPacksWithTheirSizes)
{
  sdk(p).view = {
    {"a1.bin", 10, 2, {"a"}, -1, 100, "h1"},
    {"a2.bin", 20, 0, {"a"}, -1, -1, "h2"},
    {"b.bin", 30, 1, {"b"}, -1, 300, "h3"},
    {"plain.txt", 7, 0, {}, -1, -1, "h4"},
  };
  EXPECT_EQ(table(), "a1.bin|h1|10|2 a2.bin|h2|20|0 b.bin|h3|30|1 plain.txt|h4|7|0 "
                     "packs a=0,1, b=2, size -=7 a=120 b=300");
}

TEST_F(KavpFilesTableTest, EveryFileTaggedGivesNoUntaggedTotal)
{
  sdk(p).view = {
    {"x.bin", 5, 0, {"hd", "base"}},
    {"y.bin", 6, 0, {"base"}},
  };
  EXPECT_EQ(table(), "x.bin||5|0 y.bin||6|0 packs base=0,1, hd=0, size base=11 hd=5");
}

TEST_F(KavpFilesTableTest, ZipEntriesNameTheirArchive)
{
  sdk(p).view = {
    {"plain.bin", 1, 0, {"a"}},
    {"pack.zip", 50, 0, {"a"}, -1, 80},
    {"inside/one.txt", 3, 0, {"a"}, 1},
  };
  EXPECT_EQ(table(), "plain.bin||1|0 pack.zip||50|0 inside/one.txt||3|0|z1 packs a=0,1,2, size a=84");
}

TEST_F(KavpFilesTableTest, NoManifestOrNoFilesAndArgumentKinds)
{
  sdk(p).hasView = false;
  EXPECT_EQ(table(), "null");
  sdk(p).hasView = true;
  sdk(p).view.clear();
  EXPECT_EQ(table(), "packs size");
  // The texts are not checked for emptiness, only for their kind.
  EXPECT_EQ(kd("return kd.getKavpFiles(\"" + game + "\", 1)"),
    "error: Wrong argument type, expected 'string', got 'integer'");
  EXPECT_EQ(kd("return kd.getKavpFiles(\"" + game + "\")").rfind("error: ", 0), 0u);
}
