#include "codecs/dicom_test_support.h"

#include <regex>
#include <sstream>

#include "support/files.h"
#include "support/peers.h"

namespace kqtest {

std::vector<TDumpedElement> ParseDcmdump(const std::string& Text) {
  std::vector<TDumpedElement> out;
  std::istringstream in(Text);
  std::string line;
  static const std::regex re(R"(^( *)\(([0-9a-f]{4}),([0-9a-f]{4})\) (\S\S) (.*?)\s+#.*$)");
  std::smatch m;
  while (std::getline(in, line)) {
    if (!std::regex_match(line, m, re)) continue;
    TDumpedElement e;
    e.Depth = static_cast<int>(m[1].length()) / 2;
    e.Group = static_cast<uint16_t>(std::stoul(m[2], nullptr, 16));
    e.Element = static_cast<uint16_t>(std::stoul(m[3], nullptr, 16));
    if (e.Group == 0xFFFE) continue;
    e.VR = m[4];
    std::string v = m[5];
    if (v.size() >= 2 && v.front() == '[' && v.back() == ']') v = v.substr(1, v.size() - 2);
    e.Value = v;
    out.push_back(e);
  }
  return out;
}

std::vector<TDumpedElement> FlattenTags(const TKQDicomTags& Tags, int Depth) {
  std::vector<TDumpedElement> out;
  for (int32_t i = 0; i < Tags.Count(); ++i) {
    const TKQDicomTag& t = *Tags.GetTag(i);
    TDumpedElement e;
    e.Depth = Depth;
    e.Group = t.Group;
    e.Element = t.Element;
    e.VR = KQDicomVRToString(t.DataType);
    e.Value = Tags.GetTagString(i);
    while (!e.Value.empty() && (e.Value.back() == ' ')) e.Value.pop_back();
    out.push_back(e);
    for (const auto& item : t.Children) {
      const auto nested = FlattenTags(*item, Depth + 2);
      out.insert(out.end(), nested.begin(), nested.end());
    }
  }
  return out;
}

std::vector<uint8_t> ExportPixelData(const std::string& File, const std::string& Dir) {
  if (!RunTool("dcmdump -q +W '" + Dir + "' '" + File + "' > /dev/null")) return {};
  for (const std::string& name : FolderEntries(Dir))
    if (name.find("7fe0,0010") != std::string::npos || name.find(".raw") != std::string::npos)
      return ReadFileBytes(Dir + "/" + name);
  return {};
}

}  // namespace kqtest
