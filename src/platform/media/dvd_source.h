#pragma once

// A DVD-Video volume as a playback graph's frame source: libdvdnav runs the
// disc's navigation (first play, menus, titles, chapters, buttons) and
// hands out 2048-byte blocks; the video packets of those blocks go through
// FFmpeg's MPEG-2 parser and decoder. libdvdread gives the volume
// information and the disc identifier.
//
// The graph's streaming thread reads frames; the navigation commands and the
// information may be called from any other thread (one lock guards the
// navigator). While a menu waits for its user, NextFrame answers false and
// Waiting true, so the graph keeps the menu's picture and looks again.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/media/media_source.h"

namespace media {

struct TDvdVolumeInfo {
  int32_t Volumes = 0, Volume = 0, Side = 0;
  uint64_t DiscID = 0;  // the first 8 bytes of the disc's identifier, big-endian
};

// A time code of the playback location.
struct TDvdTime {
  int32_t Hours = 0, Minutes = 0, Seconds = 0, Frames = 0;
};

class TDvdSource final : public TFrameSource {
 public:
  TDvdSource();
  ~TDvdSource() override;

  // A folder holding VIDEO_TS (or the VIDEO_TS folder, or a device);
  // "default" (any case) is the system's DVD drive. False when the volume
  // cannot be opened or shows no picture.
  bool Open(const std::string& Path);

  const TStreamInfo& Info() const override { return info_; }
  // A time in the current title (100 ns).
  bool SeekTime(int64_t Time) override;
  bool NextFrame() override;
  bool Waiting() const override { return waiting_; }
  int64_t FrameIndex() const override { return index_; }
  // Frames delivered so far times the frame time: steady across jumps.
  int64_t FrameTimestamp() const override;
  bool Convert(TPixelLayout Layout, uint8_t* Dest, int64_t Stride) override;

  // ---- navigation; false when the navigator refuses
  // Menu identifiers as the navigator numbers them (2 title ... 7 chapter).
  bool ShowMenu(int32_t Menu);
  bool PlayChapter(int32_t Title, int32_t Chapter);
  bool PlayTime(int32_t Title, const TDvdTime& Time);
  bool SelectAt(int32_t X, int32_t Y);
  bool ActivateButton();

  // ---- information
  TDvdVolumeInfo VolumeInfo() const { return volume_; }
  int32_t TitleCount();
  int32_t ChapterCount(int32_t Title);
  // The title (0 in a menu) and chapter playing.
  bool Location(int32_t& Title, int32_t& Chapter);
  TDvdTime CurrentTime();
  TDvdTime TitleTime();

 private:
  struct State;
  bool DecodeFromBlocks();
  TDvdTime FromTicks(uint64_t Ticks) const;

  std::unique_ptr<State> s_;
  mutable std::mutex navLock_;
  TStreamInfo info_;
  TDvdVolumeInfo volume_;
  int64_t index_ = -1;
  bool waiting_ = false;
  // Set by a jump: pictures decoded before it are not shown.
  std::atomic<bool> jumped_{false};
};

}  // namespace media
