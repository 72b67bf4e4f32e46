// Status words of the web API's answers and the map from transfer errors to status codes.
// The first matching row wins, so order the table from specific to general.
#include "kavSessionStatus.h"

#include <curl/curl.h>

namespace
{
struct StatusWord
{
  std::string_view word;
  uint32_t code;
};

// Table order matters: the first matching row wins.
constexpr StatusWord generalWords[] = {
    {"OK", 0},          {"ERROR", 0xFFFF},   {"LOGINERROR", 3},     {"EXPIRED", 9},      {"NOMONEY", 10},
    {"NOITEM", 5},      {"FROZEN", 11},      {"NOTOWNER", 13},      {"ERASED", 14},      {"PSNUNKNOWN", 15},
    {"PSN_RESTRICTED", 16}, {"NOEULA", 17},  {"2STEP", 18},         {"BADPAYMENT", 19},  {"2STEPERROR", 22},
    {"ALREADY", 6},     {"PAYLIMIT", 28},    {"NOTFOUND", 7},       {"BADDOMAIN", 29},   {"WRONGEMAIL", 30},
    {"LOGININUSE", 6},  {"DOIINCOMPLETE", 31}, {"NEED_2STEP", 32},  {"RETRY", 33},       {"UPDATE", 34},
    {"FORBIDDEN", 8},
};

constexpr StatusWord masterWords[] = {
    {"DONE", 0},   {"ERROR", 0xFFFF}, {"LOGINERROR", 3}, {"WRONG", 2},  {"EMPTY", 5},
    {"ALREADY", 6}, {"FORBIDDEN", 8}, {"FROZEN", 11},    {"NOITEM", 5},
};

struct TransferCode
{
  int32_t transfer;
  uint32_t status;
};

constexpr TransferCode transferCodes[] = {
    {CURLE_COULDNT_RESOLVE_HOST, 24}, {CURLE_OPERATION_TIMEDOUT, 23}, {CURLE_SSL_CONNECT_ERROR, 27},
    {CURLE_PEER_FAILED_VERIFICATION, 25}, {CURLE_SSL_CACERT_BADFILE, 26}, {CURLE_REMOTE_FILE_NOT_FOUND, 5},
};
} // namespace

uint32_t kav_status_code(std::string_view word, uint32_t fallback)
{
  for (const StatusWord &row : generalWords)
    if (word == row.word)
      return row.code;
  return fallback;
}

uint32_t kav_kavpmaster_status_code(std::string_view word, uint32_t fallback)
{
  if (word.empty())
    return fallback;
  for (const StatusWord &row : masterWords)
    if (word.substr(0, row.word.size()) == row.word)
      return row.code;
  return fallback;
}

uint32_t kav_curl_error_code(int32_t code)
{
  for (const TransferCode &row : transferCodes)
    if (row.transfer == code)
      return row.status;
  return 0xFFFF;
}
