#pragma once

// The raw decoding library's input over a TStream: the file starts at the
// stream's position when the adapter is made, and the library's positions
// count from there.

#include <libraw.h>

#include "platform/stream.h"

class TKQLibRawStream : public LibRaw_abstract_datastream {
 public:
  explicit TKQLibRawStream(TStream& Stream);

  int valid() override { return 1; }
  int read(void* Buffer, size_t Size, size_t Count) override;
  int seek(INT64 Offset, int Whence) override;
  INT64 tell() override;
  INT64 size() override { return fSize; }
  int get_char() override;
  char* gets(char* Buffer, int Size) override;
  int scanf_one(const char* Format, void* Value) override;
  int eof() override { return tell() >= fSize; }
  void* make_jas_stream() override { return nullptr; }

 private:
  TStream& fStream;
  int64_t fStart;
  int64_t fSize;
};
