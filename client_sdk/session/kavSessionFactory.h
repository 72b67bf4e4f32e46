#pragma once
// The factory table: one row per action kind (0 to 58; kinds 14, 34 and 40
// have none) with the class it makes, the actionId its callback reports,
// its base form, its host group, whether the fallback address is never
// used, and whether it needs a logged-in session. One template factory
// (KavSession::createAction) makes any row's action from it.
#include "kavSessionAction.h"
#include "kavSessionHttpAction.h"

#include <kav/kavLog.h>

#include <new>
#include <optional>
#include <type_traits>

enum class KavActionForm : uint8_t
{
  plain,           // AsyncAction only: answers without a request
  plainHttp,       // AsyncHttpAction without fallbacks
  master,          // KavpmasterAction: fetched through the manifest-master group
  fallbackHosts,   // FallbackAction with the group's host list (and address)
  fallbackAddress, // FallbackAction with the group's address only
};

struct KavActionRow
{
  int32_t kind;
  const char *className;
  int32_t actionId;
  KavActionForm form;
  std::optional<KavSession::HostGroup> group;
  bool addressNeverUsed;
  bool needsLogin;
};

// The row of a kind; null for kinds without an action and out of range.
const KavActionRow *kav_session_action_row(int32_t kind);

// Whether A is built on the row's base form.
template <class A> bool kav_action_fits_form(KavActionForm form)
{
  switch (form)
  {
  case KavActionForm::plain:
    return !std::is_base_of_v<KavSession::AsyncHttpAction, A>;
  case KavActionForm::plainHttp:
    return std::is_base_of_v<KavSession::AsyncHttpAction, A> && !std::is_base_of_v<KavSession::FallbackAction, A> &&
           !std::is_base_of_v<KavSession::KavpmasterAction, A>;
  case KavActionForm::master:
    return std::is_base_of_v<KavSession::KavpmasterAction, A>;
  case KavActionForm::fallbackHosts:
  case KavActionForm::fallbackAddress:
    return std::is_base_of_v<KavSession::FallbackAction, A>;
  }
  return false;
}

template <class A> uint32_t KavSession::createAction(int32_t kind, KavAsyncHandle *handle, A **out)
{
  static_assert(std::is_base_of_v<AsyncAction, A>);
  const KavActionRow *row = kav_session_action_row(kind);
  if (!row || !kav_action_fits_form<A>(row->form))
  {
    kav_log_printf("Action %d cannot be made here", kind);
    return statusError;
  }
  awaitAnsweredEnd(kind);
  reapFinishedActions();

  ActionInit init;
  init.session = this;
  init.kind = kind;
  init.actionId = row->actionId;
  init.callback = handle ? handle->callback : nullptr;
  AsyncAction *made = nullptr;
  const uint32_t code = registerAction(
      kind, row->needsLogin,
      [&]() -> AsyncAction * {
        // Under the session mutex: the switch is read once, here.
        if (row->form == KavActionForm::fallbackHosts)
          init.fallbackHosts = row->group;
        if ((row->form == KavActionForm::fallbackHosts || row->form == KavActionForm::fallbackAddress) &&
            row->group && !row->addressNeverUsed && getUseFallbackIp(*row->group))
          init.fallbackAddress = row->group;
        A *action = new (std::nothrow) A(init);
        if (action)
          action->callerHolds = true;
        return action;
      },
      &made);
  if (code == statusOk && out)
    *out = static_cast<A *>(made);
  return code;
}
