#pragma once

// TKQMediaFoundationVideoProcessor: crops, mirrors and rotates the media
// reader's 32-bit (RGB32) video samples on their way out, and turns them
// against a rotated display. The reader creates it when its VideoProcessor
// is first read; until then samples pass untouched.
//
// Processing runs on the reader's thread inside the reader's lock; the
// setters may be called from any thread and take effect on the following
// samples. Every output sample is a buffer of its own; a sample the
// processor cannot take (not RGB32, a source rectangle outside the frame)
// gives no sample. When the media layer is missing the processor is
// unavailable and every operation does nothing.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/export.h"
#include "platform/graphics.h"
#include "platform/media/media_type.h"
#include "platform/media/video_processor.h"
#include "platform/object.h"

enum TKQMediaFoundationVideoProcessorMirror : int { mfpmNone, mfpmHorizontal, mfpmVertical };
enum TKQMediaFoundationVideoProcessorRotation : int { mfprNone, mfprNormal };

class KQ_API TKQMediaFoundationVideoProcessor final : public TObject {
 public:
  TKQMediaFoundationVideoProcessor();
  ~TKQMediaFoundationVideoProcessor() override;

  bool IsAvailable() const { return m_isAvailable; }

  // Rectangles in pixels (left, top, right, bottom); an empty one means the
  // whole frame. The destination's size is the output frame's.
  void SetSourceRectangle(const TRect& rect);
  void SetDestinationRectangle(const TRect& rect);
  void SetMirror(TKQMediaFoundationVideoProcessorMirror mirror);
  // mfprNormal (the default) turns frames by their type's rotation.
  void SetRotation(TKQMediaFoundationVideoProcessorRotation rotation);

  // What the reader uses. Types are RGB32 video with a frame size.
  bool SetInputType(const media::TMediaType& type);
  bool SetOutputType(const media::TMediaType& type);
  const std::optional<media::TMediaType>& InputType() const { return m_inputType; }
  const std::optional<media::TMediaType>& CurrentOutputType() const { return m_outputType; }
  void StartStreaming();
  void StopStreaming();
  bool Started() const { return m_started; }

  // Replaces a video sample and its type by the processed ones (the sample
  // null when processing failed); other samples pass unchanged.
  void ProcessSample(std::optional<media::TMediaType>& type,
                     std::unique_ptr<std::vector<uint8_t>>& sample);

 private:
  bool m_isAvailable = false;
  bool m_started = false;
  std::optional<media::TMediaType> m_inputType, m_outputType;
  std::mutex m_settingsLock;  // the setters against the reader's thread
  media::TVideoProcessor m_transform;
};
