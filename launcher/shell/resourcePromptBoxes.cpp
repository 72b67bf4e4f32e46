// The resource table's questions asked through the launcher's boxes. "No" is
// the Return button, so nobody pressing Return (and no launcher without a
// display, which answers with that button) mounts what nobody vouched for.
// Only the external-folder question can be answered "Yes" up front, by the
// command-line switch "-trust_external_folders" (for a developer's data
// folder), and then the answer is logged as given by it.
#include <launcher/launcherInit.h>

#include <launcher/messageBox.h>
#include <launcher/resourceMounts.h>

#include <debug/tarsLog.h>

#include <string>
#include <vector>

namespace
{
enum
{
  YES_BUTTON = 1,
  NO_BUTTON = 2,
  DELETE_BUTTON = 3,
};

int ask(const char *text, std::vector<const char *> buttons)
{
  MessageBoxRequest r;
  r.style = MessageBoxStyle::Warning;
  r.text = text ? text : "";
  r.buttons = std::move(buttons);
  r.returnButton = NO_BUTTON;
  const int chosen = run_message_box(r);
  std::string shown;
  for (const char *b : r.buttons)
    shown += (shown.empty() ? "" : ", ") + std::string(b);
  logdbg("Question (%s; Return: %s) answered %s: %s", shown.c_str(), r.buttons[NO_BUTTON - 1],
    chosen >= 1 && size_t(chosen) <= r.buttons.size() ? r.buttons[chosen - 1] : "(closed)", r.text.c_str());
  return chosen;
}

class BoxResourcePrompt final : public IResourcePrompt
{
public:
  UnsignedAnswer askUnsignedPlugin(const char *text, bool with_delete) override
  {
    std::vector<const char *> buttons{"Yes", "No"};
    if (with_delete)
      buttons.push_back("Delete");
    const int chosen = ask(text, std::move(buttons));
    UnsignedAnswer answer;
    answer.yes = chosen == YES_BUTTON;
    answer.remove = with_delete && chosen == DELETE_BUTTON;
    return answer;
  }
  bool askExternalFiles(const char *text) override
  {
    if (trustExternal)
    {
      logdbg("Question answered Yes by -trust_external_folders: %s", text ? text : "");
      return true;
    }
    return ask(text, {"Yes", "No"}) == YES_BUTTON;
  }

  bool trustExternal = false;
};

BoxResourcePrompt &box_prompt()
{
  static BoxResourcePrompt prompt;
  return prompt;
}
} // namespace

void install_launcher_resource_prompt(bool trust_external_folders)
{
  box_prompt().trustExternal = trust_external_folders;
  get_resource_mounts().setPrompt(&box_prompt());
}
