#pragma once
// Creation of the web-API session. The caller owns the session and ends
// it with its stopAll(), which stops and collects every action and then
// destroys it. Text arguments may be null (not set).
#include <cstdint>

class KavSession;

// (product, no game, application id 0, no distribution). A non-empty
// product becomes the user-agent suffix of every SDK request.
KavSession *kav_create_session(const char *product);
KavSession *kav_create_session_with_app(const char *product, uint32_t gappId);
KavSession *kav_create_session_with_dist(const char *product, const char *distr);
KavSession *kav_create_session_with_app_dist(const char *product, uint32_t gappId, const char *distr);
KavSession *kav_create_session_full(const char *product, const char *game, uint32_t gappId, const char *distr);
// A new session with the identity (product, game, application id,
// distribution) of the given one, nothing else; null gives one with every
// value empty.
KavSession *kav_clone_session(const KavSession *session);
// The same with another application id.
KavSession *kav_clone_session_with_app(const KavSession *session, uint32_t gappId);
