#pragma once

// The row decoder of one TIFF block (or one plane of a planar strip): the
// state that fax, LZW, Deflate and PackBits keep from row to row.

#include <cstdint>
#include <memory>
#include <vector>

class TTIFFReaderContext;
class TKQTIFFLZWDecoder;

class TTIFFRowDecoder {
 public:
  // Block: the block's bytes (BlockSize of them); RowLength: bytes of one
  // decompressed row of Width pixels; Rows: the rows the block holds.
  TTIFFRowDecoder(const TTIFFReaderContext& Context, const uint8_t* Block, int64_t BlockSize,
                  int64_t RowLength, int32_t Width, int32_t Rows);
  ~TTIFFRowDecoder();
  TTIFFRowDecoder(const TTIFFRowDecoder&) = delete;
  TTIFFRowDecoder& operator=(const TTIFFRowDecoder&) = delete;

  // Starts on another block of the same row length, width and kind,
  // keeping the buffers.
  void Restart(const uint8_t* Block, int64_t BlockSize, int32_t Rows);
  // One sample a row (a plane of planar-separate data).
  void SetPlanar(bool Planar) { fPlanar = Planar; }
  // The next row as the converter takes it: decompressed, its samples
  // expanded, the predictor undone. Into, when given, may receive it (room
  // for RowLength bytes): the result then points there, and otherwise at
  // the row decoder's own buffer. nullptr with Failed set as Decompress.
  const uint8_t* Prepared(int32_t RowIndex, bool& Failed, uint8_t* Into = nullptr);
  // The next row, RowLength bytes valid until the next call; nullptr with
  // Failed set when the LZW decoder rejects the data.
  const uint8_t* Decompress(int32_t RowIndex, bool& Failed);
  // Samples of 2 to 7 bits to one byte each (grey scaled); Row then points
  // at the expanded samples.
  void Expand(const uint8_t*& Row);
  // Uncompressed, modified Huffman and PackBits data advance a read
  // pointer; true once it reached the block's end.
  bool ReadPointerAtEnd() const;

 private:
  void PackBitsRow(uint8_t* Out);
  // Ends the state the application's LZW slot keeps for this block.
  void FreeSlotState();
  // The library's own LZW decoder on this block (made on first use), or
  // nullptr when the slot holds another.
  TKQTIFFLZWDecoder* OwnLZW();

  const TTIFFReaderContext& fC;
  const uint8_t* fBlock;
  int64_t fSize;
  int64_t fRowLength;
  int32_t fWidth;
  int32_t fRows;
  bool fPlanar = false;
  int64_t fReadPointer = 0;
  int64_t fBitPosition = 0;
  std::vector<uint8_t> fRow, fExpanded, fReference, fInflated, fLZWBlock;
  bool fInflatedDone = false;
  void* fLZWId = nullptr;
  // The library's own LZW decoder, run without the slot's padded copy.
  std::unique_ptr<TKQTIFFLZWDecoder> fLZW;
};
