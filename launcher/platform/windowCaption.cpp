// The script window's caption and boxes.
#include <launcher/appPlatform.h>
#include <launcher/messageBox.h>

#include <cstring>

std::string strip_html_tags(const char *text)
{
  std::string out;
  const char *rest = text ? text : "";
  for (;;)
  {
    const char *open = strchr(rest, '<');
    const char *close = open ? strchr(open + 1, '>') : nullptr;
    if (!close)
      break;
    out.append(rest, size_t(open - rest));
    out += ' ';
    rest = close + 1;
  }
  out += rest;
  return out;
}

void set_window_caption(const char *text)
{
  if (!text || !*text)
    return;
  mac_set_window_title(strip_html_tags(text).c_str());
}

void show_info_alert(const char *text, const char *) { mac_info_box(text); }

void show_error_alert(const char *text, const char *) { mac_error_box(text); }

bool ask_yes_no_alert(const char *text) { return mac_yes_no_box(text); }
