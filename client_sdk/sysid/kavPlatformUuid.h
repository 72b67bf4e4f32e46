#pragma once
// Internal to the system ID: the platform UUID and the identifier forms.
#include <cstdint>
#include <string>
#include <vector>

// 16 bytes as 32 upper-case hex digits in groups 8-4-4-4-12.
std::string kav_format_uuid(const uint8_t bytes[16]);

// Hash of the first of `id_files` that holds a non-empty machine ID
// (blanks around it ignored), else of the host name, in the UUID form.
std::string kav_platform_uuid_from(const std::vector<std::string> &id_files);

// 1 to 511 bytes, each from '!' to '~'.
bool kav_system_id_usable(const std::vector<uint8_t> &bytes);
