#pragma once
// The status codes an action ends with: the web API's status words (the
// general table and the manifest master's), and the map from the HTTP
// layer's transfer errors. Application code compares against these
// numbers, so the values are fixed.
#include <cstdint>
#include <string_view>

// The manifest master's "no word matched" default of the version and
// manifest answers.
constexpr uint32_t kavStatusNoWord = 0xFFFE;

// Exact match (length and bytes, case matters), first row wins; `fallback`
// when nothing matches.
uint32_t kav_status_code(std::string_view word, uint32_t fallback);
// The word may be longer than the row ("DONExyz" is "DONE"); an empty word
// gives `fallback`.
uint32_t kav_kavpmaster_status_code(std::string_view word, uint32_t fallback);
// libcurl result codes (and the HTTP layer's own 22 and 42) to statuses.
uint32_t kav_curl_error_code(int32_t code);
