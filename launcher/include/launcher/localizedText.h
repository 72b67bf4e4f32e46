#pragma once
// "@loc:key@" markers in loaded UI text (pages, the skin) replaced by the
// key's text in the current localization table; a missing key gives the
// key itself. A key ends at the first '@' after "@loc:"; a marker without
// a closing '@' stays as it is. Markers after an embedded NUL are not
// replaced, but the bytes there are kept.
//
// The result lives in one process-wide buffer that the next call reuses:
// main thread only, and consume a result before the next call. The result
// is capped (set_localized_text_limit); a text whose substitution would
// grow past the cap is logged and handed back unchanged.
#include <cstddef>
#include <memory>

class InPlaceMemLoadCB;
class MemGeneralLoadCB;

// The stream's whole data, whatever its position. The new stream reads the
// shared buffer.
std::unique_ptr<InPlaceMemLoadCB> localize_loaded_text(const MemGeneralLoadCB &stream, bool quote_safe);
// `length` counts the terminating NUL. With `quote_safe` a text holding '
// or " is not used: the key takes its place.
void localize_text_buffer(const char *text, size_t length, bool quote_safe);

// The last result (no terminating NUL counted).
const char *localized_text_data();
size_t localized_text_size();

// Bytes; 10 MiB unless set.
size_t get_localized_text_limit();
void set_localized_text_limit(size_t bytes);
