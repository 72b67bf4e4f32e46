#pragma once
// The launcher's modal boxes and the window caption.
//
// Every box runs on the main thread: a caller on another thread has it
// queued there (mainThreadCalls.h) and waits, until the launcher stops. While
// a box is open the launcher's watchdog is paused; when it closes the
// watchdog is fed and re-armed, so the time in a box never counts as a hang.
// With a display the box is a GTK dialog; without one (no DISPLAY or
// WAYLAND_DISPLAY, or KELVARN_HEADLESS=1) it is logged with its caption and
// text and answered with its Return button, as a person pressing Return
// would answer it.
#include <util/tarsMemString.h>

#include <cstdint>
#include <string>
#include <vector>

class IKavrel2Strings;
class KavWatchdog;

// ---- what a box is ----

enum class MessageBoxStyle : uint8_t
{
  Information,
  Warning,
  Critical,
};

struct MessageBoxRequest
{
  MessageBoxStyle style = MessageBoxStyle::Critical;
  // The bold message line; may be empty (the plain boxes have none).
  std::string caption;
  std::string text;
  // Labels in the order they are shown. The one at `returnButton`
  // (1-based) answers Return; with the first there, the second also
  // answers the key "d"; Escape answers as the third would.
  std::vector<const char *> buttons;
  int returnButton = 1;
  // The box window's title: the launcher window's, else the program's name.
  std::string title;
};

// Shows a box and answers the 1-based position of the chosen button, or 0
// when it was ended any other way. Runs on the main thread.
using message_box_presenter_t = int (*)(const MessageBoxRequest &request);
// Replaces how boxes are shown (tests hold a box open or pick a button);
// null puts the display's own back. Answers the one replaced (null when it
// was the display's own).
message_box_presenter_t set_message_box_presenter(message_box_presenter_t presenter);

// The watchdog the boxes pause (the launcher's; null: none). Cleared before
// the watchdog is deleted.
void set_box_watchdog(KavWatchdog *watchdog);

// From any thread: the request shown (off the main thread it is handed
// there as below); the 1-based position of the chosen button, 0 when it was
// ended any other way or the launcher stops while a caller waits.
int run_message_box(const MessageBoxRequest &request);

// ---- boxes with button sets ----

// The labels of a button set: flags & 0xF chooses it (higher bits ignored).
const std::vector<const char *> &message_box_buttons(int flags);

// From any thread. 1 for the first button, 2 for the second, 3 for anything
// else (also when the launcher stops while a caller waits); -1 when the text
// or the caption is missing.
int show_message_box(const char *text, const char *caption, int flags);
int mac_message_box_internal(const char *text, const char *caption, int flags);
// The box itself, caption as message and text below it; off the main thread
// it is handed there as above.
int mac_run_alert(const char *text, const char *caption, int flags);

// ---- the plain boxes ----

// Information, critical and warning boxes with the text alone: "OK", "OK",
// and "Yes"/"No" (true only for "Yes").
void mac_info_box(const char *text);
void mac_error_box(const char *text);
bool mac_yes_no_box(const char *text);

// The script window's boxes; the second text of a caller is not shown.
void show_info_alert(const char *text, const char *second_text = nullptr);
void show_error_alert(const char *text, const char *second_text = nullptr);
bool ask_yes_no_alert(const char *text);

// ---- texts ----

// The first five names, each followed by "\n" (a missing name gives an
// empty line); with more names and a format, the format applied to the
// number left out (one unsigned argument, at most 511 characters, directives
// checked by the engine's formatter) and "\n". Empty for an empty or
// missing list.
MemString summarize_string_list(IKavrel2Strings *list, const char *more_format);

// Each "<...>" (a "<" with a later ">") becomes one space; a "<" without a
// later ">" and everything else stay as they are.
std::string strip_html_tags(const char *text);

// A caption (HTML text) as the words a page shows of it: tags removed
// (those that start a new line part the words with one blank), entities
// read, white space runs one blank, none at the ends.
// "Kelvarn<b>DL</b> demo" gives "KelvarnDL demo".
std::string caption_text(const char *text);

// The window title from a caption as its text (caption_text); an absent or
// empty caption leaves the title as it is.
void set_window_caption(const char *text);
