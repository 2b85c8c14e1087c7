#pragma once

#include <cstdint>
#include <functional>

#include "base/export.h"

// Root of every class that is handed around as a sender or kept by reference.
class KQ_API TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;
