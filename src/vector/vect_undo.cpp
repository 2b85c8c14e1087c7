// Object undo: snapshots of every object as KQV streams, kept by the layer
// or in the processing component's undo list.

#include "platform/stream.h"
#include "proc/pictrel_proc.h"
#include "vector/pictrel_vect.h"

void TPictrelVect::DoAutoUndo() {
  fSavedUndo = fObjAutoUndo;
  if (!fObjAutoUndo) return;
  if (fObjUndoMode == kqumShared)
    Proc()->SaveUndo(kquObject);
  else
    ObjSaveUndo();
}

void TPictrelVect::ObjSaveUndo() {
  if (fObjUndoLimit == 0) return;
  auto entry = std::make_unique<TMemoryStream>();
  SaveToStreamKQV(*entry, kKQVAll);
  AddUndoEntry(std::move(entry));
  if (fOnSaveUndo) fOnSaveUndo(this, kquObject);
}

// Drops the oldest entries, at the front, until one more fits. The loop also catches up after the
// limit was lowered: 5 entries under a limit of 3 lose three before the push.
void TPictrelVect::AddUndoEntry(std::unique_ptr<TMemoryStream> Entry) {
  while (!fObjUndoList.empty() && static_cast<int32_t>(fObjUndoList.size()) >= fObjUndoLimit)
    fObjUndoList.erase(fObjUndoList.begin());
  fObjUndoList.push_back(std::move(Entry));
}

// Position 0 is the newest snapshot: with 3 entries it reads index 2. The entry stays in the list,
// so its stream is rewound before each load.
void TPictrelVect::ObjUndoAt(int32_t Position) {
  const auto count = static_cast<int32_t>(fObjUndoList.size());
  if (Position < 0 || Position >= count) return;
  TMemoryStream& entry = *fObjUndoList[count - Position - 1];
  entry.SetPosition(0);
  LoadFromStreamKQV(entry, false);
}

// Discards just the newest snapshot; the older ones stay.
void TPictrelVect::ObjClearUndo() {
  if (!fObjUndoList.empty()) fObjUndoList.pop_back();
}

void TPictrelVect::ObjClearAllUndo() {
  fObjUndoList.clear();
}
