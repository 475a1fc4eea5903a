#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The register machine that runs filter programs over decoded blocks, and the
// parser that turns program text into commands. The filter machine owns one
// FilterVm and feeds it blocks; the seven standard programs are recognised
// while parsing and handed back to the machine's native routines.

// Memory: 0x40000 addressable bytes plus 4 so that a 32-bit access at the
// last addresses stays inside.
constexpr uint32_t FilterMemorySize = 0x40000;
constexpr uint32_t FilterMemoryMask = 0x3FFFF;
constexpr uint32_t FilterMemoryAllocSize = 0x40004;

// Global area: 8192 bytes at 0x3C000 (global data, then static data); the
// stack grows down from 0x40000.
constexpr uint32_t FilterGlobalAddress = 0x3C000;
constexpr uint32_t FilterGlobalAreaSize = 0x2000;
constexpr uint32_t FilterStackTop = 0x40000;

// Offsets of the fixed 64 bytes at the start of the global area.
constexpr uint32_t GlobalInitRegs = 0x00;      // R0..R6, 7 x 32 bits
constexpr uint32_t GlobalBlockLength = 0x1C;   // in: block length, out: output size
constexpr uint32_t GlobalOutputPos = 0x20;     // in: 0, out: output position
constexpr uint32_t GlobalWrittenLow = 0x24;    // bytes of this file written so far
constexpr uint32_t GlobalWrittenHigh = 0x28;
constexpr uint32_t GlobalUseCount = 0x2C;
constexpr uint32_t GlobalFixedSize = 0x40;     // record's global data starts here

constexpr uint32_t FilterRegisterCount = 8;    // R7 is the stack pointer
constexpr uint32_t FilterInitRegCount = 7;
// Fuzzing builds, whose every operation is checked, end looping programs
// sooner: the full budget would take them half a minute.
#ifdef QEL_FUZZING
constexpr int32_t FilterOperationBudget = 250000;
#else
constexpr int32_t FilterOperationBudget = 25000000;
#endif

constexpr uint32_t FlagCarry = 1;
constexpr uint32_t FlagZero = 2;
constexpr uint32_t FlagSign = 0x80000000u;

enum FilterOpCode : uint32_t {
  OpMove = 0, OpCompare = 1, OpAdd = 2, OpSubtract = 3,
  OpJumpZero = 4, OpJumpNotZero = 5, OpIncrement = 6, OpDecrement = 7,
  OpJump = 8, OpXor = 9, OpAnd = 10, OpOr = 11, OpTest = 12,
  OpJumpSign = 13, OpJumpNotSign = 14, OpJumpBelow = 15, OpJumpBelowEqual = 16,
  OpJumpAbove = 17, OpJumpAboveEqual = 18, OpPush = 19, OpPop = 20,
  OpCall = 21, OpReturn = 22, OpNot = 23, OpShiftLeft = 24, OpShiftRight = 25,
  OpShiftRightSigned = 26, OpNegate = 27, OpPushAll = 28, OpPopAll = 29,
  OpPushFlags = 30, OpPopFlags = 31, OpMoveZeroExtend = 32,
  OpMoveSignExtend = 33, OpExchange = 34, OpMultiply = 35, OpDivide = 36,
  OpAddCarry = 37, OpSubtractBorrow = 38, OpNoOperation = 39,
  OpStandardFilter = 40,
  FilterOpCodeCount = 41,
};

enum FilterOperandKindValue : uint32_t {
  OperandRegister = 0,
  OperandImmediate = 1,
  OperandMemory = 2,
  OperandNone = 3,
};

enum StandardFilterKind : uint32_t {
  StandardNone = 0,
  StandardE8 = 1,
  StandardE8E9 = 2,
  StandardIa64 = 3,
  StandardRgb = 4,
  StandardAudio = 5,
  StandardDelta = 6,
  StandardEscape = 7,
};

struct FilterOperand {
  uint32_t OperandKind = OperandNone;
  // Register number (register, and memory through a register), immediate
  // value, standard kind (code 40), or 0. An immediate written by a program
  // changes this field for good.
  uint32_t Value = 0;
  uint32_t Base = 0;            // displacement of a memory operand
  bool HasRegister = false;     // memory operand: Base + Regs[Value]
};

struct FilterCommand {
  uint32_t OpCode = OpReturn;
  bool ByteMode = false;
  FilterOperand Op1;
  FilterOperand Op2;
};

// A parsed program (in a definition) or a run's view of one (in a pending
// filter, which shares the definition's commands).
struct FilterProgram {
  std::vector<FilterCommand> Commands;
  FilterCommand* SharedCommands = nullptr;  // not owned
  uint32_t CommandCount = 0;                // of SharedCommands
  std::vector<uint8_t> GlobalArea;          // at least 64 bytes when run
  std::vector<uint8_t> StaticArea;
  uint32_t InitRegs[FilterInitRegCount] = {};
  uint8_t* Output = nullptr;                // inside the machine's Memory
  uint32_t OutputSize = 0;
};

// Standard program kind for (text length, CRC32 of the whole text), or
// StandardNone.
uint32_t FindStandardFilter(uint32_t length, uint32_t crc);

// Parses program text into program.Commands (always ending with a return)
// and program.StaticArea. A text whose check byte fails parses as a lone
// return; a standard text parses as {code 40 with the kind, return}, unless
// recognizeStandard is false (tests that run a standard text as it stands).
void PrepareProgram(const uint8_t* code, uint32_t length, FilterProgram& program,
                    bool recognizeStandard = true);

class FilterVm {
 public:
  // Called for code 40; the handler reads R0/R1/R4/R6 and the memory and
  // writes the block result and global values itself.
  using StandardFilterHandler = void (*)(void* context, uint32_t kind, FilterVm& vm);

  FilterVm();
  ~FilterVm();
  FilterVm(const FilterVm&) = delete;
  FilterVm& operator=(const FilterVm&) = delete;

  // Obtains the zero-filled memory once; false when it cannot be had.
  bool ObtainMemory();

  void SetStandardFilterHandler(StandardFilterHandler handler, void* context) {
    standardHandler_ = handler;
    standardContext_ = context;
  }

  // Runs from command 0 with the current registers, flags and memory. True
  // when the program ends; false when the budget ran out (the caller then
  // reduces the definition to a return). `count` must be at least 1.
  bool ExecuteProgram(FilterCommand* commands, uint32_t count);

  uint8_t* Memory = nullptr;  // FilterMemoryAllocSize bytes once obtained
  uint32_t Regs[FilterRegisterCount] = {};
  uint32_t Flags = 0;

 private:
  std::unique_ptr<uint8_t[]> memoryOwner_;
  StandardFilterHandler standardHandler_ = nullptr;
  void* standardContext_ = nullptr;
};

// Little-endian access to the machine's memory; callers keep addr within
// FilterMemoryAllocSize - 4.
inline uint32_t FilterLoad32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
         (uint32_t(p[3]) << 24);
}
inline void FilterStore32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
