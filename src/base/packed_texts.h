// A list of texts kept as one block of characters and the offsets of each
// text in it. An array of pointers to texts is data the loader relocates at
// each start of every program that holds the shared library (a page written
// for every 512 texts), whether the program ever reads the list or not; the
// packed list is plain read-only data that is only read where it is used.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

template <size_t Count, size_t Chars>
struct TKQPackedTexts {
  std::array<char, Chars> chars{};
  std::array<uint32_t, Count> offsets{};

  // The text at Index (0-terminated), Index below Count.
  constexpr const char* operator[](size_t Index) const { return chars.data() + offsets[Index]; }
  static constexpr size_t size() { return Count; }
};

namespace kq_packed_texts_detail {
template <size_t N>
constexpr size_t TotalChars(const std::array<std::string_view, N>& Texts) {
  size_t n = 0;
  for (std::string_view t : Texts) n += t.size() + 1;
  return n;
}
}  // namespace kq_packed_texts_detail

// The texts that TMake (a lambda without captures that returns a
// std::array<std::string_view, N>) lists, packed at compile time:
//   constexpr auto kNames =
//       KQPackTexts([] { return std::array<std::string_view, 2>{"One", "Two"}; });
template <typename TMake>
constexpr auto KQPackTexts(TMake) {
  constexpr auto texts = TMake{}();
  constexpr size_t count = texts.size();
  TKQPackedTexts<count, kq_packed_texts_detail::TotalChars(texts)> packed;
  size_t at = 0;
  for (size_t i = 0; i < count; ++i) {
    packed.offsets[i] = static_cast<uint32_t>(at);
    for (char c : texts[i]) packed.chars[at++] = c;
    packed.chars[at++] = '\0';
  }
  return packed;
}
