#pragma once

// Streams that misbehave the way a full disk does, for the writers' tests.

#include <algorithm>
#include <cstdint>

#include "platform/stream.h"

namespace kqtest {

// Takes Room bytes in all and refuses the rest (a short write, then none).
class TRoomStream : public TMemoryStream {
 public:
  explicit TRoomStream(int64_t Room) : fRoom(Room) {}
  int64_t Write(const void* Buffer, int64_t Count) override {
    const int64_t room = std::max<int64_t>(0, fRoom - Size());
    return TMemoryStream::Write(Buffer, std::min(Count, room));
  }

 private:
  int64_t fRoom;
};

}  // namespace kqtest
