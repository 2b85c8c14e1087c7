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
  return std::system(("( " + Command + " ) >/dev/null 2>&1").c_str()) == 0;
}

std::vector<uint8_t> RunCapture(const std::string& Command) {
  std::vector<uint8_t> out;
  FILE* p = popen(Command.c_str(), "r");
  if (!p) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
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

std::string ShellQuoted(const std::string& Text) {
  std::string q = "'";
  for (char c : Text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace kqtest
