#pragma once
// The text writer's pieces: a small buffer in front of a save stream, the
// token writers and the tree walk shared by the full and the limited printer.
#include <ioSys/tarsDataBlock.h>

#include <cstdint>

class IGenSave;

// Holds bytes until `capacity` is reached, then hands them to the stream.
// A failing stream throws IGenSave::SaveException through every writer.
class TextWriteBuffer
{
public:
  TextWriteBuffer(IGenSave &dest, uint32_t capacity);
  ~TextWriteBuffer();
  TextWriteBuffer(const TextWriteBuffer &) = delete;
  TextWriteBuffer &operator=(const TextWriteBuffer &) = delete;

  void write(const void *p, int len);
  void write(const char *s);
  // Hands the held bytes over.
  void flush();

private:
  char *bytes;
  uint32_t capacity;
  uint32_t allocated;
  uint64_t pending = 0;
  IGenSave &destination;
};

void write_indent(TextWriteBuffer &w, int n);
void write_raw_string(TextWriteBuffer &w, const char *s);
void write_quoted_string(TextWriteBuffer &w, const char *s);
void write_int(TextWriteBuffer &w, int v);
void write_int64(TextWriteBuffer &w, int64_t v);
void write_int2(TextWriteBuffer &w, const int *v);
void write_int3(TextWriteBuffer &w, const int *v);
void write_int4(TextWriteBuffer &w, const int *v);

// A negative level selects the compact layout.
bool write_blk_text(const DataBlock &blk, TextWriteBuffer &w, int level);
// Ends every line with LF, counts lines against `*lines_left` and shows
// blocks at `depth` 1 collapsed; false once the budget is used up.
bool write_blk_text_limited(const DataBlock &blk, TextWriteBuffer &w, int level, int *lines_left, int depth);
