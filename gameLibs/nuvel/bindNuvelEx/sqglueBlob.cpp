// Sqglue's view of a script blob: its bytes and size, read through the blob's type tag.
// A value that is not a blob instance gives no view, never a guess.
#include <bindNuvelEx/sqglueBlob.h>

#include <nuvel/sqstdBlob.h>

namespace Sqglue
{
bool GetBlobView(const HSQOBJECT &value, BlobView &out)
{
  SQUserPointer p = nullptr;
  if (value.tag != OT_INSTANCE || SQ_FAILED(sq_obj_getinstanceup(&value, &p, SQSTD_BLOB_TYPE_TAG())) || !p)
    return false;
  const SQBlob *blob = static_cast<const SQBlob *>(static_cast<SQStream *>(p));
  out.data = blob->Data();
  out.size = blob->Size();
  return true;
}
} // namespace Sqglue
