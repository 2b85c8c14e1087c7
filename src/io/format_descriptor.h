#pragma once

// One file format as a whole: its codec row and everything the registry,
// detection, the fixed save table and the component's dispatch by type know
// of it. Each format declares its descriptor in its own folder
// (codecs/<family>/<family>_descriptor.h, or io/component_formats.h for
// what the component reads itself); the library lists them once
// (codecs/codec_rows.cpp) and hands the list over here, and the registry
// rows, the detection order, the save table, the codec table and the named
// members the dispatch runs are all taken from it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "io/codec_table.h"
#include "io/file_types.h"
#include "platform/stream.h"

class TPictrelIO;

// The component's named members of a format that has them (LoadFromFilePCX
// and the like). The dispatch by type runs them, so that an override of one
// is what runs; a format without them, or a direction they leave out, goes
// through the common load and save.
struct TKQNamedMembers {
  // The page-counting loads, which answer the count instead of success.
  int32_t (TPictrelIO::*CountFile)(const std::string&) = nullptr;
  int32_t (TPictrelIO::*CountStream)(TStream&) = nullptr;
  bool (TPictrelIO::*LoadFile)(const std::string&) = nullptr;
  bool (TPictrelIO::*LoadStream)(TStream&) = nullptr;
  void (TPictrelIO::*SaveFile)(const std::string&) = nullptr;
  void (TPictrelIO::*SaveStream)(TStream&) = nullptr;
  // Loaded by LoadLayeredFile and LoadLayeredStream with the type.
  bool Layered = false;
};

struct TKQFormatDescriptor {
  // Codec.FileType names the format. With a reader or a writer the row goes
  // into the codec table; Codec.Probe is the format's one content test.
  TKQCodec Codec;
  // The registry row; none without a name (a format only detected).
  const char* FullName = nullptr;
  // Without dots, ";"-separated, upper case.
  const char* Extensions = "";
  const char* SuitableExtension = "";
  TPreviewParams DialogPage = {};
  // Read or written by the component's own code rather than a codec row:
  // the registry row still says the direction is supported.
  bool ComponentReads = false;
  bool ComponentWrites = false;
  // Null: always there; else the format's rows exist only while it answers
  // true (a system component it needs).
  bool (*Available)() = nullptr;
  // The fixed save table's extensions: lower case, without dots,
  // ";"-separated.
  const char* LegacyExtensions = "";
  // Detection tries the steps by rank, lowest first; 0: no such step. The
  // header steps look for the component's own stream header with the
  // codec's Load.HeaderTag (or its older Load.OldHeaderTag), which must win
  // over every content probe that follows it.
  int32_t DetectRank = 0;
  int32_t HeaderRank = 0;
  int32_t OldHeaderRank = 0;
  // The probe runs after everything else failed (a container that other
  // formats' probes also claim).
  bool DetectLast = false;
  // None for a format added since the component's named members. Kept
  // apart from the row, which start-up reads: only the dispatch needs them.
  const TKQNamedMembers* Members = nullptr;
};

// Whether the descriptor's codec row goes into the codec table.
constexpr bool KQHasCodecRow(const TKQFormatDescriptor& Format) {
  return Format.Codec.Read || Format.Codec.Write;
}

// Room for the ranked detection steps: three a format at most.
inline constexpr size_t kKQMaxDetectSteps = 96;

// Hands the library's list over; the rows must live as long as the
// program (a static table). Detection, the fixed save table and the
// registry's start-up read it from then on.
void KQSetBuiltinFormats(std::span<const TKQFormatDescriptor> Formats);
std::span<const TKQFormatDescriptor> KQBuiltinFormatList();
// The descriptor of that type in the list, nullptr when there is none.
const TKQFormatDescriptor* KQBuiltinFormat(TIOFileType FileType);

// A content test of the stream alone in the shape of a codec probe.
template <bool (*Test)(TStream& Stream)>
bool KQProbeBy(TStream& Stream, int32_t /*TryingFormat*/) {
  return Test(Stream);
}
