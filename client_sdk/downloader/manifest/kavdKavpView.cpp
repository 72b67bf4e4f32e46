// KavdKavpStatus: the manifest view the SDK interface hands out (IKavrel2Kavp, IKavrel2KavpFile).
// A view belongs to the application once handed out and is freed only through its release call.
#include <kav/kavdKavpView.h>

#include <algorithm>
#include <cstring>
#include <set>

// Written by hand because tagList holds pointers into the strings of `tags`. A memberwise copy
// would leave them pointing into `other`, so setTags rebuilds them from this object's own set.
KavdKavpStatus::File &KavdKavpStatus::File::operator=(const File &other)
{
  if (this == &other)
    return *this;
  path = other.path;
  hash = other.hash;
  size = other.size;
  unpackedSize = other.unpackedSize;
  setTags(other.tags);
  zipSection = other.zipSection;
  kind = other.kind;
  status = other.status;
  zipIndex = other.zipIndex;
  return *this;
}

void KavdKavpStatus::File::setTags(const KavdNoCaseSet &from)
{
  tags = from;
  // Rebuilt with each change of `tags`, or the pointers would outlive their strings; change the
  // tags only through here.
  tagList.clear();
  tagList.reserve(tags.size());
  for (const std::string &tag : tags)
    tagList.push_back(tag.c_str());
}

void KavdKavpStatus::File::assign(const KavpFile &file)
{
  path = file.path.str();
  std::replace(path.begin(), path.end(), '\\', '/');
  hash = file.hash;
  size = file.size;
  // Only a zip section has an unpacked size of its own; any other file reports its plain size.
  unpackedSize = file.isZipSection ? file.unpackedSize : file.size;
  zipSection = file.isZipSection;
  kind = file.kind;
  status = file.status;
  setTags(file.tags);
}

bool KavdKavpStatus::File::isInPack(const char *pack)
{
  if (!pack || !*pack)
    return false;
  return tags.count(kavd_pack_tag(pack)) != 0;
}

IKavrel2Strings *KavdKavpStatus::File::getPacks()
{
  std::set<std::string> names;
  for (const std::string &tag : tags)
    if (const char *name = kavd_pack_name(tag.c_str()))
    {
      std::string lower(name);
      for (char &c : lower)
        if (c >= 'A' && c <= 'Z')
          c = char(c + ('a' - 'A'));
      names.insert(std::move(lower));
    }
  // No packs gives null, not an empty list.
  if (names.empty())
    return nullptr;
  return new KavSessionStrings(std::vector<std::string>(names.begin(), names.end()));
}

void KavdKavpStatus::fill(const KavpManifest &manifest)
{
  project = manifest.project;
  version = manifest.version;
  number = manifest.pieceLength;

  // Zip paths are counted first so that one reserve covers both passes below.
  size_t zipEntries = 0;
  for (const KavpFile &file : manifest.files)
    if (file.isZipSection)
      zipEntries += file.zipPaths.size();

  files.clear();
  files.reserve(manifest.files.size() + zipEntries);
  for (const KavpFile &file : manifest.files)
    files.emplace_back().assign(file);
  // The first pass kept the manifest's order, so `j` is the section's index in both lists. With
  // three files, where file 1 is a section of two zip paths, entries 3 and 4 are appended with
  // zipIndex 1.
  for (size_t j = 0; j < manifest.files.size(); ++j)
  {
    const KavpFile &section = manifest.files[j];
    if (!section.isZipSection)
      continue;
    for (const KavPath &zipPath : section.zipPaths)
    {
      File &entry = files.emplace_back();
      entry.path = zipPath.str();
      std::replace(entry.path.begin(), entry.path.end(), '\\', '/');
      entry.status = section.status;
      entry.zipIndex = int32_t(j);
    }
  }
}
