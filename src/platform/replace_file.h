#pragma once

// A file written as a temporary file in its target's folder and put in the
// target's place only when it is complete: the data is flushed to the disk,
// the temporary file renamed over the target and the folder flushed, so
// that after a crash, a full disk or a failed writer the target holds the
// old bytes or the new ones, never a part. The temporary file has no name
// until Commit where the file system allows (a killed save leaves nothing);
// elsewhere it is named ".<name>.<slot>.tmp" (slots 0 to 7, the first one
// no running save holds), and one a killed save left is removed by the next
// save of the same target that reaches its slot, looked up by its name: a
// save never reads its folder. Writes go through a buffer; reads, seeks and
// sizes see the buffered bytes.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "platform/stream.h"

// How a save to a name is best put in place.
enum class TKQSaveWay {
  Replace,    // a new file renamed over the old one (TKQReplaceFileStream)
  Overwrite,  // the old file written over (KQOverwriteFile): its folder
              // takes no new file, it has further hard links, or a new file
              // could not keep its owner and group
  Direct      // a device, or a descriptor the process holds open (/dev/stdout),
              // which gets the bytes as they are (KQWriteDirect)
};

class TKQReplaceFileStream : public TStream {
 public:
  // A link as Target stands for the file it points to (the link is kept;
  // a dangling link gets its file made). The new file gets the permission
  // bits, owner and group of the file it replaces where the process may set
  // them, or what a new file gets under the process's umask. EFCreateError
  // "Cannot create file \"Target\". <reason>" when Target is there but may
  // not be written, or no file can be made in its folder: nothing is
  // touched then.
  explicit TKQReplaceFileStream(const std::string& Target);

  // The stream for a Replace, or nullptr with Way set to one of the others.
  // EFCreateError as the constructor when no save is possible at all, and
  // "Cannot create file \"FileName\". cannot replace a pipe" for a named
  // pipe (nothing is opened then).
  static std::unique_ptr<TKQReplaceFileStream> ForSave(const std::string& FileName, TKQSaveWay& Way);
  // The stream for a save of Target onto a device's storage, whose folder
  // the caller resolved and checked to lie inside it: the name is taken as
  // it is, so that a link there is replaced by the new file, never
  // followed, and a file there with further names is replaced too, never
  // written over (another name may lie outside the storage). EFCreateError
  // as ForSave for a named pipe ("... cannot replace a pipe"), a folder or a
  // device at the name, or a folder that takes no new file.
  static std::unique_ptr<TKQReplaceFileStream> ForStorage(const std::string& Target);
  // The same for the entry Name of the open folder Folder (a copy of the
  // descriptor is kept): the temporary file, the rename and the clean-up all
  // go through it, so that the folder cannot be swapped for a link to
  // somewhere else between a check and the write. Shown is the name errors
  // give and Target() answers.
  static std::unique_ptr<TKQReplaceFileStream> ForStorageAt(int Folder, const std::string& Name,
                                                            const std::string& Shown);
  // Without a Commit, removes the temporary file.
  ~TKQReplaceFileStream() override;

  int64_t Read(void* Buffer, int64_t Count) override;
  // Returns Count, or 0 when the file system refuses the bytes (a full disk).
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override;
  void SetSize(int64_t NewSize) override;

  // Puts the file in the target's place. EFCreateError as above, with the
  // reason, when the data or the rename cannot be completed; the temporary
  // file is removed then and the target is as it was.
  void Commit();

  // EFCreateError with the reason when the file system refused bytes (a
  // full disk), else nullptr.
  std::exception_ptr Failure() const;

  // The file that becomes the target (the link's file for a link).
  const std::string& Target() const { return fTarget; }

  // Whether a save to FileName can go through this stream: it names no
  // existing file, or a regular file (devices, pipes, folders and names of
  // the process's open descriptors such as /dev/stdout cannot be replaced).
  static bool Replaceable(const std::string& FileName);

 private:
  // What lstat told of a target that is no link (Stat only when Exists).
  struct TKnownTarget {
    bool Exists = false;
    struct stat Stat;
  };
  // With InPlace, a file better written over sets it instead of failing.
  // With Known, Target is taken as the file itself, as Known describes it.
  // With At (a folder descriptor the stream then owns), every name is Entry and the
  // temporary names are taken relative to it; Target is only shown.
  TKQReplaceFileStream(const std::string& Target, bool* InPlace, const TKnownTarget* Known,
                       int At = AT_FDCWD, const std::string& Entry = {});
  bool Flush();
  void Discard();

  std::string fTarget, fTemp;
  int fAt = AT_FDCWD;          // what fEntry, fFolder and fTemp are relative to
  std::string fEntry;          // the name the file takes (fTarget unless fAt is a folder's)
  std::string fFolder, fStem;  // the target's folder; "." + its name + "."
  bool fUnnamed = false;       // an O_TMPFILE file, named only at Commit
  int fHandle = -1;
  mode_t fMode = 0;
  std::unique_ptr<uint8_t[]> fBuffer;
  int64_t fBufferCapacity = 0;  // bytes fBuffer holds room for
  int64_t fBufferStart = 0;  // file offset of fBuffer[0]
  int64_t fBufferUsed = 0;   // bytes of fBuffer that wait to be written
  int64_t fPosition = 0;
  int64_t fFileSize = 0;     // what the file itself holds
  int fError = 0;            // why a write was refused: Commit must fail
};

// Writes Size bytes of Data over the regular file Target (a link stands for
// its file) and cuts it to that size, keeping its inode, owner, links and
// permissions. The space is reserved before the first old byte is touched,
// so a full disk leaves the old file whole where the file system can
// reserve. EFCreateError "Cannot create file \"Target\". <reason>".
void KQOverwriteFile(const std::string& Target, const void* Data, int64_t Size);

// The descriptor a stream that creates FileName in place writes through
// (TKQWideFileStream's create mode): a name of one of the process's own
// descriptors gets that descriptor duplicated, written in its mode with
// nothing cut, after the C library's streams are flushed; a named pipe is
// refused as by KQWriteDirect; anything else is created, or cut to nothing
// when it exists, opened for reading and writing without waiting. -1 with
// errno set when the system refuses.
int KQOpenCreated(const std::string& FileName);

// Writes Size bytes of Data to a target that is not replaced: a name of one
// of the process's open descriptors (/dev/stdout, /dev/fd/N, /proc/self/fd/N,
// /proc/thread-self/fd/N) is written through that descriptor, from its
// offset or at the end when it appends, so that a log standard output
// appends to keeps what it held, after the C library's streams are flushed
// (what the program printed comes before the file); a device is
// opened and written as it is. A named pipe is refused without waiting for a
// reader: EFCreateError "Cannot create file \"Target\". cannot replace a
// pipe"; other failures EFCreateError "Cannot create file \"Target\". <reason>",
// among them a descriptor's pipe whose reader left ("Broken pipe": SIGPIPE is
// held while the process writes through a descriptor, here and in every
// writer below, so the process lives on).
void KQWriteDirect(const std::string& Target, const void* Data, int64_t Size);

// Appends Size bytes of Data to the log Target, never replacing it: a name of
// one of the process's open descriptors is written through it as by
// KQWriteDirect (a log standard output goes to keeps its offset, and what
// the program printed comes first); a named pipe only while someone reads
// it, without waiting for a reader and without the signal of one that left;
// anything else is opened for appending (made when missing). False when the
// bytes could not be written whole.
bool KQAppendToFile(const std::string& Target, const void* Data, int64_t Size);

// Puts Size bytes of Data at a target that ForSave answered with no stream:
// written over (Overwrite) or through (Direct), with their errors.
void KQPutInPlace(TKQSaveWay Way, const std::string& Target, const void* Data, int64_t Size);

// Saves the whole of Data as FileName the way every save of the library puts
// a file in place (a new file renamed over a regular one, written over or
// through as ForSave decides); a named pipe is refused. For writers below
// the library's streams; their errors as ForSave's and Commit's.
void KQSaveFileBytes(const std::string& FileName, const void* Data, int64_t Size);
