#pragma once
// Fixtures of the localization tests: a fresh table per test, the shared
// log capture, files in a temporary folder, blocks built through the
// DataBlock API.
#include <localization/tarsLocalization.h>
#include <localization/tarsLocCsv.h>
#include <debug/tarsLog.h>
#include <testing/logCapture.h>
#include <ioSys/tarsDataBlock.h>
#include <ioSys/tarsMemStreams.h>

#include <gtest/gtest.h>
#include <testing/logCapture.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

// Every test starts without a table, defaults or a forced language.
class LocTest : public ::testing::Test
{
protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset()
  {
    shutdown_localization();
    clear_default_localized_texts();
    set_force_language(nullptr);
  }

  // Texts of `csv` for `lang` into the table.
  static bool loadMem(const std::string &csv, const char *lang = "English")
  {
    InPlaceMemLoadCB mem(csv.data(), int(csv.size()));
    return load_localization_from_mem(mem, lang);
  }
  static std::string text(const char *key)
  {
    const char *t = get_localized_text_silent(key);
    return t ? t : "<none>";
  }
};

// A folder of its own under the system's temporary folder, removed at the end.
class TempDir
{
public:
  TempDir()
  {
    char tmpl[] = "/tmp/kelvarn_loc_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::string write(const std::string &name, const std::string &bytes) const
  {
    std::string p = path + "/" + name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  std::string path;
};
