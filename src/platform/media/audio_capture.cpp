/*
 * Asks libavdevice's ALSA input for its sources and copies each name and description into strings,
 * so the returned list outlives FFmpeg's own.
 */
#include "platform/media/audio_capture.h"

#include <mutex>

#include "platform/media/ffmpeg_detail.h"

namespace media {

namespace detail {

const AVInputFormat* AlsaInput() {
  if (!FFmpegReady() || !AvDevice().Available()) return nullptr;
  static std::once_flag once;
  // Registration runs once per process, even when several threads ask together, and must come
  // before the lookup by name.
  std::call_once(once, [] { avdevice_register_all(); });
  return av_find_input_format("alsa");
}

}  // namespace detail

std::vector<TAudioDeviceInfo> ListAudioCaptureDevices() {
  std::vector<TAudioDeviceInfo> devices;
  const AVInputFormat* alsa = detail::AlsaInput();
  AVDeviceInfoList* list = nullptr;
  if (!alsa || avdevice_list_input_sources(alsa, nullptr, nullptr, &list) < 0 || !list)
    return devices;
  for (int i = 0; i < list->nb_devices; ++i) {
    const AVDeviceInfo* d = list->devices[i];
    if (!d || !d->device_name) continue;
    std::string description = d->device_description ? d->device_description : "";
    // Without a line break find gives npos, and substr keeps the whole text.
    description = description.substr(0, description.find('\n'));
    devices.push_back({d->device_name, description});
  }
  avdevice_free_list_devices(&list);
  return devices;
}

}  // namespace media
