#pragma once
// Helpers of the shared login answer (kavSessionLoginAnswer.cpp).
#include "kavApiAnswer.h"
#include "kavSession.h"

#include <string_view>

// Whether `tag` is one of the comma-separated tags, whole (a tag that only
// contains it does not count).
bool kav_tags_contain(std::string_view tags, std::string_view tag);
// The account record of an "OK" login answer; "meta" is read only when
// `withMeta`.
KavSession::LoginState kav_login_state_from_answer(const KavApiAnswer &answer, bool withMeta);
