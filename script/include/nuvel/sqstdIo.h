#pragma once
// C-library files as streams: SQFile, the script class "file" (library
// "io") with the standard streams, and thin C-file wrappers for native code.
// Files are opened through the engine's file layer (disk only); a path given
// by a script is confined under the base paths.
#include <nuvel/sqstdStream.h>

#include <stdio.h>

struct SQAllocContext;

class SQFile final : public SQStream
{
public:
  SQFile(SQAllocContext *ctx, FILE *file, bool owns) : allocCtx(ctx), handle(file), owned(owns) {}
  ~SQFile() override { Close(); }
  SQFile(const SQFile &) = delete;
  SQFile &operator=(const SQFile &) = delete;

  SQInteger Read(void *buffer, SQInteger size) override;
  SQInteger Write(const void *buffer, SQInteger size) override;
  SQInteger Flush() override;
  SQInteger Tell() override;
  // Leaves the position where it was, also beyond 2^31.
  SQInteger Len() override;
  // -1 for an offset outside the signed 32-bit range or an unknown origin.
  SQInteger Seek(SQInteger offset, SQInteger origin) override;
  bool IsValid() override { return handle != nullptr; }
  bool EOS() override { return Tell() == Len(); }

  // Closes an owned handle; a handle not owned stays open and usable.
  void Close();
  FILE *Handle() const { return handle; }
  bool Owns() const { return owned; }
  SQAllocContext *AllocContext() const { return allocCtx; }

private:
  SQAllocContext *allocCtx;
  FILE *handle;
  bool owned;
};

// Engine file-layer flags (DF_*) of a script file mode: "r", "w" or "a",
// alone or followed by exactly one of "+", "b", "t", "+b", "b+", "+t", "t+";
// -1 for anything else.
int sqstd_file_mode_flags(const SQChar *mode);

// "file" (and "stream" when it is new) into the table at the top, then
// "stdout", "stdin" and "stderr" around the process's streams, not owned.
SQRESULT sqstd_register_iolib(SQVM *v);
// Pushes a "file" instance around the handle (closed with it when `own`);
// 0, or -1 with the stack as it was.
SQRESULT sqstd_createfile(SQVM *v, FILE *file, SQBool own);
// 0 and the handle of the file instance at idx; "not a file" otherwise.
SQRESULT sqstd_getfile(SQVM *v, SQInteger idx, FILE **file);

// C-file wrappers. sqstd_fopen takes a native path (not confined) and a
// script file mode; null for an invalid mode or a failed open.
FILE *sqstd_fopen(const SQChar *path, const SQChar *mode);
SQInteger sqstd_fread(void *buffer, SQInteger size, SQInteger count, FILE *file);
SQInteger sqstd_fwrite(const void *buffer, SQInteger size, SQInteger count, FILE *file);
// -1 for an offset outside the signed 32-bit range or an unknown origin.
SQInteger sqstd_fseek(FILE *file, SQInteger offset, SQInteger origin);
SQInteger sqstd_ftell(FILE *file);
SQInteger sqstd_fflush(FILE *file);
SQInteger sqstd_fclose(FILE *file);
SQInteger sqstd_feof(FILE *file);
