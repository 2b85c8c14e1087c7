#pragma once

// The library's file, memory and null streams, temporary names, the file
// existence test and the length-prefixed string layout used by the
// parameter, layer, vector and thumbnail stream formats.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/text_encoding.h"  // the conversions of the string layout
#include "platform/stream.h"

// Open modes of TKQWideFileStream (the framework's 16-bit layout).
constexpr uint16_t fmCreate = 0xFF00;
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareCompat = 0x0000;
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;  // others may read
constexpr uint16_t fmShareDenyRead = 0x0030;   // others may write
constexpr uint16_t fmShareDenyNone = 0x0040;   // others may read and write

// A file opened by name (UTF-8). fmCreate makes a new empty file (replacing
// one that exists), written as it goes: the library's own writers use the
// save gate (core/save_file.h) instead. A name of one of the process's own
// descriptors (/dev/stdout) is written through that descriptor in its mode,
// nothing cut, and a named pipe is refused with the save's text. Any other
// mode opens an existing file with the access of bits 0-1. Access 3 or a
// sharing index above 4 fails without touching the file. Failures raise
// EFCreateError "Cannot create file \"%s\". %s" or EFOpenError "Cannot open
// file \"%s\". %s" with the full path and the system's message. Folders are
// refused. Sharing bits are only validated: POSIX files have no share modes.
// A regular file opened for reading alone (and not empty then) is read
// through a buffer at a position the stream keeps: format probes and codecs
// that read small pieces and seek back pay no system call for it, and the
// size is the one the file had when it was opened, grown by what reads find
// past it. The descriptor's own offset is not kept then.
class TKQWideFileStream : public THandleStream {
 public:
  TKQWideFileStream(const std::string& FileName, uint16_t Mode);
  const std::string& FileName() const { return fFileName; }

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override;

 private:
  // Reads at fPosition into the buffer; false at the end or on an error.
  bool Fill();

  std::string fFileName;
  bool fBuffered = false;
  std::unique_ptr<uint8_t[]> fBuffer;
  int64_t fCapacity = 0;
  int64_t fBufferStart = 0;  // file offset of fBuffer[0]
  int64_t fBufferLength = 0;
  int64_t fPosition = 0;
  int64_t fSize = 0;
};

// Scratch file that vanishes with the stream and with the process: created
// exclusively with mode 0600 and unlinked at once, so only the descriptor
// keeps it. A name reserved by KQUniqueTempFileName (an empty regular file
// of ours, not a link) is taken over. Failure raises EInOutError
// "Unable to create " + FileName.
class TKQTemporaryFileStream : public THandleStream {
 public:
  explicit TKQTemporaryFileStream(const std::string& FileName);

  // Draws a free name in Folder (as KQUniqueTempFileName) and opens it in one
  // step, leaving no file behind on any path. FileName receives the name.
  static std::unique_ptr<TKQTemporaryFileStream> CreateUnique(const std::string& Prefix,
                                                              const std::string& Folder,
                                                              std::string* FileName = nullptr);

 private:
  struct TAdopt {};
  TKQTemporaryFileStream(TAdopt, int Handle) { fHandle = Handle; }
};

// A read-only view of caller memory, which must stay alive and unchanged
// while the stream exists. Write stores nothing and returns 0; SetSize does
// nothing; a seek may pass the end (reads there give 0 bytes).
class TKQMemStream : public TStream {
 public:
  TKQMemStream(const void* Ptr, int64_t Size);

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return fSize; }
  void SetSize(int64_t NewSize) override {}

  const void* Memory() const { return fMemory; }

 private:
  const uint8_t* fMemory;
  int64_t fSize;
  int64_t fPosition = 0;
};

// A view of Base that ends at Limit: Size answers at most Limit and reads
// stop there. Positions are Base's own; the view writes nothing.
class TKQBoundedStream : public TStream {
 public:
  TKQBoundedStream(TStream& Base, int64_t Limit) : fBase(Base), fLimit(Limit) {}

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override { return 0; }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return std::min(fBase.Size(), fLimit); }

 private:
  TStream& fBase;
  int64_t fLimit;
};

// Stores nothing and counts: run a writer over it to learn how many bytes it
// would produce. Read and Write move the position by Count without touching
// memory; the size is the largest position reached.
class TNulStream : public TStream {
 public:
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return fsize; }

 private:
  int64_t fposition = 0;
  int64_t fsize = 0;
};

// The folder for temporary files, ending with "/": the settings' DefTempPath
// when not empty, else $TMPDIR, else the choice below among /tmp and
// /var/tmp.
std::string KQTempFolder();
// The first of Candidates that is a writable folder on a file system kept
// on disk; else the first writable one (a file system held in memory); else
// the first (or /tmp when there is none).
std::string KQChooseTempFolder(const std::vector<std::string>& Candidates);

// A fresh temporary name (and reserved file) in KQTempFolder() with the prefix "kqtemp".
std::string KQGetTempFileName();

// Folder + Prefix + "-" + eight upper-case hex digits + ".tmp". The name is
// drawn and created (empty, mode 0600, O_EXCL) in one step, so no other
// caller or process can get it; the file then belongs to the caller, who
// hands it to TKQTemporaryFileStream or deletes it. Folder is used as given
// (no separator is inserted). EInOutError "Unable to create " + name when
// the folder takes no new file.
std::string KQUniqueTempFileName(const std::string& Prefix, const std::string& Folder);

// True when the name exists and is not a folder. With the settings'
// UseDefaultFileExists links are followed; otherwise a link counts as the
// entry it is (a dangling link exists).
bool KQFileExists(const std::string& FileName);
bool KQFileExistsW(const std::string& FileName);

// Length-prefixed strings, little-endian, no terminator. Texts are UTF-8 in
// memory and on the stream (nothing is lost to an 8-bit code page); readers
// accept 8-bit Windows-1252 texts written elsewhere and convert them.
// Writers raise EWriteError when the stream takes fewer bytes. Readers
// return false (and an empty result) on a negative count or a count beyond
// the bytes the stream still holds; they never allocate more than it holds.
void KQWriteAnsiString(TStream& Stream, const std::string& S);
bool KQReadAnsiString(TStream& Stream, std::string& S);
// UTF-16 on the stream: count of code units, then 2 x count bytes.
void KQWriteWideString(TStream& Stream, const std::string& S);
bool KQReadWideString(TStream& Stream, std::string& S);
void KQWriteStringList(TStream& Stream, const std::vector<std::string>& List);
// Clears List, then adds the strings read; false when the stream ends early
// (the strings read so far are kept).
bool KQReadStringList(TStream& Stream, std::vector<std::string>& List);

// Reads up to Count bytes, asking again while the stream hands them out in
// pieces (a pipe); answers how many came, fewer only at the data's end or
// when the stream refuses.
int64_t KQStreamReadUpTo(TStream& Stream, void* Buffer, int64_t Count);

// Writes Count bytes and sets Aborting (never clears it) when the stream
// takes fewer or raises; answers whether every byte was written. Codecs
// write through it so that a full disk is a failed save, not an exception.
bool KQStreamWriteOrAbort(TStream& Stream, bool& Aborting, const void* Buffer, int64_t Count);
