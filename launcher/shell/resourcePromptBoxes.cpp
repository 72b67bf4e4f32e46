// The resource table's questions asked through the launcher's boxes, until
// the window brings its own sheets: without a display the box answers with
// its first button ("Yes"), as every box does.
#include <launcher/launcherInit.h>

#include <launcher/messageBox.h>
#include <launcher/resourceMounts.h>

namespace
{
class BoxResourcePrompt final : public IResourcePrompt
{
public:
  // A box of "Yes" and "No": a plugin is never deleted from here.
  UnsignedAnswer askUnsignedPlugin(const char *text, bool) override
  {
    UnsignedAnswer answer;
    answer.yes = mac_yes_no_box(text);
    return answer;
  }
  bool askExternalFiles(const char *text) override { return mac_yes_no_box(text); }
};
} // namespace

void install_launcher_resource_prompt()
{
  static BoxResourcePrompt prompt;
  get_resource_mounts().setPrompt(&prompt);
}
