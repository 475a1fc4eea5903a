#pragma once
#include <cstdint>

// The records inside the packed stream besides LZ symbols: filter records
// (after LZ symbol 257 or PPM command 3) and the start and commands of PPM
// blocks.

// A filter record's first byte: flags in the top five bits, the size of the
// body in the low three.
constexpr uint32_t FilterRecordNewNumber = 0x80;   // the filter's number follows; else the last one's
constexpr uint32_t FilterRecordStartBias = 0x40;   // the block starts FilterRecordStartOffset further on
constexpr uint32_t FilterRecordStartOffset = 258;
constexpr uint32_t FilterRecordNewLength = 0x20;   // the block length follows; else the number's last one
constexpr uint32_t FilterRecordRegisters = 0x10;   // a mask of registers and their values follow
constexpr uint32_t FilterRecordGlobalData = 0x08;  // data for the global area follows
constexpr uint32_t FilterRecordFlagBits = 0xF8;
// The low bits: the body's size less one, or one of these two.
constexpr uint32_t FilterRecordSizeMask = 7;
constexpr uint32_t FilterRecordSizeInByte = 6;  // the size less FilterRecordByteSizeBase follows in a byte
constexpr uint32_t FilterRecordSizeInWord = 7;  // the size follows in two bytes, high first
constexpr uint32_t FilterRecordByteSizeBase = 7;

// A PPM block's first byte (its top bit is what marks the block as PPM).
constexpr uint32_t PpmBlockFlag = 0x80;
constexpr uint32_t PpmHasEscape = 0x40;    // a new escape byte follows
constexpr uint32_t PpmResetModel = 0x20;   // a new model: a byte of megabytes less one follows
constexpr uint32_t PpmOrderMask = 0x1F;    // with PpmResetModel: the order's code
// The escape byte after a non-solid start.
constexpr uint32_t PpmInitialEscape = 2;

// Orders 2 to 16 are sent as order - 1; higher ones, from 19 up in steps of
// 3, as 15 + (order - 16) / 3.
constexpr int PpmOrderOfCode(uint32_t code) {
  return int(code) + 1 > 16 ? 16 + (int(code) + 1 - 16) * 3 : int(code) + 1;
}

// What the byte after a decoded escape byte means.
constexpr int PpmCommandNewBlock = 0;   // a block header follows (LZ or PPM)
constexpr int PpmCommandLiteral = 1;    // the escape byte itself, as a literal
constexpr int PpmCommandEndOfFile = 2;
constexpr int PpmCommandFilter = 3;     // a filter record follows
constexpr int PpmCommandMatch = 4;      // 3 bytes distance - 2, 1 byte length - 32
constexpr int PpmCommandRun = 5;        // 1 byte length - 4 at distance 1
constexpr uint32_t PpmMatchMinDistance = 2;
constexpr uint32_t PpmMatchMinLength = 32;
constexpr uint32_t PpmRunMinLength = 4;
