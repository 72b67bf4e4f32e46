// The module "base64": texts, JSON renderings, blocks and blobs to base64
// text, and base64 text back to texts and blobs.
#include <base64/base64.h>

#include <bindNuvelEx/sqglueClass.h>
#include <bindNuvelEx/sqglueModule.h>
#include <bindNuvelEx/sqglueTable.h>
#include <ioSys/tarsDataBlock.h>
#include <ioSys/tarsMemStreams.h>
#include <json/nuvelJson.h>
#include <memory/tarsFrameAlloc.h>
#include <nuvel/sqModules.h>
#include <nuvel/sqstdBlob.h>
#include <nuvelDataBlock/nuvelDataBlock.h>

#include <cstring>

namespace
{
// Returns a copy, because the text belongs to the local buffer and goes with it.
std::string encoded(const void *bytes, size_t n, bool url)
{
  Base64Buffer b;
  if (url)
    b.encodeUrl(bytes, n);
  else
    b.encode(bytes, n);
  return std::string(b.text(), size_t(b.textLength()));
}

// strlen ends the input at the first zero byte; encode_blob takes the length from the blob and so
// covers binary data.
std::string encode_string(const char *text) { return encoded(text, strlen(text), false); }
std::string encode_url_string(const char *text) { return encoded(text, strlen(text), true); }

// Both branches end in decodeToString, so the result also stops at the first decoded zero byte.
std::string decoded(const char *text, bool url)
{
  Base64Buffer b;
  b.setText(text);
  std::string out;
  url ? b.decodeUrlToString(out) : b.decodeToString(out);
  return out;
}

std::string decode_string(const char *text) { return decoded(text, false); }
std::string decode_url_string(const char *text) { return decoded(text, true); }

std::string encode_json(Sqglue::Object value)
{
  std::string json = nuvel_to_json_string(value, false);
  return encoded(json.data(), json.size(), false);
}

// Through the class's own check, so a borrowed block no longer in its tree
// is refused rather than read.
SQInteger encode_blk(SQVM *v)
{
  // Stack index 1 holds the call's `this`, so the script's argument is at 2.
  const DataBlock *blk = bindnuvel::get_script_datablock(v, 2);
  if (!blk)
    return -1;
  // The encoder needs its whole input in one contiguous run, so the block is first saved to
  // memory.
  DynamicMemGeneralSaveCB out(*thread_scratch_allocator(), 0, 65536);
  blk->saveBinary(out);
  std::string text = encoded(out.data(), size_t(out.size()), false);
  sq_pushstring(v, text.data(), SQInteger(text.size()));
  return 1;
}

SQInteger encode_blob(SQVM *v)
{
  SQUserPointer bytes = nullptr;
  if (SQ_FAILED(sqstd_getblob(v, 2, &bytes)))
    return sq_throwerror(v, "Invalid blob");
  SQInteger n = sqstd_getblobsize(v, 2);
  // Checked before the cast to size_t, which would turn a negative size into a huge one.
  if (n < 0)
    return sq_throwerror(v, "Invalid blob");
  std::string text = encoded(bytes, size_t(n), false);
  sq_pushstring(v, text.data(), SQInteger(text.size()));
  return 1;
}

// The blob is made with decodedSize() bytes, which is never less than decodeTo writes, so the
// decoder can fill it directly with no copy between.
SQInteger decode_blob(SQVM *v)
{
  const SQChar *text = nullptr;
  if (SQ_FAILED(sq_getstring(v, 2, &text)))
    return sq_throwerror(v, "Invalid base64 string");
  Base64Buffer b;
  b.setText(text);
  // An empty blob may have no buffer: the pushed blob tells success.
  SQInteger top = sq_gettop(v);
  void *dest = sqstd_createblob(v, b.decodedSize());
  if (sq_gettop(v) != top + 1)
    return sq_throwerror(v, "Failed to create blob");
  if (dest)
    b.decodeTo(static_cast<uint8_t *>(dest));
  return 1;
}

// The type "instance" admits an object of any class, so encode_blob must itself check that it got
// a blob.
const SQDeclaredFunction kBlobFunctions[] = {
  {encode_blob, "encodeBlob(b: instance): string", nullptr},
  {decode_blob, "decodeBlob(s: string): instance", nullptr},
};
} // namespace

namespace bindnuvel
{
// Builds the export table in three steps: typed C++ functions, the hand-made encodeBlk closure,
// then the declared blob functions. The table is registered once it is full.
void bind_base64(SqModules *modules)
{
  SQVM *v = modules->getVM();
  Sqglue::Table exports(v);
  exports.BindFunc("encodeString", &encode_string)
      .BindFunc("encodeUrlString", &encode_url_string)
      .BindFunc("decodeString", &decode_string)
      .BindFunc("decodeUrlString", &decode_url_string)
      .BindFunc("encodeJson", &encode_json);
  // The bound function form: exactly one argument, no declaration.
  sq_pushobject(v, exports.GetObject());
  sq_pushstring(v, "encodeBlk", -1);
  sq_newclosure(v, &encode_blk, 0);
  // The count of 2 includes `this`. With no type mask given, encode_blk does the type check
  // itself.
  sq_setparamscheck(v, 2, nullptr);
  sq_setnativeclosurename(v, -1, "encodeBlk");
  // Table, key and closure are on the stack, so the table is at -3. The call pops the key and
  // closure, and sq_poptop then removes the table.
  sq_newslot(v, -3, SQBool(0));
  sq_poptop(v);
  add_declared_functions(exports, "base64", kBlobFunctions);
  modules->addNativeModule("base64", exports);
}
} // namespace bindnuvel
