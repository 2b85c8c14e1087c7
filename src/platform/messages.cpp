#include "platform/messages.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimerEvent>

#include <atomic>
#include <exception>
#include <mutex>
#include <unordered_map>

#include "platform/detail.h"
#include "platform/object.h"
#include "platform/thread.h"

namespace {

std::atomic<std::thread::id>& MainThreadSlot() {
  static std::atomic<std::thread::id> slot{std::this_thread::get_id()};
  return slot;
}
// Claims the slot during static initialisation, so that a first query from a worker thread
// cannot make that worker the main thread.
[[maybe_unused]] const bool g_main_thread_claimed = (MainThreadSlot(), true);

QEvent::Type MessageEventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

QEvent::Type WakeEventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

class MessageEvent : public QEvent {
 public:
  MessageEvent(HWND wnd, uint32_t msg, uintptr_t wparam, intptr_t lparam, uint64_t seq)
      : QEvent(MessageEventType()), wnd_(wnd), message_{msg, wparam, lparam, 0}, seq_(seq) {}

  HWND wnd() const { return wnd_; }
  const TMessage& message() const { return message_; }
  uint64_t seq() const { return seq_; }

 private:
  HWND wnd_;
  TMessage message_;
  uint64_t seq_;
};

// What RemovePostedMessages matches: target, message and lParam.
struct PostKey {
  HWND wnd;
  uint32_t msg;
  intptr_t lparam;
  bool operator==(const PostKey&) const = default;
};

struct PostKeyHash {
  size_t operator()(const PostKey& k) const {
    return std::hash<uint64_t>()(k.wnd) ^ (std::hash<uint64_t>()(k.msg) << 1) ^
           (std::hash<intptr_t>()(k.lparam) << 7);
  }
};

// Queued messages per key and, for removed ones, the last sequence number dropped. Qt's queue
// cannot be searched for one message, so removal marks and delivery skips.
struct PendingPost {
  uint64_t count = 0;
  uint64_t dropUpTo = 0;
};

intptr_t DeliverNow(HWND wnd, uint32_t msg, uintptr_t wparam, intptr_t lparam);
void DeliverPosted(const MessageEvent& e);
void OrderAfterPoster();

// Lives on the user-interface thread for as long as the application does.
class Host : public QObject {
 public:
  bool event(QEvent* e) override {
    OrderAfterPoster();
    if (e->type() == MessageEventType()) {
      DeliverPosted(*static_cast<MessageEvent*>(e));
      return true;
    }
    if (e->type() == WakeEventType()) {
      CheckSynchronize();
      return true;
    }
    return QObject::event(e);
  }

 protected:
  void timerEvent(QTimerEvent* e) override { platform_detail::FireTimer(e->timerId()); }
};

struct Registry {
  std::mutex mutex;
  std::unordered_map<HWND, TMessageTarget*> targets;
  Host* host = nullptr;
  uint64_t nextSeq = 0;
  std::unordered_map<PostKey, PendingPost, PostKeyHash> pending;
};

// Never destroyed: targets with static storage may outlive any static registry.
Registry& Reg() {
  static Registry& registry = *new Registry;
  return registry;
}

std::atomic<HWND> g_next_handle{1};

// Events are posted under the registry lock. Qt's own queue lock is invisible to
// ThreadSanitizer, so taking ours here is what orders our reads after the poster's writes.
void OrderAfterPoster() {
  std::lock_guard lock(Reg().mutex);
}

TMessageTarget* Lookup(HWND wnd) {
  Registry& r = Reg();
  std::lock_guard lock(r.mutex);
  auto it = r.targets.find(wnd);
  return it == r.targets.end() ? nullptr : it->second;
}

intptr_t DeliverNow(HWND wnd, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  TMessageTarget* target = Lookup(wnd);
  if (target == nullptr) return 0;
  TMessage m{msg, wparam, lparam, 0};
  target->WndProc(m);
  return m.Result;
}

// Counts the message as delivered; false when it was removed.
bool TakePending(const MessageEvent& e) {
  Registry& r = Reg();
  std::lock_guard lock(r.mutex);
  const PostKey key{e.wnd(), e.message().Msg, e.message().LParam};
  auto it = r.pending.find(key);
  if (it == r.pending.end()) return true;
  const bool removed = e.seq() <= it->second.dropUpTo;
  if (--it->second.count == 0) r.pending.erase(it);
  return !removed;
}

void DeliverPosted(const MessageEvent& e) {
  if (!TakePending(e)) return;
  TMessage m = e.message();
  TMessageTarget* target = Lookup(e.wnd());
  if (target == nullptr) return;  // destroyed since it was posted
  // Taken before the call: WndProc may free its own target.
  TObject* sender = dynamic_cast<TObject*>(target);
  platform_detail::GuardEvent(sender, [&] { target->WndProc(m); });
}

}  // namespace

TMessageTarget::TMessageTarget() : handle_(g_next_handle.fetch_add(1)) {
  Registry& r = Reg();
  std::lock_guard lock(r.mutex);
  r.targets.emplace(handle_, this);
}

TMessageTarget::~TMessageTarget() {
  Registry& r = Reg();
  std::lock_guard lock(r.mutex);
  r.targets.erase(handle_);
}

void TMessageTarget::WndProc(TMessage&) {}

bool PostMessage(HWND Wnd, uint32_t Msg, uintptr_t WParam, intptr_t LParam) {
  Registry& r = Reg();
  std::lock_guard lock(r.mutex);
  if (r.host == nullptr || r.targets.count(Wnd) == 0) return false;
  const uint64_t seq = ++r.nextSeq;
  ++r.pending[PostKey{Wnd, Msg, LParam}].count;
  QCoreApplication::postEvent(r.host, new MessageEvent(Wnd, Msg, WParam, LParam, seq));
  return true;
}

void RemovePostedMessages(HWND Wnd, uint32_t Msg, intptr_t LParam) {
  Registry& r = Reg();
  std::lock_guard lock(r.mutex);
  auto it = r.pending.find(PostKey{Wnd, Msg, LParam});
  if (it != r.pending.end()) it->second.dropUpTo = r.nextSeq;
}

intptr_t SendMessage(HWND Wnd, uint32_t Msg, uintptr_t WParam, intptr_t LParam) {
  if (IsMainThread()) return DeliverNow(Wnd, Msg, WParam, LParam);
  // Without a running application nothing is bound to serve the call: fail rather than hang.
  if (!platform_detail::HostRunning() || Lookup(Wnd) == nullptr) return 0;
  intptr_t result = 0;
  TThread::Synchronize(nullptr, [&] { result = DeliverNow(Wnd, Msg, WParam, LParam); });
  return result;
}

std::thread::id MainThreadID() {
  return MainThreadSlot().load();
}

bool IsMainThread() {
  return std::this_thread::get_id() == MainThreadID();
}

namespace platform_detail {

void SetMainThread(std::thread::id Id) {
  MainThreadSlot().store(Id);
}

void StartHost() {
  auto* host = new Host;
  {
    Registry& r = Reg();
    std::lock_guard lock(r.mutex);
    delete r.host;
    r.host = host;
  }
  // Workers may have queued Synchronize calls before there was a loop to wake.
  WakeMainThread();
}

void StopHost() {
  Host* host;
  {
    Registry& r = Reg();
    std::lock_guard lock(r.mutex);
    host = r.host;
    r.host = nullptr;
    r.pending.clear();  // their events go with the host
  }
  // Outside our lock: Qt takes its own queue lock to drop the host's pending events.
  delete host;
}

bool HostRunning() {
  Registry& r = Reg();
  std::lock_guard lock(r.mutex);
  return r.host != nullptr;
}

void WakeMainThread() {
  Registry& r = Reg();
  std::lock_guard lock(r.mutex);
  if (r.host != nullptr) QCoreApplication::postEvent(r.host, new QEvent(WakeEventType()));
}

int StartHostTimer(int IntervalMs) {
  Host* host;
  {
    Registry& r = Reg();
    std::lock_guard lock(r.mutex);
    host = r.host;
  }
  return host == nullptr ? 0 : host->startTimer(IntervalMs);
}

void StopHostTimer(int Id) {
  Host* host;
  {
    Registry& r = Reg();
    std::lock_guard lock(r.mutex);
    host = r.host;
  }
  if (host != nullptr && Id != 0) host->killTimer(Id);
}

}  // namespace platform_detail
