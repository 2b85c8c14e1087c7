#include "platform/metadata_reader.h"

#include <string>

#include "platform/bound_library.h"
#include "platform/modules/metadata_module.h"

namespace {

KQ_OWN_MODULE(MetadataModule, "libkq_metadata.so", "metadata queries", "KQModuleMetadataOpenBlocks",
              "KQModuleMetadataClose", "KQModuleMetadataQuery", "KQModuleMetadataRelease")
KQ_BOUND_FUNCTION(MetadataModule, KQModuleMetadataOpenBlocks);
KQ_BOUND_RELEASE(MetadataModule, KQModuleMetadataClose);
KQ_BOUND_FUNCTION(MetadataModule, KQModuleMetadataQuery);
KQ_BOUND_RELEASE(MetadataModule, KQModuleMetadataRelease);

// Calls of the module (inside this namespace its names are the bound ones).
void* OpenReader(const TKQMetadataBlocks& B) {
  if (!MetadataModule().Available()) return nullptr;
  const KQMetadataBlockList list{B.Exif.data(), B.Exif.size(), B.Xmp.data(),
                                 B.Xmp.size(),  B.Iptc.data(), B.Iptc.size()};
  return KQModuleMetadataOpenBlocks(&list);
}
void CloseReader(void* Reader) {
  KQModuleMetadataClose(Reader);
}

tagPROPVARIANT QueryReader(const void* Reader, const std::string& Path) {
  tagPROPVARIANT r;
  if (!Reader) return r;
  KQMetadataAnswer a{};
  KQModuleMetadataQuery(Reader, Path.c_str(), &a);
  r.vt = a.Type;
  r.hVal = a.Signed;
  r.uhVal = a.Unsigned;
  r.dblVal = a.Real;
  if (a.Text) r.pszVal.assign(a.Text, a.TextLength);
  if (a.Blob) r.blob.assign(a.Blob, a.Blob + a.BlobLength);
  if (a.SignedList) r.cah.assign(a.SignedList, a.SignedList + a.SignedCount);
  if (a.UnsignedList) r.cauh.assign(a.UnsignedList, a.UnsignedList + a.UnsignedCount);
  if (a.RealList) r.cadbl.assign(a.RealList, a.RealList + a.RealCount);
  for (size_t i = 0; i < a.TextCount; ++i) r.calpstr.emplace_back(a.Texts[i], a.TextLengths[i]);
  KQModuleMetadataRelease(&a);
  return r;
}

}  // namespace

TKQBoundLibrary& KQMetadataModule() {
  return MetadataModule();
}

struct TKQMetadataReader::TImpl {
  void* Reader = nullptr;
  ~TImpl() { CloseReader(Reader); }
};

TKQMetadataReader::TKQMetadataReader() : fImpl(std::make_unique<TImpl>()) {}
TKQMetadataReader::~TKQMetadataReader() = default;

bool TKQMetadataReader::Open(const TKQMetadataBlocks& Blocks) {
  fImpl = std::make_unique<TImpl>();
  fImpl->Reader = OpenReader(Blocks);
  return fImpl->Reader != nullptr;
}

tagPROPVARIANT TKQMetadataReader::Query(const std::string& Path) const {
  return QueryReader(fImpl->Reader, Path);
}
