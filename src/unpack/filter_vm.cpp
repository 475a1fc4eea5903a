/*
 * Compiles filter program texts into command lists and runs them in a small virtual machine.
 * PrepareProgram checks the text's leading check byte. A text matching a known length and CRC-32
 * becomes one standard-filter command; otherwise it reads an optional static data area, then
 * commands, turning relative jump targets into command indices. Every list ends with a return.
 * ExecuteProgram interprets a list over eight registers, flags and memory, masking each memory
 * address into range, and a budget limits taken jumps, calls and returns. Standard-filter commands
 * go to a handler the owner registers.
 */
#include "unpack/filter_vm.h"

#include <new>

#include "core/crc32.h"

namespace {

// Program texts are read MSB-first from a private reader: it holds the first
// 32768 bytes of the text and yields zero bits past them, so a truncated or
// hostile text can never make the parser read outside its buffer.
class ProgramBits {
 public:
  ProgramBits(const uint8_t* data, uint32_t size) : data_(data), size_(size) {}

  // Three bytes are loaded so any bit offset fits. Example: at bit offset 3 the 24-bit value is
  // shifted right by 5 and masked, leaving the 16 bits from that offset on.
  uint32_t Peek16() const {
    uint32_t byte = bitPos_ >> 3;
    uint32_t v = (ByteAt(byte) << 16) | (ByteAt(byte + 1) << 8) | ByteAt(byte + 2);
    return (v >> (8 - (bitPos_ & 7))) & 0xFFFF;
  }
  void AddBits(uint32_t bits) { bitPos_ += bits; }
  uint32_t BytePos() const { return bitPos_ >> 3; }

  // The top two bits choose the form. 00 gives 4 bits (6 used): 00 0101 reads 5. 01 gives 8 bits
  // (10 used), or, when their high four are zero, 8 bits set into the top-filled 0xFFFFFF00 (14
  // used). 10 gives 16 bits (18 used), and 11 gives 32 bits (34 used).
  uint32_t ReadNumber() {
    uint32_t v = Peek16();
    switch (v & 0xC000) {
      case 0:
        AddBits(6);
        return (v >> 10) & 0xF;
      case 0x4000:
        if ((v & 0x3C00) == 0) {
          AddBits(14);
          return 0xFFFFFF00u | ((v >> 2) & 0xFF);
        }
        AddBits(10);
        return (v >> 6) & 0xFF;
      case 0x8000:
        AddBits(2);
        v = Peek16();
        AddBits(16);
        return v;
      default: {
        AddBits(2);
        uint32_t high = Peek16();
        AddBits(16);
        uint32_t low = Peek16();
        AddBits(16);
        return (high << 16) | low;
      }
    }
  }

 private:
  // Bytes past the held size read as zero.
  uint32_t ByteAt(uint32_t i) const { return i < size_ ? data_[i] : 0; }

  const uint8_t* data_;
  uint32_t size_;
  uint32_t bitPos_ = 0;
};

// Per opcode: how many operands follow, whether a byte-mode bit precedes them, and whether a lone
// immediate operand is a jump target to convert.
struct InstructionInfo {
  uint8_t operands;
  bool byteModeBit;
  bool target;
};

constexpr InstructionInfo Instructions[FilterOpCodeCount] = {
    {2, true, false},  {2, true, false},  {2, true, false},  {2, true, false},   // 0-3
    {1, false, true},  {1, false, true},  {1, true, false},  {1, true, false},   // 4-7
    {1, false, true},  {2, true, false},  {2, true, false},  {2, true, false},   // 8-11
    {2, true, false},  {1, false, true},  {1, false, true},  {1, false, true},   // 12-15
    {1, false, true},  {1, false, true},  {1, false, true},  {1, false, false},  // 16-19
    {1, false, false}, {1, false, true},  {0, false, false}, {1, true, false},   // 20-23
    {2, true, false},  {2, true, false},  {2, true, false},  {1, true, false},   // 24-27
    {0, false, false}, {0, false, false}, {0, false, false}, {0, false, false},  // 28-31
    {2, false, false}, {2, false, false}, {2, true, false},  {2, true, false},   // 32-35
    {2, true, false},  {2, true, false},  {2, true, false},  {0, false, false},  // 36-39
    {0, false, false},                                                           // 40
};

// Leading 1: register in the next 3 bits, 4 bits used. Leading 00: immediate, 8 bits in byte mode
// or else a number. Otherwise memory: 010 is a register with base 0 (6 bits), 0110 is a register
// plus a number (7 bits and the number), and 0111 is an absolute number address (4 bits and the
// number).
void DecodeOperand(ProgramBits& bits, bool byteMode, FilterOperand& op) {
  uint32_t v = bits.Peek16();
  if (v & 0x8000) {
    op.OperandKind = OperandRegister;
    op.Value = (v >> 12) & 7;
    bits.AddBits(4);
    return;
  }
  if ((v & 0xC000) == 0) {
    op.OperandKind = OperandImmediate;
    if (byteMode) {
      op.Value = (v >> 6) & 0xFF;
      bits.AddBits(10);
    } else {
      bits.AddBits(2);
      op.Value = bits.ReadNumber();
    }
    return;
  }
  op.OperandKind = OperandMemory;
  if ((v & 0x2000) == 0) {
    op.HasRegister = true;
    op.Value = (v >> 10) & 7;
    op.Base = 0;
    bits.AddBits(6);
  } else if ((v & 0x1000) == 0) {
    op.HasRegister = true;
    op.Value = (v >> 9) & 7;
    bits.AddBits(7);
    op.Base = bits.ReadNumber();
  } else {
    op.HasRegister = false;
    op.Value = 0;
    bits.AddBits(4);
    op.Base = bits.ReadNumber();
  }
}

struct StandardProgram {
  uint32_t length;
  uint32_t crc;
  uint32_t kind;
};

// The length and CRC-32 of each recognized program text, with the native filter it maps to.
constexpr StandardProgram StandardPrograms[] = {
    {53, 0xAD576887u, StandardE8},    {57, 0x3CD7E57Eu, StandardE8E9},
    {120, 0x3769893Fu, StandardIa64}, {29, 0x0E06077Du, StandardDelta},
    {149, 0x1C2C5DC8u, StandardRgb},  {216, 0xBC85E701u, StandardAudio},
    {40, 0x46B9C560u, StandardEscape},
};

}  // namespace

uint32_t FindStandardFilter(uint32_t length, uint32_t crc) {
  // Both length and CRC must match exactly; anything else returns StandardNone.
  for (const StandardProgram& p : StandardPrograms)
    if (p.length == length && p.crc == crc) return p.kind;
  return StandardNone;
}

void PrepareProgram(const uint8_t* code, uint32_t length, FilterProgram& program,
                    bool recognizeStandard) {
  program.Commands.clear();
  program.StaticArea.clear();

  // The first byte must equal the XOR of all later bytes; example: 0x03 0x01 0x02 passes. An empty
  // or failing text compiles to the return alone.
  uint8_t check = 0;
  for (uint32_t i = 1; i < length; i++) check ^= code[i];

  if (length > 0 && code[0] == check) {
    uint32_t kind = recognizeStandard
                        ? FindStandardFilter(length, ~Crc32Update(0xFFFFFFFFu, code, length))
                        : uint32_t(StandardNone);
    if (kind != StandardNone) {
      FilterCommand c;
      c.OpCode = OpStandardFilter;
      c.Op1.Value = kind;
      program.Commands.push_back(c);
    } else {
      ProgramBits bits(code, length < 0x8000 ? length : 0x8000);
      // Parsing starts after the check byte.
      bits.AddBits(8);
      // A set first bit announces a static data area. Its size minus one comes as a number, then
      // the bytes, stopping at the text's end.
      if (bits.Peek16() & 0x8000) {
        bits.AddBits(1);
        uint32_t n = bits.ReadNumber() + 1;
        for (uint32_t i = 0; i < n && bits.BytePos() < length; i++) {
          program.StaticArea.push_back(uint8_t(bits.Peek16() >> 8));
          bits.AddBits(8);
        }
      } else {
        bits.AddBits(1);
      }

      while (bits.BytePos() < length) {
        FilterCommand c;
        uint32_t v = bits.Peek16();
        // A 0 then 3 bits give opcodes 0 to 7 in 4 bits. A 1 takes 6 bits, whose value 32 to 63
        // minus 24 gives opcodes 8 to 39.
        if ((v & 0x8000) == 0) {
          c.OpCode = v >> 12;
          bits.AddBits(4);
        } else {
          c.OpCode = (v >> 10) - 24;
          bits.AddBits(6);
        }
        const InstructionInfo& info = Instructions[c.OpCode];
        if (info.byteModeBit) {
          c.ByteMode = (bits.Peek16() & 0x8000) != 0;
          bits.AddBits(1);
        }
        if (info.operands >= 1) DecodeOperand(bits, c.ByteMode, c.Op1);
        if (info.operands == 2) DecodeOperand(bits, c.ByteMode, c.Op2);
        // Immediate jump and call targets become absolute indices. Values of 256 and up are
        // absolute after subtracting 256. Otherwise 0-7 go that far ahead, 8-15 go back 8 to 1,
        // 16-135 go ahead 8 to 127, and 136-255 go back 128 to 9, all counted from this command's
        // index. Example: at index 10, value 20 becomes 12 + 10 = 22.
        if (info.operands == 1 && info.target && c.Op1.OperandKind == OperandImmediate) {
          uint32_t d = c.Op1.Value;
          uint32_t index = uint32_t(program.Commands.size());
          if (d >= 256) {
            d -= 256;
          } else {
            if (d >= 136)
              d -= 264;
            else if (d >= 16)
              d -= 8;
            else if (d >= 8)
              d -= 16;
            d += index;
          }
          c.Op1.Value = d;
        }
        program.Commands.push_back(c);
      }
    }
  }

  FilterCommand ret;
  // The closing return ends a program that runs off its last parsed command.
  ret.OpCode = OpReturn;
  program.Commands.push_back(ret);
}

FilterVm::FilterVm() = default;
FilterVm::~FilterVm() = default;

bool FilterVm::ObtainMemory() {
  if (Memory) return true;
  // Memory is allocated once and zero-filled, with nothrow so a failure shows as false for the
  // caller to report.
  memoryOwner_.reset(new (std::nothrow) uint8_t[FilterMemoryAllocSize]());
  Memory = memoryOwner_.get();
  return Memory != nullptr;
}

namespace {

// Where an operand lives for the length of one command: a 32-bit cell
// (register or the command's own Value field) or a byte address in memory
// that is already masked, so a 32-bit access reads at most 0x40002.
struct Location {
  // Exactly one of cell and mem is set.
  uint32_t* cell;
  uint8_t* mem;
};

inline uint32_t Read32(const Location& l) { return l.cell ? *l.cell : FilterLoad32(l.mem); }
// A cell read in byte mode takes only its low byte.
inline uint32_t Read8(const Location& l) { return l.cell ? (*l.cell & 0xFF) : l.mem[0]; }
inline uint32_t Read(const Location& l, bool byteMode) {
  return byteMode ? Read8(l) : Read32(l);
}
inline void Write32(const Location& l, uint32_t v) {
  if (l.cell)
    *l.cell = v;
  else
    FilterStore32(l.mem, v);
}
inline void Write8(const Location& l, uint32_t v) {
  // A byte write to a cell keeps the upper 24 bits.
  if (l.cell)
    *l.cell = (*l.cell & 0xFFFFFF00u) | (v & 0xFF);
  else
    l.mem[0] = uint8_t(v);
}
inline void Write(const Location& l, bool byteMode, uint32_t v) {
  if (byteMode)
    Write8(l, v);
  else
    Write32(l, v);
}

// Flags for logical results clear carry; the sign flag is the result's bit it tests.
inline uint32_t ZeroSign(uint32_t r) { return r == 0 ? FlagZero : (r & FlagSign); }

}  // namespace

// The run starts at command 0 and ends with true when a transfer or return leaves the list or the
// list runs out. False comes only from a taken transfer or return once the budget is spent.
bool FilterVm::ExecuteProgram(FilterCommand* commands, uint32_t count) {
  if (!Memory || count == 0) return true;
  uint8_t* const mem = Memory;
  uint32_t* const regs = Regs;
  int32_t budget = FilterOperationBudget;
  uint32_t ip = 0;

  // Register indices are masked to 0-7, and memory addresses wrap by FilterMemoryMask. An
  // immediate resolves to the command's own Value, so a write to it changes the command for later
  // runs.
  auto resolve = [&](FilterOperand& op) -> Location {
    switch (op.OperandKind) {
      case OperandRegister:
        return {&regs[op.Value & 7], nullptr};
      case OperandMemory: {
        uint32_t addr = op.HasRegister ? op.Base + regs[op.Value & 7] : op.Base;
        return {nullptr, mem + (addr & FilterMemoryMask)};
      }
      default:
        return {&op.Value, nullptr};
    }
  };

// A taken transfer: past the end finishes the program, otherwise it costs
// budget and the budget is tested here only.
#define QEL_TRANSFER(target)         \
  {                                  \
    uint32_t t_ = (target);          \
    if (t_ >= count) return true;    \
    if (--budget <= 0) return false; \
    ip = t_;                         \
    continue;                        \
  }

  for (;;) {
    FilterCommand& c = commands[ip];
    const bool bm = c.ByteMode;
    Location a = resolve(c.Op1);
    Location b = resolve(c.Op2);

    switch (c.OpCode) {
      case OpMove:
        Write(a, bm, Read(b, bm));
        break;
      case OpCompare: {
        uint32_t x = Read(a, bm);
        uint32_t r = x - Read(b, bm);
        // Carry marks a borrow: the difference exceeds x only when it wrapped. Example: 1 - 2 =
        // 0xFFFFFFFF sets carry and sign.
        Flags = r == 0 ? FlagZero : ((r > x ? FlagCarry : 0) | (r & FlagSign));
        break;
      }
      case OpAdd: {
        uint32_t x = Read(a, bm);
        uint32_t r = x + Read(b, bm);
        // The sum is below x only when it wrapped past 2^32.
        Flags = r == 0 ? FlagZero : ((r < x ? FlagCarry : 0) | (r & FlagSign));
        Write(a, bm, r);
        break;
      }
      case OpSubtract: {
        uint32_t x = Read(a, bm);
        uint32_t r = x - Read(b, bm);
        Flags = r == 0 ? FlagZero : ((r > x ? FlagCarry : 0) | (r & FlagSign));
        Write(a, bm, r);
        break;
      }
      case OpJumpZero:
        if (Flags & FlagZero) QEL_TRANSFER(Read32(a));
        break;
      case OpJumpNotZero:
        if (!(Flags & FlagZero)) QEL_TRANSFER(Read32(a));
        break;
      case OpIncrement: {
        uint32_t r = Read(a, bm) + 1;
        Flags = ZeroSign(r);
        Write(a, bm, r);
        break;
      }
      case OpDecrement: {
        uint32_t r = Read(a, bm) - 1;
        Flags = ZeroSign(r);
        Write(a, bm, r);
        break;
      }
      case OpJump:
        // The transfer always continues or returns, so no break follows.
        QEL_TRANSFER(Read32(a));
      case OpXor: {
        uint32_t r = Read(a, bm) ^ Read(b, bm);
        Flags = ZeroSign(r);
        Write(a, bm, r);
        break;
      }
      case OpAnd: {
        uint32_t r = Read(a, bm) & Read(b, bm);
        Flags = ZeroSign(r);
        Write(a, bm, r);
        break;
      }
      case OpOr: {
        uint32_t r = Read(a, bm) | Read(b, bm);
        Flags = ZeroSign(r);
        Write(a, bm, r);
        break;
      }
      case OpTest:
        Flags = ZeroSign(Read(a, bm) & Read(b, bm));
        break;
      case OpJumpSign:
        if (Flags & FlagSign) QEL_TRANSFER(Read32(a));
        break;
      case OpJumpNotSign:
        if (!(Flags & FlagSign)) QEL_TRANSFER(Read32(a));
        break;
      case OpJumpBelow:
        if (Flags & FlagCarry) QEL_TRANSFER(Read32(a));
        break;
      case OpJumpBelowEqual:
        if (Flags & (FlagCarry | FlagZero)) QEL_TRANSFER(Read32(a));
        break;
      case OpJumpAbove:
        if (!(Flags & (FlagCarry | FlagZero))) QEL_TRANSFER(Read32(a));
        break;
      case OpJumpAboveEqual:
        if (!(Flags & FlagCarry)) QEL_TRANSFER(Read32(a));
        break;
      case OpPush: {
        uint32_t v = Read32(a);
        // The stack grows down in 4-byte steps through register 7.
        regs[7] -= 4;
        FilterStore32(mem + (regs[7] & FilterMemoryMask), v);
        break;
      }
      case OpPop:
        Write32(a, FilterLoad32(mem + (regs[7] & FilterMemoryMask)));
        regs[7] += 4;
        break;
      case OpCall: {
        uint32_t target = Read32(a);
        regs[7] -= 4;
        // The return address is the index after the call.
        FilterStore32(mem + (regs[7] & FilterMemoryMask), ip + 1);
        QEL_TRANSFER(target);
      }
      case OpReturn: {
        // A stack pointer at or above FilterMemorySize, or a popped target past the list, ends the
        // program with success. Otherwise the return costs budget like a jump.
        if (regs[7] >= FilterMemorySize) return true;
        uint32_t t = FilterLoad32(mem + (regs[7] & FilterMemoryMask));
        if (t >= count) return true;
        if (--budget <= 0) return false;
        regs[7] += 4;
        ip = t;
        continue;
      }
      case OpNot:
        Write(a, bm, ~Read(a, bm));
        break;
      case OpShiftLeft: {
        uint32_t x = Read(a, bm);
        uint32_t n = Read(b, bm);
        uint32_t r = x << (n & 31);
        // Carry is the last bit shifted out. Example: x 0x80000001, n 1 gives 2, with carry from
        // bit 31 of x.
        Flags = ZeroSign(r) | (((x << ((n - 1) & 31)) & 0x80000000u) ? FlagCarry : 0);
        Write(a, bm, r);
        break;
      }
      case OpShiftRight: {
        uint32_t x = Read(a, bm);
        uint32_t n = Read(b, bm);
        uint32_t r = x >> (n & 31);
        Flags = ZeroSign(r) | (((x >> ((n - 1) & 31)) & 1) ? FlagCarry : 0);
        Write(a, bm, r);
        break;
      }
      case OpShiftRightSigned: {
        uint32_t x = Read(a, bm);
        uint32_t n = Read(b, bm);
        // Arithmetic shift spelled out so it does not depend on how the
        // compiler shifts negative values.
        uint32_t s = n & 31;
        uint32_t r = x >> s;
        // Example: x 0x80000000 and s 4 fill the top four bits, giving 0xF8000000.
        if ((x & 0x80000000u) && s) r |= ~(0xFFFFFFFFu >> s);
        Flags = ZeroSign(r) | (((x >> ((n - 1) & 31)) & 1) ? FlagCarry : 0);
        Write(a, bm, r);
        break;
      }
      case OpNegate: {
        uint32_t r = 0u - Read(a, bm);
        // Negating anything but zero sets carry.
        Flags = r == 0 ? FlagZero : (FlagCarry | (r & FlagSign));
        Write(a, bm, r);
        break;
      }
      case OpPushAll: {
        uint32_t sp = regs[7];
        // Register 0 goes just below the old stack pointer, and register 7 goes lowest, at the new
        // one.
        for (uint32_t i = 0; i < 8; i++)
          FilterStore32(mem + ((sp - 4 * (i + 1)) & FilterMemoryMask), regs[i]);
        regs[7] = sp - 32;
        break;
      }
      case OpPopAll: {
        uint32_t sp = regs[7];
        // There is no stack pointer adjustment: register 7 reloads the value PushAll saved, which
        // was the pointer before the push.
        for (uint32_t i = 0; i < 8; i++)
          regs[7 - i] = FilterLoad32(mem + ((sp + 4 * i) & FilterMemoryMask));
        break;
      }
      case OpPushFlags:
        regs[7] -= 4;
        FilterStore32(mem + (regs[7] & FilterMemoryMask), Flags);
        break;
      case OpPopFlags:
        Flags = FilterLoad32(mem + (regs[7] & FilterMemoryMask));
        regs[7] += 4;
        break;
      case OpMoveZeroExtend:
        Write32(a, Read8(b));
        break;
      case OpMoveSignExtend: {
        uint32_t v = Read8(b);
        Write32(a, (v & 0x80) ? (v | 0xFFFFFF00u) : v);
        break;
      }
      case OpExchange: {
        uint32_t x = Read(a, bm);
        uint32_t y = Read(b, bm);
        Write(a, bm, y);
        Write(b, bm, x);
        break;
      }
      case OpMultiply:
        Write(a, bm, Read(a, bm) * Read(b, bm));
        break;
      case OpDivide: {
        uint32_t d = Read(b, bm);
        // Dividing by zero leaves the destination unchanged.
        if (d != 0) Write(a, bm, Read(a, bm) / d);
        break;
      }
      case OpAddCarry: {
        uint32_t x = Read(a, bm);
        uint32_t carry = Flags & FlagCarry;
        uint32_t r = x + Read(b, bm) + carry;
        Flags = r == 0 ? FlagZero
                       : (((r < x || (r == x && carry)) ? FlagCarry : 0) | (r & FlagSign));
        Write(a, bm, r);
        break;
      }
      case OpSubtractBorrow: {
        uint32_t x = Read(a, bm);
        uint32_t carry = Flags & FlagCarry;
        uint32_t r = x - Read(b, bm) - carry;
        Flags = r == 0 ? FlagZero
                       : (((r > x || (r == x && carry)) ? FlagCarry : 0) | (r & FlagSign));
        Write(a, bm, r);
        break;
      }
      case OpStandardFilter:
        // Only kinds in the standard range run, and only when a handler is registered.
        if (c.Op1.Value >= StandardE8 && c.Op1.Value <= StandardEscape && standardHandler_)
          standardHandler_(standardContext_, c.Op1.Value, *this);
        break;
      default:  // no operation, and codes the parser never produces
        break;
    }
    // Falling off the end of a hand-built command list ends it like a
    // transfer past the end would.
    if (++ip >= count) return true;
    // Plain commands spend budget too, but it is tested only at transfers. Straight-line code can
    // drive it to zero or below, and the next taken transfer then fails.
    --budget;
  }
#undef QEL_TRANSFER
}
