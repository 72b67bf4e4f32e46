// The diagnostic table: every compiler and analyser message with its severity, number and text id.
// Numbers and text ids are what suppression marks and settings name: never renumber.
#include <nuvel/compiler/diagnostics.h>

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstring>

namespace SQCompilation
{

namespace
{
DiagnosticDescriptor g_diagnostics[] = {
#define DEF_DIAGNOSTIC(id, severity, subsystem, number, text_id, format) {format, severity, subsystem, number, text_id, false},
#include <nuvel/compiler/diagnosticTable.inc>
#undef DEF_DIAGNOSTIC
};
static_assert(sizeof(g_diagnostics) / sizeof(g_diagnostics[0]) == DI_NUM_OF_DIAGNOSTICS);

constexpr size_t PIECE_BUFFER = 2048;

// Appends one printf piece, cut to the piece buffer like every report.
void append_piece(std::string &out, const char *format, va_list args)
{
  char buf[PIECE_BUFFER];
  int n = vsnprintf(buf, sizeof buf, format, args);
  if (n > 0)
    out.append(buf, size_t(n) < sizeof buf ? size_t(n) : sizeof buf - 1);
}

} // namespace

DiagnosticDescriptor &diagnostic_descriptor(SQInt32 id) { return g_diagnostics[id]; }

char diagnostic_letter(SQInt32 severity) { return severity == DS_HINT ? 'h' : 'w'; }

const char *diagnostic_severity_name(SQInt32 severity) { return severity == DS_HINT ? "HINT" : "WARNING"; }

// An analysis of a big file formats tens of thousands of reports: the fixed
// head and a format without placeholders are copied, not printed.
void formatDiagnosticV(SQInt32 id, std::string &out, va_list args)
{
  const DiagnosticDescriptor &d = g_diagnostics[id];
  out.append(diagnostic_severity_name(d.severity)).append(": ");
  if (d.number > 0)
  {
    char number[16];
    const auto written = std::to_chars(number, number + sizeof number, d.number);
    out.push_back(diagnostic_letter(d.severity));
    out.append(number, written.ptr).append(" (").append(d.textId).append(") ");
  }
  if (!strchr(d.format, '%'))
    out.append(d.format, std::min(strlen(d.format), PIECE_BUFFER - 1));
  else
    append_piece(out, d.format, args);
}

void formatDiagnostic(SQInt32 id, std::string *out, ...)
{
  va_list args;
  va_start(args, out);
  formatDiagnosticV(id, *out, args);
  va_end(args);
}

void printDiagnosticList(FILE *out)
{
  for (const DiagnosticDescriptor &d : g_diagnostics)
  {
    fprintf(out, "w%d (%s)\n", d.number, d.textId);
    // Placeholders (a '%' and its conversion) are shown as "***"; "%%" is a '%'.
    for (const char *p = d.format; *p; p++)
    {
      if (*p != '%')
      {
        fputc(*p, out);
        continue;
      }
      if (p[1] == '%')
      {
        fputc('%', out);
        p++;
        continue;
      }
      const char *q = p + 1;
      while (*q && strchr("-+ #0123456789.*hlLqjzt", *q))
        q++;
      fputs("***", out);
      if (!*q)
        break;
      p = q;
    }
    fputs("\n\n", out);
  }
}

bool switchDiagnosticByTextId(const char *text_id, bool enable)
{
  if (!text_id)
    return false;
  for (DiagnosticDescriptor &d : g_diagnostics)
    if (strcmp(d.textId, text_id) == 0)
    {
      d.disabled = !enable;
      return true;
    }
  return false;
}

bool switchDiagnosticById(SQInt32 number, bool enable)
{
  for (DiagnosticDescriptor &d : g_diagnostics)
    if (d.number == number)
    {
      d.disabled = !enable;
      return true;
    }
  return false;
}

void switchSyntaxWarnings(bool enable)
{
  for (DiagnosticDescriptor &d : g_diagnostics)
    if (d.severity == DS_WARNING && d.subsystem != DSS_ANALYZER)
      d.disabled = !enable;
}

} // namespace SQCompilation
