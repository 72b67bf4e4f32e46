#pragma once
// Resource packs built in a test, without images: a VromfsDump over the given
// files, either held in memory or file-backed (the contents written into one
// pack file, the data entries giving their offsets in it). Names are stored
// as given and sorted by byte comparison, as pack names are.
#include <osApiWrappers/tarsVromfsDump.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

class TestVromfs : public VromfsDump
{
public:
  using Files = std::map<std::string, std::string>;

  // In memory.
  explicit TestVromfs(const Files &files) { build(files, false); }
  // File-backed: the contents go into the pack file, after a small header
  // so that no file starts at offset 0.
  struct PackFile
  {
    std::string path;
  };
  TestVromfs(const Files &files, const PackFile &pack_file) : packFile(pack_file.path) { build(files, true); }

  TestVromfs(const TestVromfs &) = delete;
  TestVromfs &operator=(const TestVromfs &) = delete;

private:
  void build(const Files &files, bool file_backed)
  {
    std::string blob = file_backed ? std::string("PACKHEAD") : std::string();
    std::vector<size_t> offsets;
    for (const auto &[name, content] : files)
    {
      nameStore.push_back(name);
      offsets.push_back(blob.size());
      blob += content;
    }
    contents = blob;
    size_t i = 0;
    for (const auto &[name, content] : files)
    {
      nameTable.push_back(nameStore[i].c_str());
      VromfsFileData d;
      d.size = int32_t(content.size());
      if (content.empty())
        d.data = VROMFS_EMPTY_FILE_DATA;
      else if (file_backed)
        d.data = reinterpret_cast<const char *>(uintptr_t(offsets[i]));
      else
        d.data = contents.data() + offsets[i];
      dataTable.push_back(d);
      i++;
    }
    names = tars::Span<const char *const>(nameTable.data(), nameTable.size());
    data = tars::Span<const VromfsFileData>(dataTable.data(), dataTable.size());
    servedBeforeDisk = 1;
    if (file_backed)
    {
      std::ofstream(packFile, std::ios::binary | std::ios::trunc) << contents;
      fileBacked = 1;
      realPath = packFile.c_str();
    }
  }

  std::string packFile, contents;
  std::vector<std::string> nameStore;
  std::vector<const char *> nameTable;
  std::vector<VromfsFileData> dataTable;
};
