/*
 * Asks the shell which helper programs are there and runs them, handing their output back to the
 * tests as bytes or text. Checks for a missing peer go through MissingPeers, which builds the
 * message that PeersPresent reports as a test failure under CI. PythonDecoded goes through
 * CaptureText, which keeps output whatever the exit status, so it judges success by the output
 * itself.
 */
#include "support/peers.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kqtest {

bool HaveTool(const std::string& Program) {
  return RunTool("command -v '" + Program + "'");
}

bool UnderCI() {
  const char* ci = std::getenv("CI");
  return ci && (std::strcmp(ci, "true") == 0 || std::strcmp(ci, "1") == 0);
}

std::string MissingPeers(std::initializer_list<std::string> Peers) {
  std::string missing;
  for (const std::string& peer : Peers) {
    struct stat st;
    const bool there = peer.starts_with("/") ? ::stat(peer.c_str(), &st) == 0 : HaveTool(peer);
    if (there) continue;
    missing += missing.empty() ? "" : ", ";
    missing += peer;
  }
  if (missing.empty()) return missing;
  return "peer missing: " + missing + " (installed by scripts/deps)";
}

bool PeersPresent(std::initializer_list<std::string> Peers) {
  const std::string missing = MissingPeers(Peers);
  if (missing.empty()) return true;
  if (UnderCI()) ADD_FAILURE() << missing;
  return false;
}

bool RunTool(const std::string& Command) {
  // The parentheses make a subshell, so the redirections cover the whole of Command even when it
  // is a list joined by ; or &&.
  return std::system(("( " + Command + " ) >/dev/null 2>&1").c_str()) == 0;
}

std::vector<uint8_t> RunCapture(const std::string& Command) {
  std::vector<uint8_t> out;
  FILE* p = popen(Command.c_str(), "r");
  if (!p) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
  // A command that fails halfway may already have written something; that partial output is
  // dropped.
  if (pclose(p) != 0) out.clear();
  return out;
}

std::string CaptureText(const std::string& Command) {
  std::string out;
  if (FILE* p = popen(Command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

std::vector<std::string> PythonDecoded(const std::string& Codec,
                                       const std::vector<std::string>& Bytes) {
  std::string command =
      "/usr/bin/python3 -c 'import sys\n"
      "for h in sys.argv[2:]: print(bytes.fromhex(h[1:]).decode(sys.argv[1], \"replace\")"
      ".encode(\"utf-8\").hex())' " +
      ShellQuoted(Codec);
  for (const std::string& b : Bytes) {
    command += " x";  // no empty word
    for (const char c : b) {
      static const char kHex[] = "0123456789abcdef";
      // Without the cast a char above 0x7F could be negative and index before the table.
      command += kHex[static_cast<uint8_t>(c) >> 4];
      command += kHex[static_cast<uint8_t>(c) & 15];
    }
  }
  const std::string out = CaptureText(command);
  std::vector<std::string> texts;
  for (size_t from = 0; from < out.size();) {
    const size_t end = out.find('\n', from);
    if (end == std::string::npos) return {};
    std::string text;
    for (size_t i = from; i + 1 < end; i += 2)
      text += static_cast<char>(std::stoi(out.substr(i, 2), nullptr, 16));
    texts.push_back(std::move(text));
    from = end + 1;
  }
  // One line per input is expected; any other count means the run broke off, so no partial list is
  // returned.
  if (texts.size() != Bytes.size()) return {};
  return texts;
}

std::string ShellQuoted(const std::string& Text) {
  std::string q = "'";
  // A quote cannot be escaped inside single quotes, so the word is closed, an escaped quote added
  // and the word reopened: it's becomes 'it'\''s'.
  for (char c : Text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace kqtest
