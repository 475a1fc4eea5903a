#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "unpack/ppm_context_model.h"

// PPM blocks in the encoding direction: the decoder's context model driven by
// a range encoder that mirrors the decoder's range decoder step for step.
// Usage per block: StartBlock, any number of Encode* calls, FinishBlock. A
// block that ends with EncodeSwitchToLz is followed (byte-aligned) by an LZ
// block header; one that ends with EncodeEndOfFile ends the file's stream.
class PpmEncoder {
 public:
  PpmEncoder();
  ~PpmEncoder();
  PpmEncoder(const PpmEncoder&) = delete;
  PpmEncoder& operator=(const PpmEncoder&) = delete;

  // Appends the block parameters (flags, memory byte, escape byte) and starts
  // the range encoder. With reset, the model is rebuilt with `order` (2..16,
  // 19, 22, ... 64) and `memoryMb` (1..256); without it the model continues
  // and order/memoryMb are ignored (false if there is no model yet).
  // escape -1 keeps the current escape character (2 in a fresh encoder).
  bool StartBlock(std::vector<uint8_t>& out, bool reset, int order, int memoryMb,
                  int escape = -1);

  // A plain byte; the escape character itself is sent as escape, 1.
  void EncodeLiteral(uint8_t byte);
  // distance 1 with length 4..259, or distance 2..0x1000001 with length
  // 32..287. False (nothing written) for any other pair.
  bool EncodeMatch(uint32_t length, uint32_t distance);
  // Ends the block; an LZ block header follows.
  void EncodeSwitchToLz();
  // Ends the file's data.
  void EncodeEndOfFile();
  // A filter record: `flags` holds bits 7..3 of the record's first byte; the
  // length code is added here. count 1..65535.
  bool EncodeFilterRecord(uint8_t flags, const uint8_t* body, size_t count);
  // Flushes the range encoder. False if the model met a state it cannot
  // encode (the block's bytes must then be discarded by the caller).
  bool FinishBlock();

  uint32_t Escape() const { return escape_; }
  bool HasModel() const { return model_.Heap.HeapSize != 0; }
  // Resets to the state of a fresh encoder (escape 2) keeping the heap.
  void ResetEscape() { escape_ = 2; }
  // Releases the model memory.
  void StopHeap() { model_.Heap.StopHeap(); }
  // Whether a block could not start for want of model memory. Not reported
  // here: the encoder may run on a packing thread, and reports belong to the
  // main one.
  bool OutOfMemory() const { return outOfMemory_; }

 private:
  void EncodeByte(uint8_t symbol);
  void Encode(uint32_t lowCount, uint32_t highCount, uint32_t scale);
  void EncodeShift(uint32_t lowCount, uint32_t highCount);
  void Normalize();
  void Put(uint8_t byte) { out_->push_back(byte); }

  PpmContextModel model_;
  std::vector<uint8_t>* out_ = nullptr;
  uint32_t escape_ = 2;
  uint32_t low_ = 0;
  uint32_t range_ = 0;
  bool failed_ = false;
  bool open_ = false;
  bool outOfMemory_ = false;
  uint32_t collected_[256];
};
