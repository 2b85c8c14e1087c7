/*
 * Feeds written bytes to a digest in one of two modes fixed in the constructor, where the presence
 * of fMemStream is the mode flag the methods test. Unbuffered, Write passes each block straight to
 * fDigest and nothing can be read back; buffered, reads, writes, seeks and the save and load
 * methods work on the memory stream. GetHash closes both paths, so it belongs after the last
 * write.
 */
#include "core/hash_stream.h"

#include <vector>

#include "core/defs.h"
#include "core/save_file.h"
#include "core/streams.h"
#include "platform/hash.h"

namespace {

[[noreturn]] void NotBuffered(const char* op) {
  throw EKQException(std::string(op) +
                     " error. Hash stream not Buffered, please create Buffered stream.");
}

}  // namespace

TKQHashStream::TKQHashStream(uint32_t AlgId, bool Buffered) {
  fDigest = TKQDigest::Create(AlgId);
  if (!fDigest) throw EKQException("Unable to create Crypto Hash");
  if (Buffered) fMemStream = std::make_unique<TMemoryStream>();
}

TKQHashStream::~TKQHashStream() = default;

int64_t TKQHashStream::Read(void* Buffer, int64_t Count) {
  if (!fMemStream) NotBuffered("Read");
  return fMemStream->Read(Buffer, Count);
}

int64_t TKQHashStream::Write(const void* Buffer, int64_t Count) {
  // Buffered bytes do not reach the digest here, so they can still be overwritten or reloaded
  // until GetHash runs.
  if (fMemStream) return fMemStream->Write(Buffer, Count);
  // Returns before the cast to size_t, which would turn a negative count into a huge length.
  if (Count <= 0) return 0;
  if (!fDigest->Update(Buffer, static_cast<size_t>(Count)))
    throw EKQException("Unable to add hash data");
  return Count;
}

int64_t TKQHashStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  if (!fMemStream) NotBuffered("Seek");
  return fMemStream->Seek(Offset, Origin);
}

void TKQHashStream::SetSize(int64_t NewSize) {
  if (!fMemStream) NotBuffered("Seek");
  fMemStream->SetSize(NewSize);
}

std::string TKQHashStream::GetHash() {
  if (fMemStream) {
    const int64_t size = fMemStream->Size();
    // Hashes the whole memory block from its start, wherever the stream position stands.
    if (!fDigest->Update(fMemStream->Memory(), static_cast<size_t>(size)))
      throw EKQException("Unable to add hash data");
  }
  if (fDigest->Size() == 0) throw EKQException("Unable to create hash");
  std::vector<uint8_t> value;
  std::string text;
  if (fDigest->Final(value)) {
    static const char kHex[] = "0123456789abcdef";
    for (uint8_t b : value) {
      // High half first: the byte 0xA5 becomes "a5".
      text.push_back(kHex[b >> 4]);
      text.push_back(kHex[b & 15]);
    }
  }
  return text;
}

void TKQHashStream::SaveToStream(TStream& Stream) {
  if (!fMemStream) NotBuffered("SaveToStream");
  fMemStream->SaveToStream(Stream);
}

void TKQHashStream::SaveToFile(const std::string& FileName) {
  if (!fMemStream) NotBuffered("SaveToStream");
  TKQSaveFileStream file(FileName);
  SaveToStream(file);
  // Comes last, so an exception while writing leaves the file uncommitted.
  file.Commit();
}

void TKQHashStream::LoadFromStream(TStream& Stream) {
  if (!fMemStream) NotBuffered("LoadFromStream");
  fMemStream->LoadFromStream(Stream);
}

void TKQHashStream::LoadFromFile(const std::string& FileName) {
  if (!fMemStream) NotBuffered("LoadFromStream");
  TKQWideFileStream file(FileName, fmShareDenyWrite);
  LoadFromStream(file);
}
