// OpenJPEG's stream callbacks over our TStream. The callbacks run inside
// the library's C frames: no exception may leave them, so every stream
// error becomes the library's own failure value.

#include <algorithm>
#include <exception>
#include <string_view>

#include "codecs/jpeg2000/jpeg2000_library.h"
#include "core/settings.h"
#include "core/thread_pool.h"
#include "platform/stream.h"

namespace {

// OpenJPEG's read and write callbacks signal the end of data or an error with all bits set, not
// with 0.
constexpr OPJ_SIZE_T kFailed = static_cast<OPJ_SIZE_T>(-1);
constexpr OPJ_SIZE_T kBufferSize = 65536;

// Fills Buffer from the stream's current position, stopping at End when one is set, then lays the
// patches over what was read. Any read shorter than Count marks ReadPastEnd, even when some bytes
// did arrive.
OPJ_SIZE_T ReadBytes(void* Buffer, OPJ_SIZE_T Count, void* User) {
  auto* st = static_cast<TKQJ2000StreamState*>(User);
  try {
    const int64_t at = st->Stream->Position();
    int64_t want = static_cast<int64_t>(Count);
    // End is an absolute stream offset, negative for no limit. With End 1000 at position 990, a
    // request for 64 becomes 10; at or past 1000 it becomes 0 and the stream is not touched.
    if (st->End >= 0) want = std::clamp<int64_t>(st->End - at, 0, want);
    const int64_t got = want > 0 ? st->Stream->Read(Buffer, want) : 0;
    if (got < static_cast<int64_t>(Count)) st->ReadPastEnd = true;
    // Patch offsets are absolute too, and a patch may straddle two reads, so each byte is tested
    // alone. With at 100, got 50 and a patch at 148, bytes 0 and 1 go to Buffer[48] and [49]; the
    // next read, from 150, places the other two.
    for (const auto& [offset, bytes] : st->Patches)
      for (int64_t i = 0; i < 4; ++i)
        if (offset + i >= at && offset + i < at + got)
          static_cast<uint8_t*>(Buffer)[offset + i - at] = bytes[static_cast<size_t>(i)];
    return got > 0 ? static_cast<OPJ_SIZE_T>(got) : kFailed;
  } catch (const std::exception&) {
    st->ReadPastEnd = true;
    return kFailed;
  }
}

OPJ_SIZE_T WriteBytes(void* Buffer, OPJ_SIZE_T Count, void* User) {
  auto* st = static_cast<TKQJ2000StreamState*>(User);
  try {
    if (st->Stream->Write(Buffer, static_cast<int64_t>(Count)) != static_cast<int64_t>(Count)) {
      st->WriteFailed = true;
      return kFailed;
    }
    return Count;
  } catch (const std::exception&) {
    st->WriteFailed = true;
    return kFailed;
  }
}

// The library counts positions from 0, which is State.Start here, so a picture may begin in the
// middle of a stream.
OPJ_BOOL SeekTo(OPJ_OFF_T Position, void* User) {
  auto* st = static_cast<TKQJ2000StreamState*>(User);
  try {
    if (Position < 0) return OPJ_FALSE;
    const int64_t target = st->Start + Position;
    return st->Stream->Seek(target, soBeginning) == target ? OPJ_TRUE : OPJ_FALSE;
  } catch (const std::exception&) {
    return OPJ_FALSE;
  }
}

// Returns Count on success and -1 on failure. A target before Start is refused, as those bytes do
// not belong to the picture.
OPJ_OFF_T SkipBytes(OPJ_OFF_T Count, void* User) {
  auto* st = static_cast<TKQJ2000StreamState*>(User);
  try {
    const int64_t from = st->Stream->Position();
    const int64_t target = from + Count;
    // Reading: never past the end (the library checks the result). Writing:
    // a skip forward lands beyond the end, which the next write fills.
    if (target < st->Start) return -1;
    const int64_t now = st->Stream->Seek(target, soBeginning);
    if (now != target) return -1;
    return Count;
  } catch (const std::exception&) {
    return -1;
  }
}

void NoteError(const char* Message, void* User) {
  auto* m = static_cast<TKQJ2000Messages*>(User);
  m->Error = true;
  // Keeps the first message; later ones are often mere consequences of it.
  if (m->First.empty() && Message) m->First = Message;
  // An error about data ending early is still a truncation for the reader.
  if (Message && (std::string_view(Message).find("too short") != std::string_view::npos ||
                  std::string_view(Message).find("runcated") != std::string_view::npos))
    m->Truncated = true;
}

// Warnings set Truncated but not Error, so decoding may go on. The signs leave out the first
// letter of "runcated" to match either case.
void NoteWarning(const char* Message, void* User) {
  auto* m = static_cast<TKQJ2000Messages*>(User);
  if (!Message) return;
  const std::string_view text(Message);
  // A tile part longer than the data left, or code-block segments cut
  // short, is what a cut file looks like to the decoder.
  for (std::string_view sign : {"too short", "runcated", "does not end with EOC", "EOC marker",
                                "Not enough data", "Stream ended", "inconsistent with stream length",
                                "segment too long"}) {
    if (text.find(sign) != std::string_view::npos) m->Truncated = true;
  }
}

void NoteInfo(const char*, void*) {}

}  // namespace

// Stream must already stand at the picture's first byte, and End must be set, before this call:
// both enter the length given to the library. State is passed by address with no free function, so
// the caller owns it and must keep it alive as long as the returned stream.
TKQOpjStream KQOpenJ2000Stream(TKQJ2000StreamState& State, bool Input) {
  TKQOpjStream s(kqopj::opj_stream_create(kBufferSize, Input ? OPJ_TRUE : OPJ_FALSE));
  if (!s) return s;
  State.Start = State.Stream->Position();
  kqopj::opj_stream_set_user_data(s.get(), &State, nullptr);
  if (Input) {
    // With Start 100 and End 1100 the library is told 1000 bytes; an end before Start gives 0
    // instead of a huge unsigned number.
    const int64_t end = State.End >= 0 ? State.End : State.Stream->Size();
    const int64_t left = std::max<int64_t>(0, end - State.Start);
    kqopj::opj_stream_set_user_data_length(s.get(), static_cast<OPJ_UINT64>(left));
    kqopj::opj_stream_set_read_function(s.get(), ReadBytes);
  } else {
    kqopj::opj_stream_set_write_function(s.get(), WriteBytes);
  }
  kqopj::opj_stream_set_skip_function(s.get(), SkipBytes);
  kqopj::opj_stream_set_seek_function(s.get(), SeekTo);
  return s;
}

void KQSetJ2000Handlers(opj_codec_t* Codec, TKQJ2000Messages& Messages) {
  kqopj::opj_set_error_handler(Codec, NoteError, &Messages);
  kqopj::opj_set_warning_handler(Codec, NoteWarning, &Messages);
  kqopj::opj_set_info_handler(Codec, NoteInfo, &Messages);
}

// Staying on one thread counts as success: small pictures, a single core or a library without
// threads return true. False means that the library refused the thread count.
bool KQSetJ2000Threads(opj_codec_t* Codec, int64_t Width, int64_t Height) {
  if (!Codec || Width <= 0 || Height <= 0 || !kqopj::opj_has_thread_support()) return true;
  if (Width * Height < GlobalSettings().ImageProcThreadsMinSize()) return true;
  const int32_t cores = KQProcessorCoreCount();
  return cores <= 1 || kqopj::opj_codec_set_threads(Codec, cores);
}
