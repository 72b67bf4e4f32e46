// KavStringVector: the string list the SDK interface hands out (IKavrel2Strings).
// An index out of range answers null.
#include <kav/kavStringList.h>

uint32_t KavStringVector::getCount()
{
  return strings.size() > UINT32_MAX ? UINT32_MAX : uint32_t(strings.size());
}

const char *KavStringVector::getString(uint32_t index)
{
  return index < strings.size() ? strings[index].c_str() : nullptr;
}
