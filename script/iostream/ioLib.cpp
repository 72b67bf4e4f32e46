// The script class "file" over SQFile, the standard streams and the file
// API of native code. A path a script gives is outside input: it is joined
// under the base paths (no absolute names, no "..", no mounts, no NUL) before
// the file layer opens it, and a write walks below the base path without
// following a link. With script_real_files_allowed off, scripts reach only
// the mounted packs, which are read-only.
#include "streamInternal.h"

#include <nuvel/sqstdIo.h>

#include <nuvel/sqModulesFileAccess.h>
#include <osApiWrappers/tarsFileIo.h>
#include <osApiWrappers/tarsFilePath.h>

using namespace sqstd_streams;

namespace
{
void release_file(SQVM *, SQUserPointer p, SQInteger)
{
  if (auto *f = static_cast<SQFile *>(static_cast<SQStream *>(p)))
  {
    // The block's context is the one the file was made in: the shared
    // state's, reachable without a thread at teardown.
    SQAllocContext *ctx = f->AllocContext();
    sq_delete_object(ctx, f);
  }
}

// The script's path opened with its mode, or null with the error raised.
FILE *open_script_path(SQVM *v)
{
  const SQChar *mode = nullptr;
  sq_getstring(v, 3, &mode);
  int flags = sqstd_file_mode_flags(mode);
  if (flags < 0)
  {
    sq_throwerror(v, "invalid file mode");
    return nullptr;
  }
  const SQChar *path = nullptr;
  SQInteger len = 0;
  sq_getstringandsize(v, 2, &path, &len);
  char joined[TARS_MAX_PATH];
  FILE *fp = nullptr;
  if (!join_confined_path(joined, sizeof(joined), "", path, size_t(len)) || !joined[0])
    fp = nullptr;
  else if (!script_real_files_allowed)
    fp = flags == DF_READ ? open_pack_file(joined) : nullptr;
  else
    fp = open_disk_file(joined, flags | DF_ROOTED_WRITE);
  if (!fp)
    sq_throwerror(v, "cannot open file");
  return fp;
}

SQInteger file_constructor(SQVM *v)
{
  // Only an instance carrying the file tag takes a file (see blob).
  if (!is_tagged_instance(v, 1, SQSTD_FILE_TYPE_TAG()))
    return sq_throwerror(v, "cannot create file");
  FILE *fp = nullptr;
  bool owns = true;
  if (sq_gettype(v, 2) == OT_STRING && sq_gettype(v, 3) == OT_STRING)
  {
    fp = open_script_path(v);
    if (!fp)
      return SQ_ERROR;
  }
  else
  {
    SQUserPointer p = nullptr;
    if (sq_getuserpointer(v, 2, &p) < 0)
      return sq_throwerror(v, "wrong parameter");
    fp = static_cast<FILE *>(p);
    owns = sq_gettype(v, 3) != OT_NULL;
  }
  SQAllocContext *ctx = sq_getallocctx(v);
  SQFile *f = sq_new_object<SQFile>(ctx, ctx, fp, owns);
  if (!attach_stream(v, 1, f, release_file))
  {
    sq_delete_object(ctx, f);
    return sq_throwerror(v, "cannot create file");
  }
  return 0;
}

SQInteger file_typeof(SQVM *v)
{
  sq_pushstring(v, "file", -1);
  return 1;
}

SQInteger file_close_method(SQVM *v)
{
  SQUserPointer p = nullptr;
  if (is_tagged_instance(v, 1, SQSTD_FILE_TYPE_TAG()) && sq_getinstanceup(v, 1, &p, SQSTD_FILE_TYPE_TAG()) == SQ_OK &&
      p)
    static_cast<SQFile *>(static_cast<SQStream *>(p))->Close();
  return 0;
}

const SQDeclaredFunction g_file_methods[] = {
  {file_constructor, "constructor(path: string|userpointer, mode: string|int|null): instance",
    "Two forms: (path: string, mode: string) opens the file via fopen with the given mode; (handle: userpointer, "
    "own) wraps an existing FILE* and takes ownership (closes on destruction) when `own` is non-null, or shares it "
    "without closing when `own` is null"},
  {file_typeof, "instance._typeof(): string", "Returns 'file'"},
  {file_close_method, "instance.close()", "Closes the file if it is still open"},
  {nullptr, nullptr, nullptr},
};

const SQDeclaredFunction g_no_globals[] = {{nullptr, nullptr, nullptr}};
} // namespace

SQRESULT sqstd_createfile(SQVM *v, FILE *file, SQBool own)
{
  SQInteger top = sq_gettop(v);
  if (!push_registered_class(v, SQSTD_FILE_REG_KEY))
    return SQ_ERROR;
  sq_pushroottable(v);
  sq_pushuserpointer(v, file);
  if (own)
    sq_pushinteger(v, 1);
  else
    sq_pushnull(v);
  if (sq_call(v, 3, true, false) < 0)
  {
    sq_settop(v, top);
    return SQ_ERROR;
  }
  sq_remove(v, -2);
  return SQ_OK;
}

SQRESULT sqstd_getfile(SQVM *v, SQInteger idx, FILE **file)
{
  SQUserPointer p = nullptr;
  if (!is_tagged_instance(v, idx, SQSTD_FILE_TYPE_TAG()) || sq_getinstanceup(v, idx, &p, SQSTD_FILE_TYPE_TAG()) < 0 ||
      !p)
    return sq_throwerror(v, "not a file");
  *file = static_cast<SQFile *>(static_cast<SQStream *>(p))->Handle();
  return SQ_OK;
}

SQRESULT sqstd_register_iolib(SQVM *v)
{
  SQInteger top = sq_gettop(v);
  if (sqstd_declare_stream(v, "file", SQSTD_FILE_TYPE_TAG(), SQSTD_FILE_REG_KEY, g_file_methods, g_no_globals) < 0)
    return SQ_ERROR;
  const struct
  {
    const SQChar *name;
    FILE *stream;
  } standard[] = {{"stdout", stdout}, {"stdin", stdin}, {"stderr", stderr}};
  for (const auto &s : standard)
  {
    sq_pushstring(v, s.name, -1);
    if (sqstd_createfile(v, s.stream, false) < 0 || sq_newslot(v, top, false) < 0)
    {
      sq_settop(v, top);
      return SQ_ERROR;
    }
  }
  sq_settop(v, top);
  return SQ_OK;
}
