/*
 * Callbacks through which the JPEG library reads and writes a TStream and reports errors. Input
 * and output pass through 64 KB buffers, and stream exceptions are caught here, so none crosses
 * the library's frames. A failed write or an empty input only sets the caller's abort flag, while
 * a library error also jumps back to KQJpegGuarded. The error manager must therefore be set up
 * before the first guarded call, and the source or destination before the library moves data.
 */
#include "codecs/jpeg/jpeg_glue.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codecs/jpeg/jpeg_codec.h"

namespace kqjpeg {

namespace {

// The casts here and below work because pub is the first member of each record. Flag and code are
// stored before the jump, since nothing after it runs. PhaseFinish detaches the flag before
// finishing, so the early return for too few rows does not mark that decode as aborted.
void ErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<TKQJpegErrorMgr*>(cinfo->err);
  if (err->AbortFlag) *err->AbortFlag = true;
  err->LastError = err->pub.msg_code;
  // Too few rows written is how a decode stopped after MaxRows ends: the
  // library goes on and finishes.
  if (err->pub.msg_code == JERR_TOO_LITTLE_DATA) return;
  if (err->Armed) std::longjmp(err->Jump, 1);
  // Outside a guarded call no library code should run; stop rather than
  // return into a library that assumes error_exit never returns.
  std::abort();
}

// Level -1 is a warning; trace messages, from 0 up, are dropped.
void EmitMessage(j_common_ptr cinfo, int msg_level) {
  if (msg_level == -1) ++cinfo->err->num_warnings;
}

void OutputMessage(j_common_ptr) {}
void FormatMessage(j_common_ptr, char*) {}

// LastError is left alone, so the code of the last error outlives a reset.
void ResetErrorMgr(j_common_ptr cinfo) {
  cinfo->err->num_warnings = 0;
  cinfo->err->msg_code = 0;
}

// ---------------------------------------------------------------- source

void InitSource(j_decompress_ptr cinfo) {
  reinterpret_cast<TKQJpegSourceMgr*>(cinfo->src)->StartOfFile = true;
}

// Supplies data on each call and never returns FALSE, which would ask the library to suspend. At
// the stream's end it makes up an end-of-image marker, so a cut file still ends in an orderly way.
boolean FillInputBuffer(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<TKQJpegSourceMgr*>(cinfo->src);
  int64_t got = 0;
  try {
    got = src->Stream->Read(src->Buffer, sizeof(src->Buffer));
  } catch (...) {
    // An unreadable stream ends the data like its end does.
    got = 0;
  }
  src->Padded = got <= 0;
  if (got <= 0) {
    // Only a stream empty from the start aborts here; one that ends later keeps the rows already
    // decoded.
    if (src->StartOfFile && src->AbortFlag) *src->AbortFlag = true;
    src->Buffer[0] = 0xFF;
    src->Buffer[1] = JPEG_EOI;
    got = 2;
  }
  src->pub.next_input_byte = src->Buffer;
  src->pub.bytes_in_buffer = static_cast<size_t>(got);
  src->StartOfFile = false;
  return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long num_bytes) {
  if (num_bytes <= 0) return;
  jpeg_source_mgr* src = cinfo->src;
  // With 1,000 bytes buffered, a skip of 70,000 leaves 69,000, then 3,464 after a full refill, and
  // ends inside the next one. Past the stream's end each refill still brings 2 bytes, so the loop
  // ends.
  while (num_bytes > static_cast<long>(src->bytes_in_buffer)) {
    num_bytes -= static_cast<long>(src->bytes_in_buffer);
    FillInputBuffer(cinfo);
  }
  src->next_input_byte += num_bytes;
  src->bytes_in_buffer -= static_cast<size_t>(num_bytes);
}

void TermSource(j_decompress_ptr) {}

}  // namespace

// If the image ends 5,000 bytes into a full buffer, the stream goes back 60,536 bytes. A padded
// buffer is left out because its two bytes never came from the stream.
void KQJpegReturnUnreadInput(j_decompress_ptr Decompressor) {
  auto* src = reinterpret_cast<TKQJpegSourceMgr*>(Decompressor->src);
  if (!src || src->Padded || src->pub.bytes_in_buffer == 0) return;
  try {
    src->Stream->Seek(-static_cast<int64_t>(src->pub.bytes_in_buffer), soCurrent);
    // With the count at zero, a second call does not move the stream again.
    src->pub.bytes_in_buffer = 0;
  } catch (...) {
    // A stream that cannot go back stays where the reading left it.
  }
}

namespace {

// ---------------------------------------------------------------- destination

void WriteOut(TKQJpegDestMgr* dest, size_t count) {
  int64_t put = 0;
  try {
    put = dest->Stream->Write(dest->Buffer, static_cast<int64_t>(count));
  } catch (...) {
    // No count equals -1, so an exception is handled as a short write.
    put = -1;
  }
  if (put != static_cast<int64_t>(count) && dest->AbortFlag) *dest->AbortFlag = true;
}

void InitDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<TKQJpegDestMgr*>(cinfo->dest);
  dest->pub.next_output_byte = dest->Buffer;
  dest->pub.free_in_buffer = sizeof(dest->Buffer);
}

// The library calls this when the buffer is full, so all of it is written whatever free_in_buffer
// says. The pointers are reset even after a failed write, letting the library run on while the
// flag records the failure.
boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<TKQJpegDestMgr*>(cinfo->dest);
  WriteOut(dest, sizeof(dest->Buffer));
  dest->pub.next_output_byte = dest->Buffer;
  dest->pub.free_in_buffer = sizeof(dest->Buffer);
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<TKQJpegDestMgr*>(cinfo->dest);
  // The last, partly filled buffer: 60,000 bytes free means 5,536 to write.
  const size_t used = sizeof(dest->Buffer) - dest->pub.free_in_buffer;
  if (used > 0) WriteOut(dest, used);
}

}  // namespace

// jpeg_std_error fills in its own handlers too, so the codec's must be assigned after it. Armed
// starts as false from the memset.
void KQJpegInitErrorMgr(TKQJpegErrorMgr& Err, bool* AbortFlag) {
  std::memset(&Err, 0, sizeof(Err));
  kqlibjpeg::jpeg_std_error(&Err.pub);  // the library's message table
  Err.pub.error_exit = ErrorExit;
  Err.pub.emit_message = EmitMessage;
  Err.pub.output_message = OutputMessage;
  Err.pub.format_message = FormatMessage;
  Err.pub.reset_error_mgr = ResetErrorMgr;
  Err.pub.trace_level = 0;
  Err.AbortFlag = AbortFlag;
}

void KQJpegSetSource(j_decompress_ptr Decompressor, TKQJpegSourceMgr*& Source, TStream& Stream,
                     bool* AbortFlag) {
  if (!Source) Source = new TKQJpegSourceMgr;
  Source->pub.init_source = InitSource;
  Source->pub.fill_input_buffer = FillInputBuffer;
  Source->pub.skip_input_data = SkipInputData;
  Source->pub.resync_to_restart = kqlibjpeg::ResyncToRestart;
  Source->pub.term_source = TermSource;
  // An empty buffer makes the first read fetch from the new stream; bytes left from an earlier
  // one, such as the tables stream, are dropped.
  Source->pub.bytes_in_buffer = 0;
  Source->pub.next_input_byte = nullptr;
  Source->Padded = false;
  Source->Stream = &Stream;
  Source->AbortFlag = AbortFlag;
  Decompressor->src = &Source->pub;
}

// The buffer pointers are not set here: InitDestination does that when the library starts
// compressing.
void KQJpegSetDest(j_compress_ptr Compressor, TKQJpegDestMgr*& Dest, TStream& Stream,
                   bool* AbortFlag) {
  if (!Dest) Dest = new TKQJpegDestMgr;
  Dest->pub.init_destination = InitDestination;
  Dest->pub.empty_output_buffer = EmptyOutputBuffer;
  Dest->pub.term_destination = TermDestination;
  Dest->Stream = &Stream;
  Dest->AbortFlag = AbortFlag;
  Compressor->dest = &Dest->pub;
}

// setjmp has to be called in this frame, which stays alive while Fn runs. Err holds a single jump
// target, so guarded calls on it must follow one another, not nest.
bool KQJpegGuarded(TKQJpegErrorMgr& Err, void (*Fn)(void*), void* Ctx) {
  if (setjmp(Err.Jump)) {
    Err.Armed = false;
    return false;
  }
  Err.Armed = true;
  Fn(Ctx);
  Err.Armed = false;
  return true;
}

}  // namespace kqjpeg

// Turns a library message into text without its arguments: "type 0x%02x" becomes "type ?". A fresh
// table is filled for each call, so no live decompressor is needed.
std::string KQJpegMessageText(int32_t Code) {
  jpeg_error_mgr table;
  kqlibjpeg::jpeg_std_error(&table);
  if (Code < 0 || Code > table.last_jpeg_message || !table.jpeg_message_table[Code])
    return "Corrupted";
  const std::string raw = table.jpeg_message_table[Code];
  size_t i = 0;
  while (i < raw.size() && raw[i] == ' ') ++i;
  // Conversions become "?"; the "0x" written before a hexadecimal one goes
  // with it, except where the text itself names the number as hexadecimal.
  const bool keepHexPrefix = Code == JERR_DAC_VALUE;
  std::string out;
  while (i < raw.size()) {
    // Tested before the conversions, or a literal percent sign would turn into "?".
    if (raw[i] == '%' && i + 1 < raw.size() && raw[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    const bool hexPrefix = !keepHexPrefix && raw.compare(i, 3, "0x%") == 0;
    if (raw[i] == '%' || hexPrefix) {
      i += hexPrefix ? 3 : 1;
      while (i < raw.size() && !std::isalpha(static_cast<unsigned char>(raw[i]))) ++i;
      while (i < raw.size() && (raw[i] == 'l' || raw[i] == 'h' || raw[i] == 'z')) ++i;
      if (i < raw.size()) ++i;  // the conversion letter
      out += '?';
      continue;
    }
    out += raw[i++];
  }
  // A run of conversions ("? ?", "?.?", "?x?") reads as one "?".
  std::string merged;
  for (size_t k = 0; k < out.size(); ++k) {
    merged += out[k];
    if (out[k] != '?') continue;
    for (;;) {
      size_t j = k + 1;
      while (j < out.size() && (out[j] == ' ' || out[j] == '.')) ++j;
      // An "x" joins only when it directly follows the "?", so "? x ?" stays as it is.
      if (j == k + 1 && j < out.size() && out[j] == 'x') ++j;
      if (j > k + 1 && j < out.size() && out[j] == '?')
        k = j;
      else
        break;
    }
  }
  return merged;
}
