#pragma once
// The manifest as the application sees it: IKavrel2Kavp (project, version,
// piece length, file views) and IKavrel2KavpFile, one per manifest file
// followed by one per path inside each zip section. KavdKavpStatus is a
// snapshot built from a KavpManifest; it does not follow later changes.
#include <kav/kavStringList.h>
#include <kav/kavdManifest.h>

#include <cstdint>
#include <string>
#include <vector>

class IKavrel2KavpFile
{
public:
  virtual const char *getPath() = 0;
  virtual const char *getHash() = 0;
  virtual int64_t getSize() = 0;
  virtual int64_t getUnpackedSize() = 0;
  virtual uint32_t getListSize() = 0;
  // The tag at that index in set order; null when not below the count.
  virtual const char *getListItem(uint32_t index) = 0;
  virtual bool isZipSection() = 0;
  virtual int32_t getKind() = 0;
  virtual bool isInPack(const char *pack) = 0;
  // A new list of the lower-cased pack names, or null when there is none;
  // the caller releases it.
  virtual IKavrel2Strings *getPacks() = 0;
  virtual int32_t getStatus() = 0;
  // -1 for a manifest file; for a zip entry the index of its section.
  virtual int32_t getZipIndex() = 0;

protected:
  // File views belong to their manifest view.
  virtual ~IKavrel2KavpFile() = default;
};

class IKavrel2Kavp
{
public:
  virtual const char *getProject() = 0;
  virtual const char *getVersion() = 0;
  // The piece length.
  virtual uint32_t getNumber() = 0;
  virtual uint32_t getFileCount() = 0;
  // Null when the index is not below the count.
  virtual IKavrel2KavpFile *getFile(uint32_t index) = 0;
  // Destroys the view and its file views.
  virtual void release() = 0;

protected:
  virtual ~IKavrel2Kavp() = default;
};

// Releases a view; null does nothing.
inline void kav_release_kavp(IKavrel2Kavp *view)
{
  if (view)
    view->release();
}

class KavdKavpStatus final : public IKavrel2Kavp
{
public:
  class File final : public IKavrel2KavpFile
  {
  public:
    File() = default;
    File(const File &other) { *this = other; }
    File &operator=(const File &other);
    ~File() override = default;

    void assign(const KavpFile &file);

    const char *getPath() override { return path.c_str(); }
    const char *getHash() override { return hash.c_str(); }
    int64_t getSize() override { return size; }
    int64_t getUnpackedSize() override { return unpackedSize; }
    uint32_t getListSize() override { return uint32_t(tagList.size()); }
    const char *getListItem(uint32_t index) override { return index < tagList.size() ? tagList[index] : nullptr; }
    bool isZipSection() override { return zipSection != 0; }
    int32_t getKind() override { return kind; }
    bool isInPack(const char *pack) override;
    IKavrel2Strings *getPacks() override;
    int32_t getStatus() override { return status; }
    int32_t getZipIndex() override { return zipIndex; }

    std::string path;
    std::string hash;
    int64_t size = 0;
    int64_t unpackedSize = 0;
    // Points into `tags`; rebuilt whenever the tags are assigned.
    std::vector<const char *> tagList;
    KavdNoCaseSet tags;
    uint8_t zipSection = 0;
    int32_t kind = KAVD_KIND_PLAIN;
    int32_t status = KAVD_STATUS_UNCHECKED;
    int32_t zipIndex = -1;

  private:
    void setTags(const KavdNoCaseSet &from);
  };

  KavdKavpStatus() = default;
  KavdKavpStatus(const KavdKavpStatus &) = delete;
  KavdKavpStatus &operator=(const KavdKavpStatus &) = delete;

  // Fills an empty view; the holder of the manifest keeps it locked meanwhile.
  void fill(const KavpManifest &manifest);

  const char *getProject() override { return project.c_str(); }
  const char *getVersion() override { return version.c_str(); }
  uint32_t getNumber() override { return uint32_t(number); }
  uint32_t getFileCount() override { return uint32_t(files.size()); }
  IKavrel2KavpFile *getFile(uint32_t index) override { return index < files.size() ? &files[index] : nullptr; }
  void release() override { delete this; }

  std::string project;
  std::string version;
  int32_t number = 0;
  std::vector<File> files;

private:
  ~KavdKavpStatus() override = default;
};
