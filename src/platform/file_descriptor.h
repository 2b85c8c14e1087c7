#pragma once

// A descriptor of the system's, closed when its holder ends: every path out of the code that
// opened it (a return, an exception) closes it.

#include <unistd.h>

#include <optional>
#include <utility>

class TFd {
 public:
  explicit TFd(int Fd = -1) : fd_(Fd) {}
  TFd(TFd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  TFd& operator=(TFd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  ~TFd() {
    if (fd_ >= 0) close(fd_);
  }
  int Get() const { return fd_; }
  // Gives the descriptor up without closing it (it stays open, its number the caller's).
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Whether the process's descriptors can be opened by name through /proc/self/fd (a chroot or a
// sandbox may have no /proc mounted): asked once, the answer holds while the process runs.
bool KQProcDescriptorsReachable();
// Tests: the answer KQProcDescriptorsReachable gives from now on; std::nullopt gives the
// system's again.
void KQSetProcDescriptorsReachable(std::optional<bool> Reachable);
