#include "codecs/raw/raw_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

TKQLibRawStream::TKQLibRawStream(TStream& Stream)
    : fStream(Stream),
      fStart(Stream.Position()),
      fSize(std::max<int64_t>(Stream.Size() - fStart, 0)) {}

int TKQLibRawStream::read(void* Buffer, size_t Size, size_t Count) {
  if (Size == 0 || Count == 0) return 0;
  // Never more than the file holds, so a huge request cannot overflow.
  const int64_t left = std::max<int64_t>(fSize - tell(), 0);
  const int64_t items =
      std::min<int64_t>(static_cast<int64_t>(std::min<size_t>(Count, INT64_MAX / Size)),
                        left / static_cast<int64_t>(Size));
  if (items <= 0) return 0;
  const int64_t got = fStream.Read(Buffer, items * static_cast<int64_t>(Size));
  return static_cast<int>(std::max<int64_t>(got, 0) / static_cast<int64_t>(Size));
}

int TKQLibRawStream::seek(INT64 Offset, int Whence) {
  int64_t target = Offset;
  if (Whence == SEEK_CUR)
    target += tell();
  else if (Whence == SEEK_END)
    target += fSize;
  else if (Whence != SEEK_SET)
    return -1;
  // Past the end is allowed (reads answer nothing there), before the start not.
  target = std::clamp<int64_t>(target, 0, fSize);
  fStream.Seek(fStart + target, soBeginning);
  return 0;
}

INT64 TKQLibRawStream::tell() {
  return fStream.Position() - fStart;
}

int TKQLibRawStream::get_char() {
  unsigned char c;
  return fStream.Read(&c, 1) == 1 ? c : -1;
}

char* TKQLibRawStream::gets(char* Buffer, int Size) {
  if (Size <= 0) return nullptr;
  int n = 0;
  while (n < Size - 1) {
    const int c = get_char();
    if (c < 0) break;
    Buffer[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  Buffer[n] = 0;
  return n > 0 ? Buffer : nullptr;
}

int TKQLibRawStream::scanf_one(const char* Format, void* Value) {
  // One number or word, as the library asks for ("%d", "%f"): the token up
  // to white space, at most 63 characters.
  int c;
  do c = get_char();
  while (c == ' ' || c == '\t' || c == '\n' || c == '\r');
  if (c < 0) return -1;
  char token[64];
  int n = 0;
  while (c >= 0 && c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != 0 && n < 63) {
    token[n++] = static_cast<char>(c);
    c = get_char();
  }
  token[n] = 0;
  return std::sscanf(token, Format, Value);
}
