#include "pack/filter_programs.h"

#include <mutex>

#include "core/crc32.h"
#include "pack/vm_assembler.h"

// The extractor knows these programs only by their length and CRC32 and runs
// its own native code for them, so the texts we send must hit both values.
// Each text is our own program for the filter, assembled, padded to the
// length and completed with bits behind its last reachable command that are
// solved (CRC32 is affine in the text bits) to give the CRC and check byte.
//
// The programs rely on the registers a filter record leaves by default:
// R0 the record's parameter, R1 and R2 zero, R3 = 0x3C000, R4 = block length,
// R6 = file position of the block.

namespace {

struct ProgramTarget {
  uint32_t Length;
  uint32_t Crc;
};

ProgramTarget TargetOf(StandardFilter kind) {
  switch (kind) {
    case StandardFilter::E8: return {53, 0xAD576887u};
    case StandardFilter::E8E9: return {57, 0x3CD7E57Eu};
    case StandardFilter::Ia64: return {120, 0x3769893Fu};
    case StandardFilter::Rgb: return {149, 0x1C2C5DC8u};
    case StandardFilter::Audio: return {216, 0xBC85E701u};
    case StandardFilter::Delta: return {29, 0x0E06077Du};
    case StandardFilter::Escape: return {40, 0x46B9C560u};
  }
  return {0, 0};
}

constexpr uint32_t GlobalAreaRegister = 3;  // R3 holds 0x3C000 at the start
constexpr uint32_t FilterGlobalAddressForPrograms = 0x3C000;

using A = VmAssembler;

VmOperand R(uint32_t r) { return VmReg(r); }

// x86 calls (and jumps): relative addresses back to absolute ones on the
// extractor's side, so here: absolute -> relative as the extractor undoes it.
void BuildX86(A& a, bool jumpsToo) {
  int end = a.NewLabel(), loop = a.NewLabel(), small = a.NewLabel(), store = a.NewLabel(),
      next = a.NewLabel(), start = a.NewLabel();
  a.Op(VmOp::Move, R(5), VmImm(0x1000000));
  a.Op(VmOp::Compare, R(4), R(GlobalAreaRegister));  // blocks from 0x3C000 stay as they are
  a.Op(VmOp::JumpAboveEqual, a.Ref(end));
  a.Op(VmOp::Subtract, R(4), VmImm(4));  // R4 = last opcode position + 1
  a.Op(VmOp::JumpAbove, a.Ref(start));
  a.Bind(end);
  a.Op(VmOp::Return);
  a.Bind(start);
  a.Bind(loop);
  a.Op(VmOp::Compare, R(0), R(4));
  a.Op(VmOp::JumpAboveEqual, a.Ref(end));
  a.Op(VmOp::MoveZeroExtend, R(1), VmAt(0));
  a.Op(VmOp::Increment, R(0));
  if (jumpsToo) {
    a.OpB(VmOp::Or, R(1), VmImm(1));
    a.OpB(VmOp::Compare, R(1), VmImm(0xE9));
  } else {
    a.OpB(VmOp::Compare, R(1), VmImm(0xE8));
  }
  a.Op(VmOp::JumpNotZero, a.Ref(loop));
  a.Op(VmOp::Move, R(1), VmAt(0));  // A
  a.Op(VmOp::Move, R(2), R(0));
  a.Op(VmOp::Add, R(2), R(6));  // offset = position + file position
  a.Op(VmOp::Compare, R(1), R(5));
  a.Op(VmOp::JumpBelow, a.Ref(small));
  // A at or above 2^24: only a negative A whose sum with the offset does
  // not stay negative is moved up (the carry of the 32-bit sum tells it
  // while offsets stay below 2 GB).
  a.Op(VmOp::Add, R(2), R(1));
  a.Op(VmOp::JumpAbove, a.Ref(next));
  a.Op(VmOp::Add, R(1), R(5));
  a.Op(VmOp::Jump, a.Ref(store));
  a.Bind(small);
  a.Op(VmOp::Subtract, R(1), R(2));
  a.Bind(store);
  a.Op(VmOp::Move, VmAt(0), R(1));
  a.Bind(next);
  a.Op(VmOp::Add, R(0), VmImm(4));
  a.Op(VmOp::Jump, a.Ref(loop));
}

// Escaped bytes, decoded in place (the output never overtakes the input),
// so only the output size needs setting.
void BuildEscape(A& a) {
  int loop = a.NewLabel(), store = a.NewLabel(), done = a.NewLabel();
  a.Op(VmOp::Subtract, R(5), R(5));  // write position
  a.Bind(loop);
  a.Op(VmOp::Compare, R(1), R(4));
  a.Op(VmOp::JumpAboveEqual, a.Ref(done));
  a.Op(VmOp::MoveZeroExtend, R(0), VmAt(1));
  a.Op(VmOp::Increment, R(1));
  a.Op(VmOp::Compare, R(0), VmImm(2));
  a.Op(VmOp::JumpNotZero, a.Ref(store));
  a.Op(VmOp::MoveZeroExtend, R(0), VmAt(1));
  a.Op(VmOp::Increment, R(1));
  a.Op(VmOp::Compare, R(0), VmImm(2));
  a.Op(VmOp::JumpZero, a.Ref(store));
  a.OpB(VmOp::Subtract, R(0), VmImm(32));
  a.Bind(store);
  a.OpB(VmOp::Move, VmAt(5), R(0));
  a.Op(VmOp::Increment, R(5));
  a.Op(VmOp::Jump, a.Ref(loop));
  a.Bind(done);
  a.Op(VmOp::Move, VmAt(GlobalAreaRegister, 0x1C), R(5));
  a.Op(VmOp::Return);
}

// IA-64: the 20-bit immediates of branch slots (opcode 5) hold bundle
// numbers relative to the bundle; the extractor subtracts the bundle's own
// number. Slot s of a template has its field at byte 5s+2, bit s+2, and its
// opcode at byte 5s+5, bit s+2. The template's slot mask sits in a 32-bit
// table, four bits per pair of templates.
void BuildIa64(A& a) {
  int end = a.NewLabel(), loop = a.NewLabel(), slot = a.NewLabel(), skip = a.NewLabel(),
      nextBundle = a.NewLabel();
  a.Op(VmOp::Compare, R(4), R(GlobalAreaRegister));
  a.Op(VmOp::JumpAboveEqual, a.Ref(end));
  a.Op(VmOp::ShiftRight, R(6), VmImm(4));  // bundle number of the block start
  a.Op(VmOp::Subtract, R(4), VmImm(21));
  a.Op(VmOp::JumpBelowEqual, a.Ref(end));
  a.Bind(loop);
  a.Op(VmOp::Compare, R(0), R(4));
  a.Op(VmOp::JumpAboveEqual, a.Ref(end));
  a.Op(VmOp::MoveZeroExtend, R(2), VmAt(0));
  a.Op(VmOp::Test, R(2), VmImm(16));
  a.Op(VmOp::JumpZero, a.Ref(nextBundle));
  a.Op(VmOp::And, R(2), VmImm(14));
  a.Op(VmOp::ShiftLeft, R(2), VmImm(1));
  a.Op(VmOp::Move, R(3), VmImm(0x04047064));
  a.Op(VmOp::ShiftRight, R(3), R(2));  // slot mask in the low three bits
  a.Op(VmOp::Move, R(1), R(0));
  a.Op(VmOp::Add, R(1), VmImm(2));
  a.Op(VmOp::Move, R(5), VmImm(2));
  a.Bind(slot);
  a.Op(VmOp::ShiftRight, R(3), VmImm(1));
  a.Op(VmOp::JumpAboveEqual, a.Ref(skip));
  a.Op(VmOp::MoveZeroExtend, R(7), VmAt(1, 3));
  a.Op(VmOp::ShiftRight, R(7), R(5));
  a.Op(VmOp::And, R(7), VmImm(15));
  a.Op(VmOp::Compare, R(7), VmImm(5));
  a.Op(VmOp::JumpNotZero, a.Ref(skip));
  // word ^= ((v ^ (v - f)) & 0xFFFFF) << shift, with v the field and above
  a.Op(VmOp::Move, R(2), VmAt(1));
  a.Op(VmOp::ShiftRight, R(2), R(5));
  a.Op(VmOp::Move, R(7), R(2));
  a.Op(VmOp::Subtract, R(7), R(6));
  a.Op(VmOp::Xor, R(2), R(7));
  a.Op(VmOp::ShiftLeft, R(2), VmImm(12));
  a.Op(VmOp::ShiftRight, R(2), VmImm(12));
  a.Op(VmOp::ShiftLeft, R(2), R(5));
  a.Op(VmOp::Xor, VmAt(1), R(2));
  a.Bind(skip);
  a.Op(VmOp::Add, R(1), VmImm(5));
  a.Op(VmOp::Increment, R(5));
  a.Op(VmOp::Compare, R(5), VmImm(5));
  a.Op(VmOp::JumpBelow, a.Ref(slot));
  a.Bind(nextBundle);
  a.Op(VmOp::Add, R(0), VmImm(16));
  a.Op(VmOp::Increment, R(6));
  a.Op(VmOp::Jump, a.Ref(loop));
  a.Bind(end);
  // R7 served as a scratch register, so leave by a jump past the end.
  a.Op(VmOp::Jump, VmImm(256 + 60000));
}

// Absolute value of a register, in place.
void EmitAbs(A& a, uint32_t r) {
  int done = a.NewLabel();
  a.Op(VmOp::Negate, R(r));
  a.Op(VmOp::JumpNotSign, a.Ref(done));
  a.Op(VmOp::Negate, R(r));
  a.Bind(done);
}

// RGB: three channels predicted from left, up and up-left (Paeth), output
// behind the block. The channels run as a subroutine; W + 3 and the red
// position are read back from the global area where the record put them.
void BuildRgb(A& a) {
  const uint32_t savedR0 = FilterGlobalAddressForPrograms + 0;
  const uint32_t savedR1 = FilterGlobalAddressForPrograms + 4;
  int channel = a.NewLabel(), post = a.NewLabel(), pixel = a.NewLabel(), done = a.NewLabel(),
      noPrediction = a.NewLabel(), notLeft = a.NewLabel(), upLeft = a.NewLabel(),
      postLoop = a.NewLabel(), end = a.NewLabel(), back = a.NewLabel();
  a.Op(VmOp::Move, VmAt(GlobalAreaRegister, 0x20), R(4));
  for (uint32_t c = 0; c < 3; c++) {
    a.Op(VmOp::Move, R(5), R(4));
    if (c) a.Op(VmOp::Add, R(5), VmImm(c));
    a.Op(VmOp::Call, a.Ref(channel));
  }
  a.Op(VmOp::Jump, a.Ref(post));

  a.Bind(channel);  // R5 = address of the channel's first output byte
  a.Op(VmOp::Subtract, R(3), R(3));  // previous byte of the channel
  a.Bind(pixel);
  a.Op(VmOp::Move, R(0), R(5));
  a.Op(VmOp::Subtract, R(0), R(4));  // i
  a.Op(VmOp::Compare, R(0), R(4));
  a.Op(VmOp::JumpAboveEqual, a.Ref(back));
  a.Op(VmOp::Subtract, R(0), VmAbs(savedR0));  // i - W - 3
  a.Op(VmOp::JumpSign, a.Ref(noPrediction));
  a.Op(VmOp::Add, R(0), R(4));  // address of the up-left byte
  a.Op(VmOp::MoveZeroExtend, R(1), VmAt(0, 3));
  a.Op(VmOp::MoveZeroExtend, R(0), VmAt(0));
  a.Op(VmOp::Subtract, R(1), R(0));  // up - upleft
  a.Op(VmOp::Move, R(6), R(3));
  a.Op(VmOp::Subtract, R(6), R(0));  // left - upleft
  a.Op(VmOp::Move, R(0), R(1));
  a.Op(VmOp::Add, R(0), R(6));
  EmitAbs(a, 1);  // distance to left
  EmitAbs(a, 6);  // distance to up
  EmitAbs(a, 0);  // distance to up-left
  a.Op(VmOp::Compare, R(1), R(6));
  a.Op(VmOp::JumpAbove, a.Ref(notLeft));
  a.Op(VmOp::Compare, R(1), R(0));
  a.Op(VmOp::JumpBelowEqual, a.Ref(done));
  a.Bind(notLeft);
  a.Op(VmOp::Compare, R(6), R(0));
  a.Op(VmOp::JumpAbove, a.Ref(upLeft));
  a.Op(VmOp::Move, R(0), R(5));
  a.Op(VmOp::Subtract, R(0), VmAbs(savedR0));
  a.Op(VmOp::MoveZeroExtend, R(3), VmAt(0, 3));
  a.Op(VmOp::Jump, a.Ref(done));
  a.Bind(upLeft);
  a.Op(VmOp::Move, R(0), R(5));
  a.Op(VmOp::Subtract, R(0), VmAbs(savedR0));
  a.Op(VmOp::MoveZeroExtend, R(3), VmAt(0));
  a.Bind(noPrediction);
  a.Bind(done);
  a.OpB(VmOp::Subtract, R(3), VmAt(2));
  a.Op(VmOp::Increment, R(2));
  a.OpB(VmOp::Move, VmAt(5), R(3));
  a.Op(VmOp::Add, R(5), VmImm(3));
  a.Op(VmOp::Jump, a.Ref(pixel));
  a.Bind(back);
  a.Op(VmOp::Return);

  a.Bind(post);  // red and blue were stored as differences to green
  a.Op(VmOp::Move, R(1), VmAbs(savedR1));
  a.Op(VmOp::Move, R(6), R(4));
  a.Op(VmOp::Subtract, R(6), VmImm(2));
  a.Op(VmOp::JumpBelowEqual, a.Ref(end));
  a.Op(VmOp::Add, R(1), R(4));
  a.Op(VmOp::Add, R(6), R(4));
  a.Bind(postLoop);
  a.Op(VmOp::Compare, R(1), R(6));
  a.Op(VmOp::JumpAboveEqual, a.Ref(end));
  a.OpB(VmOp::Add, VmAt(1), VmAt(1, 1));
  a.OpB(VmOp::Add, VmAt(1, 2), VmAt(1, 1));
  a.Op(VmOp::Add, R(1), VmImm(3));
  a.Op(VmOp::Jump, a.Ref(postLoop));
  a.Bind(end);
  a.Op(VmOp::Return);
}

// A program that only returns: for filters whose working program does not
// fit the length the extractor expects.
void BuildReturnOnly(A& a) { a.Op(VmOp::Return); }

bool BuildProgram(StandardFilter kind, A& a) {
  switch (kind) {
    case StandardFilter::E8: BuildX86(a, false); return true;
    case StandardFilter::E8E9: BuildX86(a, true); return true;
    case StandardFilter::Escape: BuildEscape(a); return true;
    case StandardFilter::Ia64: BuildIa64(a); return true;
    case StandardFilter::Rgb: BuildRgb(a); return true;
    default: BuildReturnOnly(a); return false;
  }
}

uint32_t TextCrc(const std::vector<uint8_t>& text) {
  return ~Crc32Update(0xFFFFFFFFu, text.data(), text.size());
}

// Effect of the text on the 40 solved bits: CRC32 (bits 0-31) and the check
// byte's mismatch (bits 32-39).
uint64_t Syndrome(const std::vector<uint8_t>& text) {
  uint8_t check = 0;
  for (size_t i = 1; i < text.size(); i++) check ^= text[i];
  return uint64_t(TextCrc(text)) | (uint64_t(uint8_t(check ^ text[0])) << 32);
}

// Flips free bits (byte 0 and the bytes from firstFree on, at most 56 bits
// in all) so that the CRC becomes `crc` and the check byte holds.
bool Solve(std::vector<uint8_t>& text, size_t firstFree, uint32_t crc) {
  std::vector<size_t> bits;  // bit index: byte * 8 + bit
  for (size_t b = 0; b < 8; b++) bits.push_back(b);
  for (size_t byte = firstFree; byte < text.size() && bits.size() < 56; byte++)
    for (size_t b = 0; b < 8; b++) bits.push_back(byte * 8 + b);

  const uint64_t base = Syndrome(text);
  const uint64_t want = uint64_t(crc);  // check mismatch 0
  struct Row { uint64_t Vec = 0, Combo = 0; };
  Row basis[40];
  for (size_t i = 0; i < bits.size(); i++) {
    std::vector<uint8_t> t = text;
    t[bits[i] / 8] ^= uint8_t(1u << (bits[i] % 8));
    Row r{Syndrome(t) ^ base, uint64_t(1) << i};
    for (int p = 39; p >= 0 && r.Vec; p--) {
      if (!((r.Vec >> p) & 1)) continue;
      if (basis[p].Vec) {
        r.Vec ^= basis[p].Vec;
        r.Combo ^= basis[p].Combo;
      } else {
        basis[p] = r;
        break;
      }
    }
  }
  uint64_t need = base ^ want, combo = 0;
  for (int p = 39; p >= 0; p--) {
    if (!((need >> p) & 1)) continue;
    if (!basis[p].Vec) return false;
    need ^= basis[p].Vec;
    combo ^= basis[p].Combo;
  }
  for (size_t i = 0; i < bits.size(); i++)
    if ((combo >> i) & 1) text[bits[i] / 8] ^= uint8_t(1u << (bits[i] % 8));
  return Syndrome(text) == want;
}

struct Built {
  std::vector<uint8_t> Text;
  bool Runs = false;
};

Built Make(StandardFilter kind) {
  Built out;
  ProgramTarget target = TargetOf(kind);
  if (target.Length == 0) return out;
  A a;
  bool runs = BuildProgram(kind, a);
  std::vector<uint8_t> text;
  // Four free bytes are the least the CRC needs; take more when there is room.
  if (!a.Assemble(text) || text.size() + 4 > target.Length) {
    A fallback;
    BuildReturnOnly(fallback);
    fallback.Assemble(text);
    runs = false;
  }
  size_t used = text.size();
  text.resize(target.Length, 0);
  // Free bits start right behind the program; if one layout leaves the
  // equations singular, shift the window towards the program.
  size_t start = used + 6 < target.Length ? target.Length - 6 : used;
  for (size_t first = start;; first--) {
    std::vector<uint8_t> attempt = text;
    if (first + 4 <= target.Length && Solve(attempt, first, target.Crc)) {
      out.Text = attempt;
      out.Runs = runs;
      return out;
    }
    if (first == used) break;
  }
  return out;
}

// The packer's threads meet a filter for the first time together: each text
// is made once, and none is read before it is whole.
const Built& Cached(StandardFilter kind) {
  static Built built[8];
  static std::once_flag made[8];
  uint32_t k = uint32_t(kind);
  static const Built none;
  if (k < 1 || k > 7) return none;
  std::call_once(made[k], [kind, k] { built[k] = Make(kind); });
  return built[k];
}

}  // namespace

const std::vector<uint8_t>& StandardFilterProgram(StandardFilter kind) {
  return Cached(kind).Text;
}

uint32_t StandardFilterProgramLength(StandardFilter kind) { return TargetOf(kind).Length; }

uint32_t StandardFilterProgramCrc(StandardFilter kind) { return TargetOf(kind).Crc; }

bool StandardFilterProgramRuns(StandardFilter kind) { return Cached(kind).Runs; }
