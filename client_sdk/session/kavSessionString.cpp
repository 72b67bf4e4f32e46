// KavSessionString and KavBinary: values the session hands to the application, freed through release().
// The application frees them through the interface, so they are deleted here, in the SDK.
#include <kav/kavSessionString.h>

void KavSessionString::release() { delete this; }

void KavSessionString::release(IKavrel2String *value)
{
  if (value)
    value->release();
}

void KavBinary::release() { delete this; }

void KavBinary::release(IKavrel2Binary *value)
{
  if (value)
    value->release();
}
