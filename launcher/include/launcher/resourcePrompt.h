#pragma once
// The two questions the resource table asks before it mounts something the
// user has to vouch for. The UI layer answers them with its modal message
// boxes (warning style; buttons in the order given, "No" on Return, "Yes"
// without a key equivalent); tests answer from a script. The questions are
// always put on the main thread: a mount running on another thread waits
// there until the main loop has had the answer.
class IResourcePrompt
{
public:
  struct UnsignedAnswer
  {
    bool yes = false;    // the first button ("Yes", response 1000)
    bool remove = false; // the third button ("Delete", response 1002)
  };

  // Buttons "Yes", "No" and, with `with_delete`, "Delete".
  virtual UnsignedAnswer askUnsignedPlugin(const char *text, bool with_delete) = 0;
  // Buttons "Yes", "No"; true for "Yes".
  virtual bool askExternalFiles(const char *text) = 0;

protected:
  ~IResourcePrompt() = default;
};

// The message-box responses of the buttons.
enum
{
  RESOURCE_PROMPT_FIRST_BUTTON = 1000,
  RESOURCE_PROMPT_SECOND_BUTTON = 1001,
  RESOURCE_PROMPT_THIRD_BUTTON = 1002,
};
