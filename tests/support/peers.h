#pragma once

// The peer tools that make fixtures and reference results at test time
// (ImageMagick, netpbm, the libjpeg tools, exiftool, pngcheck, LittleCMS's
// tools, python3) and the package files some tests read (a CMYK profile).
//
// A missing peer skips the test with the reason; with CI=true in the
// environment it fails the test instead, naming what is missing, so that a
// package left out of scripts/deps cannot pass as a green run.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace kqtest {

// True when a program of that name is on the PATH.
bool HaveTool(const std::string& Program);
// Whether the run is a CI run (CI=true or CI=1).
bool UnderCI();
// What of Peers is missing, as a message naming each; empty when all are
// there. A peer is a program on the PATH or, given as an absolute path, a
// file installed by a package.
std::string MissingPeers(std::initializer_list<std::string> Peers);
// For checks a test adds when a peer is there: true when every peer is;
// otherwise false, and under CI the test is failed (not stopped) naming them.
bool PeersPresent(std::initializer_list<std::string> Peers);

// Runs a shell command with its output discarded; true when it exits with 0.
bool RunTool(const std::string& Command);
// Standard output of a shell command; empty when it fails.
std::vector<uint8_t> RunCapture(const std::string& Command);
// Standard output of a shell command, whatever its exit status.
std::string CaptureText(const std::string& Command);
// Text as one word of a shell command, whatever it holds (single quotes).
std::string ShellQuoted(const std::string& Text);

// Each text of Bytes decoded by Python's codec of that name ("utf-16-le",
// "cp1252"), what it cannot decode replaced by U+FFFD, as UTF-8; one
// python3 run for them all. Empty when python3 fails.
std::vector<std::string> PythonDecoded(const std::string& Codec,
                                       const std::vector<std::string>& Bytes);

}  // namespace kqtest

// Something scripts/deps provides is missing: skips the test with Message,
// or fails it under CI. Usable in test bodies and in SetUp.
#define KQ_MISSING_PREREQUISITE(Message)           \
  do {                                             \
    const std::string kqMissing_ = Message;        \
    if (::kqtest::UnderCI()) FAIL() << kqMissing_; \
    GTEST_SKIP() << kqMissing_;                    \
  } while (0)

// Skips the test (fails it under CI) unless every peer given is there.
#define KQ_REQUIRE_PEERS(...)                                                  \
  do {                                                                         \
    const std::string kqMissingPeers_ = ::kqtest::MissingPeers({__VA_ARGS__}); \
    if (!kqMissingPeers_.empty()) KQ_MISSING_PREREQUISITE(kqMissingPeers_);    \
  } while (0)
