// KavSession::AsyncAction: the base of every web-API action (id, kind, callback, done event).
// An action starts done; it is set running only when the session starts it.
#include "kavSessionAction.h"

KavSession::AsyncAction::AsyncAction(const ActionInit &init)
    : AsyncAction(init.session, init.kind, init.actionId, init.callback)
{
}

KavSession::AsyncAction::AsyncAction(KavSession *owner, int32_t kindIndex, int32_t id, IKavrel2Cb *cb)
    : session(owner), kind(kindIndex), actionId(id), callback(cb)
{
  done.set();
}

KavSession::AsyncAction::~AsyncAction()
{
  if (releaseUncollected && result)
    releaseUncollected(result);
}

void KavSession::AsyncAction::begin()
{
  done.reset();
  active = 1;
}

void KavSession::AsyncAction::finish(uint32_t code, void *outcome)
{
  status = code;
  result = outcome;
  if (!callback)
    return;
  answeringThread = std::this_thread::get_id();
  answered = true;
  callback->onResult(actionId, this, int32_t(code), outcome);
}
