#pragma once

// A test seam of the library (a KQ_TEST_HOOK variable or setter) set for
// one scope: whatever way the scope ends, a failed assertion's return or an
// exception included, the hook is taken off again, so that no later test of
// the program runs with a fake that belonged to another.
//
//   kqtest::THookScope modal(KQShowModalHook, [](TCustomForm&) { return mrOk; });
//   kqtest::THookScope disk(KQSetFreeDiskHook, [](const std::string&) { return 0; });

#include <functional>
#include <type_traits>
#include <utility>

namespace kqtest {

class [[nodiscard]] THookScope {
 public:
  // A hook held in a variable: the value it held comes back.
  template <typename T, typename V>
  requires(!std::is_function_v<T>) THookScope(T& Variable, V&& Value)
      : undo_([&Variable, old = std::exchange(Variable, T(std::forward<V>(Value)))]() mutable {
          Variable = std::move(old);
        }) {}

  // A hook installed through its setter: the setter is given an empty hook.
  template <typename H, typename V>
  THookScope(void (*Setter)(H), V&& Value) : undo_([Setter] { Setter(std::decay_t<H>{}); }) {
    Setter(std::decay_t<H>(std::forward<V>(Value)));
  }

  ~THookScope() { Restore(); }

  // Takes the hook off before the scope ends, for a test that goes on
  // without it; the end of the scope then does nothing more.
  void Restore() {
    if (undo_) std::exchange(undo_, nullptr)();
  }
  THookScope(const THookScope&) = delete;
  THookScope& operator=(const THookScope&) = delete;

 private:
  std::function<void()> undo_;
};

}  // namespace kqtest
