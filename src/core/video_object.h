#pragma once

// What a viewer needs of a live video source (a capture graph or a media
// reader) that notifies it from its own thread through window messages.
//
// Sources post KQ_WM_VIDEO_FRAME / KQ_WM_VIDEO_EVENT with themselves as
// lParam, and KQ_WM_MEDIA_NOTIFY with the kind in wParam's low byte. The
// viewer acts on lParam only while it names a live object: a message still
// queued when its sender is destroyed is dropped, not dereferenced. Create
// and destroy video objects on the user-interface thread, where the messages
// are handled.

#include <atomic>
#include <cstdint>

#include "base/export.h"

constexpr uint32_t KQ_WM_VIDEO_FRAME = 8025;   // a new frame is ready
constexpr uint32_t KQ_WM_VIDEO_EVENT = 8026;   // the graph has an event to fetch
constexpr uint32_t KQ_WM_MEDIA_NOTIFY = 8030;  // wParam low byte = TKQMediaFountationNotifyType (core/defs.h)

// The graph event code of "finished playing".
constexpr int32_t KQ_VIDEO_EVENT_COMPLETE = 1;

class KQ_API TKQVideoObject {
 public:
  TKQVideoObject();
  virtual ~TKQVideoObject();
  TKQVideoObject(const TKQVideoObject&) = delete;
  TKQVideoObject& operator=(const TKQVideoObject&) = delete;

  // The source is running and delivering.
  virtual bool Connected() const = 0;
  // Takes the next pending graph event code; 0 when there is none.
  virtual int32_t GetEventCode() = 0;

  // Cleared by the viewer while it handles a frame so that the video thread
  // posts no further frame notifications meanwhile.
  std::atomic<bool> AcceptNextFrame{true};
  // Set once the graph reported that it finished playing.
  std::atomic<bool> EndOfStream{false};

  // The live video object a message parameter names, or nullptr.
  static TKQVideoObject* FromParam(intptr_t Param);
};
