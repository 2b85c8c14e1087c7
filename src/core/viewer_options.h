/*
 * Passive settings whose setters store values unchecked and announce nothing, so code that uses
 * them has to read them again to see a change.
 */
#pragma once

// Option objects that the viewers own: scroll-bar stepping and what the
// mouse wheel does.

#include <cstdint>

#include "base/export.h"
#include "platform/object.h"

class KQ_API TKQScrollBarParams : public TObject {
 public:
  // -1 leaves the step to the viewer.
  int32_t LineStep() const { return fLineStep; }
  void SetLineStep(int32_t v) { fLineStep = v; }
  int32_t PageStep() const { return fPageStep; }
  void SetPageStep(int32_t v) { fPageStep = v; }
  bool Tracking() const { return fTracking; }
  void SetTracking(bool v) { fTracking = v; }

 private:
  int32_t fLineStep = -1;
  int32_t fPageStep = -1;
  // On by default, whereas both steps start at -1.
  bool fTracking = true;
};

enum TKQMouseWheelParamsAction : int { kqmwNone, kqmwVScroll, kqmwZoom, kqmwNavigate };
enum TKQMouseWheelParamsVariation : int { kqmwAbsolute, kqmwPercentage };
enum TKQMouseWheelParamsZoomPosition : int { kqmwCenter, kqmwMouse };

class KQ_API TKQMouseWheelParams : public TObject {
 public:
  // Action is the one field without an initial value of its own, so each construction has to
  // choose it.
  explicit TKQMouseWheelParams(TKQMouseWheelParamsAction DefaultAction) : Action(DefaultAction) {}
  // Copies all five settings, so the action given to the target's constructor is replaced too. A
  // field added below must be added here as well, or copies will silently keep their old value.
  void Assign(const TKQMouseWheelParams& Source) {
    InvertDirection = Source.InvertDirection;
    Action = Source.Action;
    Variation = Source.Variation;
    Value = Source.Value;
    ZoomPosition = Source.ZoomPosition;
  }

  bool InvertDirection = false;
  TKQMouseWheelParamsAction Action;
  TKQMouseWheelParamsVariation Variation = kqmwPercentage;
  int32_t Value = 8;
  TKQMouseWheelParamsZoomPosition ZoomPosition = kqmwCenter;
};
