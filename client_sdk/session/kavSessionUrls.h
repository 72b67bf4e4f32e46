#pragma once
// The session's default URL of each action kind: an HTTPS URL on the host
// of the kind's group and a fixed path. Kinds without an entry (and the
// three listed without a URL) have the empty URL and belong to no group.
#include "kavSession.h"

#include <optional>
#include <string>

// "https://" + the group's host + the path; empty without a default.
std::string kav_session_default_url(int32_t kind, const KavSessionSettings &settings);
// The group of the kind's default URL; none for kinds without one.
std::optional<KavSession::HostGroup> kav_session_default_group(int32_t kind);
// The group's host as the settings give it (it may carry ":port").
const std::string &kav_session_group_host(KavSession::HostGroup group, const KavSessionSettings &settings);
