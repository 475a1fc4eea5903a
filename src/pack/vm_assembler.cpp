/*
 * Commands and labels are only recorded until the text is needed. Encode walks the command list
 * once and writes, most significant bit first: a zero check byte, an optional static-data block,
 * then each command as opcode, optional byte-mode bit and operands. Labels are resolved from
 * labels_ at encode time, so a command may name a label bound later. Assemble fills the real bytes
 * and then the check byte. BitLength runs the same Encode with no output and only counts, so both
 * always agree on the size.
 */
#include "pack/vm_assembler.h"

namespace {

// Operands is how many of A and B are written, ByteModeBit whether a byte-mode bit follows the
// opcode, and Target whether a label operand becomes a relative target code rather than an
// absolute command index.
struct OpInfo {
  uint8_t Operands;
  bool ByteModeBit;
  bool Target;
};

// The encoder's own copy of the instruction shapes, so that a slip on either
// side shows up as a mismatch in the tests instead of cancelling out.
constexpr OpInfo OpInfos[40] = {
    {2, true, false},  {2, true, false},  {2, true, false},  {2, true, false},
    {1, false, true},  {1, false, true},  {1, true, false},  {1, true, false},
    {1, false, true},  {2, true, false},  {2, true, false},  {2, true, false},
    {2, true, false},  {1, false, true},  {1, false, true},  {1, false, true},
    {1, false, true},  {1, false, true},  {1, false, true},  {1, false, false},
    {1, false, false}, {1, false, true},  {0, false, false}, {1, true, false},
    {2, true, false},  {2, true, false},  {2, true, false},  {1, true, false},
    {0, false, false}, {0, false, false}, {0, false, false}, {0, false, false},
    {2, false, false}, {2, false, false}, {2, true, false},  {2, true, false},
    {2, true, false},  {2, true, false},  {2, true, false},  {0, false, false},
};

// Bytes are filled from their high bit, and with a null vector only the count moves; e.g. Put(5,
// 3) on an empty vector gives the byte 0xA0 and a count of 3.
class Bits {
 public:
  explicit Bits(std::vector<uint8_t>* out) : out_(out) {}
  void Put(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; i--) {
      if (out_) {
        if ((bits_ & 7) == 0) out_->push_back(0);
        if ((value >> i) & 1) out_->back() |= uint8_t(0x80 >> (bits_ & 7));
      }
      bits_++;
    }
  }
  // A 2-bit tag picks the width: 200 costs 2+8 bits, 1000 costs 2+16. Values from 0xFFFFFF00 up
  // share tag 1 but add four zero bits before their low byte. An 8-bit value under tag 1 is always
  // 16 or more, so it can never start with four zero bits.
  void Number(uint32_t v) {
    if (v < 16) {
      Put(0, 2);
      Put(v, 4);
    } else if (v < 256) {
      Put(1, 2);
      Put(v, 8);
    } else if (v >= 0xFFFFFF00u) {
      Put(1, 2);
      Put(0, 4);
      Put(v & 0xFF, 8);
    } else if (v < 0x10000) {
      Put(2, 2);
      Put(v, 16);
    } else {
      Put(3, 2);
      Put(v, 32);
    }
  }
  size_t Count() const { return bits_; }

 private:
  std::vector<uint8_t>* out_;
  size_t bits_ = 0;
};

// Target code D for a jump at `from` to `to`: the short relative forms when
// they reach, else the absolute form.
uint32_t TargetCode(uint32_t from, uint32_t to) {
  // The five ranges do not overlap, e.g. from 10: to 13 gives 3, to 5 gives 11, to 110 gives 108,
  // to 0 gives 254; from 0 to 300 gives 556.
  int64_t delta = int64_t(to) - int64_t(from);
  if (delta >= 0 && delta <= 7) return uint32_t(delta);
  if (delta >= -8 && delta <= -1) return uint32_t(delta + 16);
  if (delta >= 8 && delta <= 127) return uint32_t(delta + 8);
  if (delta >= -128 && delta <= -9) return uint32_t(delta + 264);
  return to + 256;
}

}  // namespace

int VmAssembler::NewLabel() {
  labels_.push_back(-1);
  return int(labels_.size()) - 1;
}

void VmAssembler::Bind(int label) {
  // An unknown id is ignored; binding again moves the label to the current end.
  if (label >= 0 && size_t(label) < labels_.size()) labels_[label] = int32_t(commands_.size());
}

void VmAssembler::Add(VmOp op, bool byteMode, VmOperand a, VmOperand b) {
  commands_.push_back({op, byteMode, a, b});
}

void VmAssembler::SetCheckByte(std::vector<uint8_t>& text) {
  if (text.empty()) return;
  uint8_t x = 0;
  // Byte 0 is left out of the XOR, so the result does not depend on what it held before; empty
  // text is left as it is.
  for (size_t i = 1; i < text.size(); i++) x ^= text[i];
  text[0] = x;
}

bool VmAssembler::Encode(std::vector<uint8_t>* text, size_t* bitCount) const {
  Bits bits(text);
  bits.Put(0, 8);  // check byte, filled in afterwards
  // The static size is stored minus one, since an empty block is already marked by the 0 flag.
  if (static_.empty()) {
    bits.Put(0, 1);
  } else {
    bits.Put(1, 1);
    bits.Number(uint32_t(static_.size() - 1));
    for (uint8_t byte : static_) bits.Put(byte, 8);
  }

  for (size_t index = 0; index < commands_.size(); index++) {
    const Command& c = commands_[index];
    uint32_t code = uint32_t(c.Op);
    if (code >= 40) return false;
    const OpInfo& info = OpInfos[code];
    // Codes 0-7 take four bits starting with 0; codes 8-39 become 32-63 in six bits starting with
    // 1, so the first bit tells a reader the width.
    if (code < 8)
      bits.Put(code, 4);
    else
      bits.Put(code + 24, 6);
    bool byteMode = info.ByteModeBit && c.ByteMode;
    if (info.ByteModeBit) bits.Put(byteMode ? 1 : 0, 1);

    // Operands past the instruction's count are dropped, even when they were given.
    for (int n = 0; n < info.Operands; n++) {
      VmOperand o = n == 0 ? c.A : c.B;
      if (o.Kind == VmOperand::Label) {
        if (o.Value >= labels_.size() || labels_[o.Value] < 0) return false;
        uint32_t to = uint32_t(labels_[o.Value]);
        // A label used by a jump or call becomes a code relative to this command's own index; any
        // other label becomes its absolute index as an immediate.
        o = VmImm(info.Target ? TargetCode(uint32_t(index), to) : to);
      }
      switch (o.Kind) {
        case VmOperand::Register:
          // Operand prefixes are 1 for a register, 00 for an immediate, 010 and 0110 for register
          // memory, and 0111 for absolute memory; none is the start of another.
          bits.Put(8 | (o.Value & 7), 4);
          break;
        case VmOperand::MemoryRegister:
          if (o.Base == 0) {
            bits.Put(2, 3);
            bits.Put(o.Value & 7, 3);
          } else {
            bits.Put(6, 4);
            bits.Put(o.Value & 7, 3);
            bits.Number(o.Base);
          }
          break;
        case VmOperand::Memory:
          bits.Put(7, 4);
          bits.Number(o.Base);
          break;
        case VmOperand::Immediate:
        default:  // a missing operand reads as the immediate 0
          bits.Put(0, 2);
          if (byteMode)
            bits.Put(o.Value & 0xFF, 8);
          else
            bits.Number(o.Value);
          break;
      }
    }
  }
  if (bitCount) *bitCount = bits.Count();
  return true;
}

bool VmAssembler::Assemble(std::vector<uint8_t>& text) const {
  text.clear();
  // The check byte must come last, because it covers every byte after it.
  if (!Encode(&text, nullptr)) return false;
  SetCheckByte(text);
  return true;
}

size_t VmAssembler::BitLength() const {
  size_t n = 0;
  // On failure Encode leaves n untouched, so a program with an unbound label reports 0 bits.
  Encode(nullptr, &n);
  return n;
}
