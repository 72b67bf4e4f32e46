#pragma once
// How the module manager reaches script files: it never opens a file itself
// but asks an ISqModulesFileAccess whether a required name is a native
// module, a script file or either; which file the name means, seen from the
// script that requires it; and what that file holds.
#include <generic/tarsVector.h>

#include <string>
#include <string_view>
#include <vector>

class ISqModulesFileAccess
{
public:
  virtual ~ISqModulesFileAccess() = default;
  // Called once by the manager's destructor; an access the manager owns
  // deletes itself here.
  virtual void destroy() = 0;
  // Sets `resolved` to the file that `requested` names, seen from the
  // requiring script's resolved name (null when nothing requires it), or
  // leaves it empty; readFile of an empty name fails.
  virtual void resolveFileName(std::string_view requested, const char *requiring_script, std::string &resolved) = 0;
  // The file's bytes and one zero byte after them (counted in `text`), or
  // false with `error` set.
  virtual bool readFile(const std::string &resolved, std::string_view requested, std::vector<char> &text,
                        std::string &error) = 0;
  // Sets both: look for `name` among the native modules, among the script files.
  virtual void getSearchTargets(std::string_view name, bool &search_native, bool &search_script) = 0;
};

// An access that finds no script files: every name is looked for among the
// native modules only (a VM that runs native modules and no module files,
// such as a tool, a bench or a fuzz target).
class SqModulesNativeOnlyAccess final : public ISqModulesFileAccess
{
public:
  void destroy() override {}
  void resolveFileName(std::string_view requested, const char *, std::string &resolved) override
  {
    resolved = std::string(requested);
  }
  bool readFile(const std::string &, std::string_view, std::vector<char> &, std::string &error) override
  {
    error = "no files";
    return false;
  }
  void getSearchTargets(std::string_view, bool &search_native, bool &search_script) override
  {
    search_native = true;
    search_script = false;
  }
};

// Whether script files (module files and the file-system bindings' text
// reads) may come from disk besides the mounted resource packs. True from
// the start.
extern bool script_real_files_allowed;

// The access over the engine file system: base paths, named mounts and
// mounted resource packs. A required name is confined to the root its
// requiring script lies under (a named mount, a base path, a pack's mount
// folder): it may climb with ".." inside that root but never out of it, and
// a disk file whose real path leaves the root's real path counts as missing.
class SqModulesTarskFileAccess final : public ISqModulesFileAccess
{
public:
  // Bit of `flags`: any name may be a script file (names without ".nut" are
  // also tried beside the requiring script and searched both ways).
  static constexpr int ANY_NAME_IS_SCRIPT = 0x1;

  SqModulesTarskFileAccess(bool owned_by_manager, int flags_) : flags(flags_), ownedByManager(owned_by_manager) {}
  ~SqModulesTarskFileAccess() override = default;
  SqModulesTarskFileAccess(const SqModulesTarskFileAccess &) = delete;
  SqModulesTarskFileAccess &operator=(const SqModulesTarskFileAccess &) = delete;

  // The process-wide access (flags 0, owned by no manager).
  static SqModulesTarskFileAccess &processWide();

  void destroy() override;
  void resolveFileName(std::string_view requested, const char *requiring_script, std::string &resolved) override;
  bool readFile(const std::string &resolved, std::string_view requested, std::vector<char> &text,
                std::string &error) override;
  void getSearchTargets(std::string_view name, bool &search_native, bool &search_script) override;

  int flags;
  // A resolved name is replaced by the operating system's real path.
  bool useRealPath = false;

private:
  bool tryBesideRequiring(std::string_view requested, const char *requiring_script, std::string &resolved);
  void takePlainName(std::string_view requested, std::string &resolved);

  bool ownedByManager;
  // Reused for building paths.
  tars::Vector<char> pathBuffer;
};
