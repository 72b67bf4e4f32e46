// Script module files come from the resource mounts only: a name resolves
// to its ".links" name (which carries the content's digest, so a changed
// file is a new module) and is read from memory.
#include <launcher/scriptHost.h>

#include <launcher/resourceMounts.h>

#include <ioSys/tarsMemStreams.h>

namespace scripthost
{
void ScriptFileAccess::resolveFileName(std::string_view requested, const char *, std::string &resolved)
{
  const std::string name(requested);
  const KavPath link = get_resource_mounts().linkFile(KavPath(name));
  resolved = link.str().empty() ? name : link.str();
}

bool ScriptFileAccess::readFile(const std::string &resolved, std::string_view, std::vector<char> &text,
                                std::string &error)
{
  // The stream belongs to the mounts.
  MemGeneralLoadCB *stream = get_resource_mounts().openFile(resolved.c_str());
  if (!stream)
  {
    error = "file manager: file " + resolved + " doesn't exist";
    return false;
  }
  const size_t size = size_t(stream->getSize() > 0 ? stream->getSize() : 0);
  text.reserve(text.size() + size + 1);
  text.insert(text.end(), stream->getData(), stream->getData() + size);
  text.push_back(0);
  return true;
}

void ScriptFileAccess::getSearchTargets(std::string_view, bool &search_native, bool &search_script)
{
  search_native = true;
  search_script = true;
}
} // namespace scripthost
