#include "io/annotations.h"

#include "io/stream_fields.h"

void TKQPictrelAnnot::SaveToStream(TStream& Stream) const {
  kqfields::WriteBlock(Stream, Data());
}

void TKQPictrelAnnot::LoadFromStream(TStream& Stream) {
  Clear();
  SetData(kqfields::ReadBlock(Stream));
}
