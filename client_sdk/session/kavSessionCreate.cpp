// The free functions that make sessions: the product identity in, a new
// session out, owned by the caller until its stopAll().
#include "kavSession.h"

#include <kav/kavSession.h>

KavSession *kav_create_session(const char *product) { return new KavSession(product, nullptr, 0, nullptr); }

KavSession *kav_create_session_with_app(const char *product, uint32_t gappId)
{
  return new KavSession(product, nullptr, gappId, nullptr);
}

KavSession *kav_create_session_with_dist(const char *product, const char *distr)
{
  return new KavSession(product, nullptr, 0, distr);
}

KavSession *kav_create_session_with_app_dist(const char *product, uint32_t gappId, const char *distr)
{
  return new KavSession(product, nullptr, gappId, distr);
}

KavSession *kav_create_session_full(const char *product, const char *game, uint32_t gappId, const char *distr)
{
  return new KavSession(product, game, gappId, distr);
}

KavSession *kav_clone_session(const KavSession *session)
{
  return kav_clone_session_with_app(session, session ? session->gappId : 0);
}

KavSession *kav_clone_session_with_app(const KavSession *session, uint32_t gappId)
{
  if (!session)
    return new KavSession(nullptr, nullptr, gappId, nullptr);
  return new KavSession(session->product.c_str(), session->game.c_str(), gappId, session->distr.c_str());
}

IKavrel2Session *kav_session_interface(KavSession *session) { return session; }

bool kav_session_stop_action(IKavrel2Session *session, void *handle_action)
{
  // Every IKavrel2Session is a KavSession (final, the interface its first base).
  return session && handle_action && static_cast<KavSession *>(session)->stopAction(handle_action);
}
