// The texts a crash report carries: build date, arguments (secrets hidden) and the product's fields.
#include <debug/tarsCrashReport.h>
#include <startup/tarsArgv.h>
#include <util/tarsSecretText.h>

#include <charconv>
#include <cstring>
#include <ctime>

namespace
{
const char *const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads `digits` decimal digits (a leading blank counts as 0, as in the
// compiler's day field) and appends them, zero padded, to `out`.
bool copy_number(const char *&p, int digits, char *&out)
{
  for (int i = 0; i < digits; i++)
  {
    char c = p[i];
    if (c == ' ' && i == 0 && digits == 2)
      c = '0';
    if (c < '0' || c > '9')
      return false;
    *out++ = c;
  }
  p += digits;
  return true;
}

bool expect(const char *&p, char c) { return *p++ == c; }
} // namespace

bool make_crash_report_build_id(const char *date, const char *time, char *out)
{
  out[0] = 0;
  if (!date || !time || strlen(date) != 11 || strlen(time) != 8)
    return false;
  char buf[32];
  char *o = buf;
  const char *p = date + 7;
  if (!copy_number(p, 4, o))
    return false;
  bool month_found = false;
  for (const char *m : MONTHS)
    if (strncmp(date, m, 3) == 0)
    {
      memcpy(o, m, 3);
      o += 3;
      month_found = true;
    }
  p = date + 4;
  if (!month_found || date[3] != ' ' || date[6] != ' ' || !copy_number(p, 2, o))
    return false;
  p = time;
  if (!copy_number(p, 2, o) || !expect(p, ':') || !copy_number(p, 2, o) || !expect(p, ':') || !copy_number(p, 2, o))
    return false;
  *o = 0;
  memcpy(out, buf, size_t(o - buf) + 1);
  return true;
}

MemString crash_report_argument(const char *arg, bool first)
{
  // Settings given on the command line can carry logins and passwords; the
  // report shows only the part before the value.
  MemString text(hide_secret_text(arg).c_str());
  if (!first && strchr(text.str(), ' '))
  {
    text.insert(0, "\\\"", 2);
    text.append("\\\"", 2);
  }
  return text;
}

CrashReportInfo::CrashReportInfo(bool fill) : commandLine(engine_allocator)
{
  if (!fill)
    return;
  version = "0.0.0.0";
  productName = "Unknown";
  char id[32];
  make_crash_report_build_id(__DATE__, __TIME__, id);
  buildId = id;
  char seconds[24];
  *std::to_chars(seconds, seconds + sizeof(seconds) - 1, (unsigned long long)::time(nullptr)).ptr = 0;
  startupTime = seconds;
  releaseChannel = "rel";
  if (const char *const *argv = saved_argv())
    for (int i = 0; argv[i]; i++)
      commandLine.push_back(crash_report_argument(argv[i], i == 0));
}

CrashReportInfo::~CrashReportInfo() = default;

CrashReportConfig::CrashReportConfig() : urls(engine_allocator), files(engine_allocator), info(false) {}
