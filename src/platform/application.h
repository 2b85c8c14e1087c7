#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "base/export.h"
#include "platform/component.h"

using TExceptionEvent = std::function<void(TObject* Sender, std::exception_ptr E)>;

// The program's one application: the user-interface thread's event loop, which delivers posted
// messages, Synchronize calls and timer ticks. Everything but Terminate() runs on the thread
// that constructed it, which becomes the user-interface thread.
class KQ_API TApplication : public TComponent {
 public:
  // Adopts the environment's locale, but numbers keep the "C" locale whatever it asks for. The
  // windowing application is made the first time a window, a dialog or another service of the
  // windowing system is needed (unless the program made one); it takes argc and argv then, so
  // they must outlive this object. Until then the loop below runs without it, and what is
  // queued moves to its loop when it comes. Throws std::logic_error when another TApplication
  // exists.
  TApplication(int& argc, char** argv);
  // Frees the owned components, stops the timers, then the windowing application if it made it.
  ~TApplication() override;

  // Defaults to the program file's name.
  const std::string& Title() const { return title_; }
  void SetTitle(const std::string& Value) { title_ = Value; }

  // Handles messages until Terminate(); returns at once when already terminated.
  void Run();
  // Any thread. Run() returns once the loop sees it; it stays terminated.
  void Terminate();
  bool Terminated() const { return terminated_.load(); }

  // These ignore Terminated().
  // Handles what is pending now, without waiting.
  void ProcessMessages();
  // Waits until something arrives and handles it.
  void HandleMessage();
  // Handles messages for Milliseconds.
  void ProcessMessagesFor(int Milliseconds);
  // Handles messages until Done() holds (checked at least every 10 ms) or TimeoutMs pass.
  // Returns Done().
  bool ProcessMessagesUntil(const std::function<bool()>& Done, int TimeoutMs);

  // Where an exception that leaves an event handler (input, paint, timers, posted messages,
  // modal loops) or a destructor ends up: OnException when set; otherwise the error
  // box with the exception's message (error icon, OK, the title as caption) through
  // KQMessageBox; a line on standard error instead off the user-interface thread, and for a
  // failure while that box is up. The event loop and the open form go on.
  void HandleException(TObject* Sender, std::exception_ptr E) noexcept;
  TExceptionEvent OnException;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string title_;
  std::atomic<bool> terminated_{false};
};

extern KQ_API TApplication* Application;
