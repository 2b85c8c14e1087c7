#include "platform/gestures.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

#include "platform/controls.h"
#include "platform/detail.h"
#include "platform/input.h"
#include "platform/timer.h"

namespace {

// Below this travel (pixels) two fingers still tap.
constexpr double kTapTolerance = 3.0;

struct TOpenRecord {
  GESTUREINFO Info;
};

struct TTouchState {
  std::vector<TKQTouchPoint> Points;
  uint32_t Instance = 0;
  uint32_t Sequence = 0;
  // Two fingers.
  bool Two = false;
  int32_t IdA = 0, IdB = 0;
  double StartDist = 0, StartCX = 0, StartCY = 0;
  double LastAngle = 0, Turn = 0;
  bool Moved = false;
  // The second finger came after the first was down alone.
  bool SecondLater = false;
  // After two fingers the sequence makes no single-finger pan.
  bool Consumed = false;
  // One finger.
  bool Single = false;
  int32_t IdS = 0;
  double SX = 0, SY = 0;
  bool Panning = false;
  double LastX = 0, LastY = 0;
  // The pan's last location, when it was reached and how fast it moved
  // (pixels per millisecond); a pan that ends while this is set glides on.
  bool PanSampled = false;
  double PanX = 0, PanY = 0, PanVX = 0, PanVY = 0;
  uint32_t PanTick = 0;
  bool MayGlide = false;
};

// A pan gliding on after the fingers left: its sequence, location and speed.
struct TGlide {
  TTouchState Seq;
  double X = 0, Y = 0, VX = 0, VY = 0;
  bool First = true;
};

// A touch-pad sequence: the scale and the pan location so far.
struct TPadState {
  TTouchState Seq;
  bool Zooming = false, Panning = false;
  double Scale = 1, PX = 0, PY = 0;
};
constexpr double kPadStartDistance = 1000;

// Made on first use and never destroyed: nothing to run at start-up, and
// still there for whatever runs at exit.
std::map<HWND, std::vector<GESTURECONFIG>>& GestureConfigs() {
  static auto* const value = new std::map<HWND, std::vector<GESTURECONFIG>>();
  return *value;
}
// Made on first use and never destroyed, as the tables above.
std::map<HWND, TPadState>& Pads() {
  static auto* const value = new std::map<HWND, TPadState>();
  return *value;
}
std::map<HGESTUREINFO, GESTUREINFO>& OpenInfos() {
  static auto* const value = new std::map<HGESTUREINFO, GESTUREINFO>();
  return *value;
}
std::map<HWND, TTouchState>& Touches() {
  static auto* const value = new std::map<HWND, TTouchState>();
  return *value;
}
// Made on first use and never destroyed: nothing to run at start-up, and
// still there for whatever runs at exit.
std::map<HWND, TGlide>& Glides() {
  static auto* const value = new std::map<HWND, TGlide>();
  return *value;
}
TTimer* g_glideTimer = nullptr;
HGESTUREINFO g_nextHandle = 0;
uint32_t g_nextInstance = 0;
bool g_bound = false;

const TKQTouchPoint* Find(const std::vector<TKQTouchPoint>& Points, int32_t Id) {
  for (const TKQTouchPoint& p : Points)
    if (p.Id == Id) return &p;
  return nullptr;
}

int16_t Coord(double v) {
  return static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
}

// Whether Wnd takes gesture Id (Want: the wanted flags it needs).
bool Wanted(HWND Wnd, uint32_t Id, uint32_t Want) {
  auto it = GestureConfigs().find(Wnd);
  if (it == GestureConfigs().end()) return Id != GID_PAN || (Want & ~GC_PAN) == 0;
  for (const GESTURECONFIG& c : it->second)
    if ((c.dwID == Id || c.dwID == 0) && (c.dwWant & Want) == Want) return true;
  return false;
}

constexpr uint32_t kGlideStepMs = 16;
// A pan faster than this when the fingers leave glides on.
constexpr double kGlideStartSpeed = 0.3;
// It slows down by this factor each step and stops below kGlideStopSpeed.
constexpr double kGlideDecay = 0.9;
constexpr double kGlideStopSpeed = 0.05;
// A pan that rested this long before the fingers left does not glide.
constexpr uint32_t kGlideRestMs = 100;

void SamplePan(TTouchState& S, uint32_t Flags, double X, double Y) {
  const uint32_t now = GetTickCount();
  if (Flags & GF_BEGIN) {
    S.PanVX = S.PanVY = 0;
  } else if (S.PanSampled && now != S.PanTick) {
    const double dt = static_cast<double>(now - S.PanTick);
    S.PanVX = (X - S.PanX) / dt;
    S.PanVY = (Y - S.PanY) / dt;
  }
  S.PanSampled = true;
  S.PanX = X;
  S.PanY = Y;
  S.PanTick = now;
}

bool StartGlide(HWND Wnd, TTouchState& S, double X, double Y);

class TSender {
 public:
  explicit TSender(TWinControl* Target) : wnd_(Target->Handle()) {}
  bool Sent() const { return sent_; }
  bool Alive() const { return FindControl(wnd_) != nullptr; }
  HWND Wnd() const { return wnd_; }

  void Send(TTouchState& S, uint32_t Id, uint32_t Flags, double X, double Y, uint64_t Args,
            uint32_t Want = 1) {
    TWinControl* c = FindControl(wnd_);
    if (!c || !Wanted(wnd_, Id, Want)) return;
    if (Id == GID_PAN && !(Flags & GF_INERTIA)) {
      if ((Flags & GF_END) && S.MayGlide && StartGlide(wnd_, S, X, Y)) return;
      SamplePan(S, Flags, X, Y);
    }
    GESTUREINFO g;
    g.dwFlags = Flags;
    g.dwID = Id;
    g.hwndTarget = wnd_;
    g.x = Coord(X);
    g.y = Coord(Y);
    g.dwInstanceID = S.Instance;
    g.dwSequenceID = ++S.Sequence;
    g.ullArguments = Args;
    const HGESTUREINFO h = ++g_nextHandle;
    OpenInfos()[h] = g;
    sent_ = true;
    c->Perform(WM_GESTURE, Id, h);
    // What the window did not close is closed after its delivery.
    OpenInfos().erase(h);
  }

 private:
  HWND wnd_;
  bool sent_ = false;
};

void GlideStep(TObject*);

bool StartGlide(HWND wnd, TTouchState& S, double X, double Y) {
  if (!Wanted(wnd, GID_PAN, GC_PAN_WITH_INERTIA) ||
      GestureConfigs().find(wnd) == GestureConfigs().end())
    return false;
  if (!S.PanSampled || GetTickCount() - S.PanTick > kGlideRestMs ||
      std::hypot(S.PanVX, S.PanVY) < kGlideStartSpeed)
    return false;
  TGlide g;
  g.Seq = S;
  g.Seq.MayGlide = false;  // its own end is the end
  g.X = X;
  g.Y = Y;
  g.VX = S.PanVX;
  g.VY = S.PanVY;
  Glides()[wnd] = g;
  if (!g_glideTimer) {
    g_glideTimer = new TTimer(nullptr);
    g_glideTimer->SetInterval(kGlideStepMs);
    g_glideTimer->OnTimer = GlideStep;
  }
  return true;
}

int16_t Velocity16(double PixelsPerMs) {
  return static_cast<int16_t>(std::clamp(std::lround(PixelsPerMs * 1000), -32768L, 32767L));
}

// One step of every glide: the location moves on and the speed falls; a
// glide that became slow enough ends with GF_END.
void GlideStep(TObject*) {
  std::vector<HWND> wnds;
  for (const auto& [w, g] : Glides()) wnds.push_back(w);
  for (HWND w : wnds) {
    auto it = Glides().find(w);
    TWinControl* c = FindControl(w);
    if (it == Glides().end()) continue;
    if (!c) {
      Glides().erase(it);
      continue;
    }
    TGlide& g = it->second;
    g.X += g.VX * kGlideStepMs;
    g.Y += g.VY * kGlideStepMs;
    g.VX *= kGlideDecay;
    g.VY *= kGlideDecay;
    uint64_t args = 0;
    if (g.First) {
      // The first glide record carries the speed, pixels per second, in its high half.
      args = (static_cast<uint64_t>(static_cast<uint16_t>(Velocity16(g.VX / kGlideDecay))) |
              static_cast<uint64_t>(static_cast<uint16_t>(Velocity16(g.VY / kGlideDecay))) << 16)
             << 32;
      g.First = false;
    }
    const bool last = std::hypot(g.VX, g.VY) < kGlideStopSpeed;
    TGlide copy = g;
    if (last) Glides().erase(it);
    TSender out(c);
    out.Send(copy.Seq, GID_PAN, GF_INERTIA, copy.X, copy.Y, args, GC_PAN);
    if (last && out.Alive())
      out.Send(copy.Seq, GID_PAN, GF_INERTIA | GF_END, copy.X, copy.Y, 0, GC_PAN);
    if (!last && out.Alive()) {
      auto again = Glides().find(w);
      if (again != Glides().end()) again->second.Seq = copy.Seq;
    }
  }
  if (Glides().empty() && g_glideTimer) {
    // Freed from its own tick, which the timer allows.
    TTimer* t = g_glideTimer;
    g_glideTimer = nullptr;
    delete t;
  }
}

// A touch on a gliding window stops the glide.
void StopGlide(HWND Wnd) {
  auto it = Glides().find(Wnd);
  if (it == Glides().end()) return;
  TGlide g = it->second;
  Glides().erase(it);
  if (TWinControl* c = FindControl(Wnd)) {
    TSender out(c);
    out.Send(g.Seq, GID_PAN, GF_INERTIA | GF_END, g.X, g.Y, 0, GC_PAN);
  }
}

double Angle(const TKQTouchPoint& A, const TKQTouchPoint& B) {
  // Counter-clockwise on the screen (y grows downwards) is positive.
  return -std::atan2(B.Y - A.Y, B.X - A.X);
}

uint64_t Distance(const TKQTouchPoint& A, const TKQTouchPoint& B) {
  return static_cast<uint64_t>(std::lround(std::hypot(B.X - A.X, B.Y - A.Y)));
}

void TwoFingerBegins(TSender& Out, TTouchState& S) {
  Out.Send(S, GID_ZOOM, GF_BEGIN, S.StartCX, S.StartCY,
           static_cast<uint64_t>(std::lround(S.StartDist)));
  Out.Send(S, GID_PAN, GF_BEGIN, S.StartCX, S.StartCY,
           static_cast<uint64_t>(std::lround(S.StartDist)), GC_PAN);
  Out.Send(S, GID_ROTATE, GF_BEGIN, S.StartCX, S.StartCY, KQGestureRotateArgument(0));
}

void TwoFingerRecords(TSender& Out, TTouchState& S, const TKQTouchPoint& A, const TKQTouchPoint& B,
                      uint32_t Flags) {
  const double cx = (A.X + B.X) / 2, cy = (A.Y + B.Y) / 2;
  const uint64_t d = Distance(A, B);
  Out.Send(S, GID_ZOOM, Flags, cx, cy, d);
  Out.Send(S, GID_PAN, Flags, cx, cy, d, GC_PAN);
  Out.Send(S, GID_ROTATE, Flags, cx, cy, KQGestureRotateArgument(S.Turn));
}

// Single-finger pan along the axes the window asks for.
void SinglePan(TSender& Out, TTouchState& S, const TKQTouchPoint& P, uint32_t Flags) {
  const bool vertical = Wanted(Out.Wnd(), GID_PAN, GC_PAN_WITH_SINGLE_FINGER_VERTICALLY);
  const bool horizontal = Wanted(Out.Wnd(), GID_PAN, GC_PAN_WITH_SINGLE_FINGER_HORIZONTALLY);
  const double x = horizontal ? P.X : S.SX, y = vertical ? P.Y : S.SY;
  Out.Send(S, GID_PAN, Flags, x, y, 0, GC_PAN);
}

bool SingleFingerPanWanted(HWND Wnd) {
  auto it = GestureConfigs().find(Wnd);
  if (it == GestureConfigs().end()) return false;
  return Wanted(Wnd, GID_PAN, GC_PAN_WITH_SINGLE_FINGER_VERTICALLY) ||
         Wanted(Wnd, GID_PAN, GC_PAN_WITH_SINGLE_FINGER_HORIZONTALLY);
}

}  // namespace

bool GetGestureInfo(HGESTUREINFO Handle, GESTUREINFO& Info) {
  auto it = OpenInfos().find(Handle);
  if (it == OpenInfos().end() || Info.cbSize != sizeof(GESTUREINFO)) return false;
  Info = it->second;
  return true;
}

bool CloseGestureInfoHandle(HGESTUREINFO Handle) {
  return OpenInfos().erase(Handle) > 0;
}

bool SetGestureConfig(HWND Wnd, uint32_t, uint32_t Count, const GESTURECONFIG* Configs,
                      uint32_t Size) {
  if (Wnd == 0 || Size != sizeof(GESTURECONFIG) || (Count > 0 && !Configs)) return false;
  GestureConfigs()[Wnd].assign(Configs, Configs + Count);
  return true;
}

bool UnregisterTouchWindow(HWND Wnd) {
  return Wnd != 0;
}

uint64_t KQGestureRotateArgument(double Radians) {
  const double a = std::clamp(Radians, -2 * std::numbers::pi, 2 * std::numbers::pi);
  return static_cast<uint64_t>(
      std::lround((a + 2 * std::numbers::pi) / (4 * std::numbers::pi) * 65535));
}

double KQGestureRotateAngle(uint64_t Arguments) {
  return static_cast<uint32_t>(Arguments) / 65535.0 * 4 * std::numbers::pi - 2 * std::numbers::pi;
}

bool KQGestureFunctionsBound() {
  return g_bound;
}

void KQSetGestureFunctionsBound(bool Value) {
  g_bound = Value;
}

namespace {
bool TouchInput(TWinControl* Target, const std::vector<TKQTouchPoint>& Points);
}

bool KQTouchInput(TWinControl* Target, const std::vector<TKQTouchPoint>& Points) {
  // Every host's touches come through here: a failing gesture handler is reported, with the
  // control while it exists.
  const HWND h = Target != nullptr && Target->HandleAllocated() ? Target->Handle() : 0;
  return platform_detail::GuardEventFrom(
      [&]() -> TObject* { return h != 0 && FindControl(h) == Target ? Target : nullptr; },
      [&] { return TouchInput(Target, Points); });
}

namespace {

bool TouchInput(TWinControl* Target, const std::vector<TKQTouchPoint>& Points) {
  if (!Target || !Target->HandleAllocated()) return false;
  TSender out(Target);
  const HWND wnd = out.Wnd();
  TTouchState& s0 = Touches()[wnd];
  if (s0.Points.empty() && !Points.empty()) {
    StopGlide(wnd);
    if (!out.Alive()) return false;
    // A new touch sequence: the window says what it wants first.
    s0 = TTouchState();
    s0.Instance = ++g_nextInstance;
    Target->Perform(WM_GESTURENOTIFY, 0, 0);
    if (!out.Alive()) {
      Touches().erase(wnd);
      return false;
    }
  }
  TTouchState& s = Touches()[wnd];
  const std::vector<TKQTouchPoint> before = s.Points;
  s.Points = Points;

  if (s.Two) {
    const TKQTouchPoint* a = Find(Points, s.IdA);
    const TKQTouchPoint* b = Find(Points, s.IdB);
    if (a && b) {
      const double angle = Angle(*a, *b);
      double step = angle - s.LastAngle;
      while (step > std::numbers::pi) step -= 2 * std::numbers::pi;
      while (step <= -std::numbers::pi) step += 2 * std::numbers::pi;
      s.Turn += step;
      s.LastAngle = angle;
      const double cx = (a->X + b->X) / 2, cy = (a->Y + b->Y) / 2;
      const double dist = std::hypot(b->X - a->X, b->Y - a->Y);
      if (!s.Moved && (std::fabs(dist - s.StartDist) > kTapTolerance ||
                       std::hypot(cx - s.StartCX, cy - s.StartCY) > kTapTolerance ||
                       std::fabs(s.Turn) * dist / 2 > kTapTolerance)) {
        s.Moved = true;
        TwoFingerBegins(out, s);
      }
      if (s.Moved) TwoFingerRecords(out, s, *a, *b, 0);
    } else {
      // One of the two left: the gesture ends, or it was a tap.
      const TKQTouchPoint* pa = Find(before, s.IdA);
      const TKQTouchPoint* pb = Find(before, s.IdB);
      if (pa && pb) {
        if (s.Moved) {
          // The fingers leave: a fast pan glides on.
          s.MayGlide = true;
          TwoFingerRecords(out, s, *pa, *pb, GF_END);
        } else {
          const uint64_t d = Distance(*pa, *pb);
          if (a && s.SecondLater)
            out.Send(s, GID_PRESSANDTAP, GF_BEGIN | GF_END, pa->X, pa->Y, d << 32);
          else
            out.Send(s, GID_TWOFINGERTAP, GF_BEGIN | GF_END, (pa->X + pb->X) / 2,
                     (pa->Y + pb->Y) / 2, d);
        }
      }
      if (out.Alive()) {
        TTouchState& t = Touches()[wnd];
        t.Two = false;
        t.Consumed = true;
      }
    }
  } else if (Points.size() >= 2) {
    TTouchState& t = s;
    if (t.Panning) SinglePan(out, t, before.empty() ? Points[0] : before[0], GF_END);
    if (!out.Alive()) return out.Sent();
    t.Panning = t.Single = false;
    t.Two = true;
    t.IdA = Points[0].Id;
    t.IdB = Points[1].Id;
    t.SecondLater = before.size() == 1 && before[0].Id == t.IdA;
    t.StartDist = std::hypot(Points[1].X - Points[0].X, Points[1].Y - Points[0].Y);
    t.StartCX = (Points[0].X + Points[1].X) / 2;
    t.StartCY = (Points[0].Y + Points[1].Y) / 2;
    t.LastAngle = Angle(Points[0], Points[1]);
    t.Turn = 0;
    t.Moved = false;
  } else if (Points.size() == 1 && !s.Consumed && SingleFingerPanWanted(wnd)) {
    const TKQTouchPoint& p = Points[0];
    if (!s.Single || p.Id != s.IdS) {
      s.Single = true;
      s.IdS = p.Id;
      s.SX = p.X;
      s.SY = p.Y;
      s.Panning = false;
    } else {
      if (!s.Panning && std::hypot(p.X - s.SX, p.Y - s.SY) > kTapTolerance) {
        s.Panning = true;
        SinglePan(out, s, TKQTouchPoint{p.Id, s.SX, s.SY}, GF_BEGIN);
      }
      if (out.Alive() && Touches()[wnd].Panning) SinglePan(out, Touches()[wnd], p, 0);
    }
    if (out.Alive()) {
      Touches()[wnd].LastX = p.X;
      Touches()[wnd].LastY = p.Y;
    }
  }

  if (!out.Alive()) {
    Touches().erase(wnd);
    GestureConfigs().erase(wnd);
    return out.Sent();
  }
  TTouchState& end = Touches()[wnd];
  if (Points.empty()) {
    end.MayGlide = true;
    if (end.Panning) SinglePan(out, end, TKQTouchPoint{end.IdS, end.LastX, end.LastY}, GF_END);
    Touches().erase(wnd);
  }
  return out.Sent();
}

}  // namespace

bool KQTouchpadGestureInput(TWinControl* Target, TKQTouchpadGesture Kind, double X, double Y,
                            double Value, double DX, double DY) {
  if (!Target || !Target->HandleAllocated()) return false;
  TSender out(Target);
  const HWND wnd = out.Wnd();
  if (Kind == kqtgBegin || Pads().find(wnd) == Pads().end()) {
    if (Kind == kqtgEnd) return false;
    TPadState fresh;
    fresh.Seq.Instance = ++g_nextInstance;
    Pads()[wnd] = fresh;
    Target->Perform(WM_GESTURENOTIFY, 0, 0);
    if (!out.Alive()) {
      Pads().erase(wnd);
      GestureConfigs().erase(wnd);
      return false;
    }
    if (Kind == kqtgBegin) return false;
  }
  // Delivery may free the window (and this state with it): read and write through the map.
  auto state = [&]() -> TPadState* {
    auto it = Pads().find(wnd);
    return out.Alive() && it != Pads().end() ? &it->second : nullptr;
  };
  auto distance = [](double Scale) {
    return static_cast<uint64_t>(std::lround(kPadStartDistance * Scale));
  };
  TPadState* s = state();
  switch (Kind) {
    case kqtgZoom:
      if (!s->Zooming) {
        s->Zooming = true;
        s->Scale = 1;
        out.Send(s->Seq, GID_ZOOM, GF_BEGIN, X, Y, distance(1));
        if (!(s = state())) break;
      }
      // Bounded, so that the distance stays a 32-bit number above 0.
      s->Scale = std::clamp(s->Scale * (1 + Value), 0.001, 1e6);
      out.Send(s->Seq, GID_ZOOM, 0, X, Y, distance(s->Scale));
      break;
    case kqtgPan:
      if (!s->Panning) {
        s->Panning = true;
        s->PX = X;
        s->PY = Y;
        out.Send(s->Seq, GID_PAN, GF_BEGIN, X, Y, 0, GC_PAN);
        if (!(s = state())) break;
      }
      s->PX += DX;
      s->PY += DY;
      out.Send(s->Seq, GID_PAN, 0, s->PX, s->PY, 0, GC_PAN);
      break;
    case kqtgEnd: {
      const TPadState last = *s;
      TTouchState seq = last.Seq;
      Pads().erase(wnd);
      if (last.Zooming) out.Send(seq, GID_ZOOM, GF_END, X, Y, distance(last.Scale));
      if (last.Panning && out.Alive()) out.Send(seq, GID_PAN, GF_END, last.PX, last.PY, 0, GC_PAN);
      break;
    }
    default:
      break;
  }
  if (!out.Alive()) {
    Pads().erase(wnd);
    GestureConfigs().erase(wnd);
  }
  return out.Sent();
}

bool KQGestureGliding(TWinControl* Target) {
  return Target && Target->HandleAllocated() && Glides().count(Target->Handle()) > 0;
}
