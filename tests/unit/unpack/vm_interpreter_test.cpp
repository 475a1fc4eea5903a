/*
 * Tests the filter VM's parser and interpreter together. Programs built with VmAssembler are
 * assembled into bytes, PrepareProgram turns them into FilterProgram commands, and
 * FilterVm::ExecuteProgram runs those commands. The fixture obtains VM memory in SetUp and shares
 * one vm and one program across the steps of a test. Parameterised tables pin the result and flags
 * of each arithmetic, unary and conditional jump opcode. Other tests cover jump target decoding,
 * the stack, call and return, the operation budget, memory wrapping, the standard filter handler
 * hook, and robustness against mutated or oversized texts.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "core/crc32.h"
#include "pack/vm_assembler.h"
#include "unpack/filter_vm.h"

namespace {

// Each test gets a fresh FilterVm, but a test may prepare several texts into the same program
// field. The tests rely on every PrepareProgram call replacing the commands left by the previous
// one.
class VmTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no body runs against a VM without
  // memory.
  void SetUp() override { ASSERT_TRUE(vm.ObtainMemory()); }

  // Parses the assembled text and runs it with R7 at the stack top.
  bool Run(const VmAssembler& a) {
    std::vector<uint8_t> text;
    // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
    // void.
    EXPECT_TRUE(a.Assemble(text));
    PrepareProgram(text.data(), uint32_t(text.size()), program);
    vm.Regs[7] = FilterStackTop;
    // The bool result is false when the operation budget runs out (see EndlessLoopStopsAtBudget)
    // and true when the program finishes.
    return vm.ExecuteProgram(program.Commands.data(), uint32_t(program.Commands.size()));
  }

  FilterVm vm;
  FilterProgram program;
};

TEST_F(VmTest, TextsThatOnlyReturn) {
  const uint8_t single[] = {0x00};
  PrepareProgram(single, 1, program);
  ASSERT_EQ(program.Commands.size(), 1u);
  EXPECT_EQ(program.Commands[0].OpCode, OpReturn);

  // A real program with its check byte spoiled does nothing.
  VmAssembler a;
  a.Op(VmOp::Move, VmReg(0), VmImm(1234));
  std::vector<uint8_t> text;
  ASSERT_TRUE(a.Assemble(text));
  // Byte 0 is the check byte, the XOR of every later byte. Flipping one of its bits makes the
  // parser discard the commands and keep only a return.
  text[0] ^= 1;
  PrepareProgram(text.data(), uint32_t(text.size()), program);
  ASSERT_EQ(program.Commands.size(), 1u);
  EXPECT_EQ(program.Commands[0].OpCode, OpReturn);
  vm.Regs[7] = FilterStackTop;
  EXPECT_TRUE(vm.ExecuteProgram(program.Commands.data(), 1));
  // R0 stays at its initial 0 because the move of 1234 was dropped with the rest of the text.
  EXPECT_EQ(vm.Regs[0], 0u);
}

TEST_F(VmTest, OperandsAndStaticDataDecodeAsAssembled) {
  VmAssembler a;
  // The static data handed to the assembler must reappear unchanged as program.StaticArea.
  a.SetStaticData({1, 2, 3, 0xFE});
  a.Op(VmOp::Move, VmReg(5), VmImm(0x12345678));
  // OpB selects byte mode. VmAt(2) is memory addressed by R2 with a base of 0, so Value holds the
  // register number and Base the offset.
  a.OpB(VmOp::Add, VmAt(2), VmImm(0xAB));
  // VmAt(3, 0x20) adds a base offset to the register. VmAbs is a memory operand with no register,
  // whose address lives only in Base.
  a.Op(VmOp::Subtract, VmAt(3, 0x20), VmAbs(0x3C01C));
  // An immediate with all top bits set must decode back to the full 32-bit value, not a truncated
  // one.
  a.Op(VmOp::Xor, VmAbs(7), VmImm(0xFFFFFF80));
  a.Op(VmOp::Move, VmReg(1), VmImm(300));
  a.Op(VmOp::Return);
  std::vector<uint8_t> text;
  ASSERT_TRUE(a.Assemble(text));
  PrepareProgram(text.data(), uint32_t(text.size()), program);

  EXPECT_EQ(program.StaticArea, (std::vector<uint8_t>{1, 2, 3, 0xFE}));
  // Six commands were assembled, but at least seven are required, because the parser appends a
  // final return (checked at the end).
  ASSERT_GE(program.Commands.size(), 7u);
  const auto& c = program.Commands;
  EXPECT_EQ(c[0].OpCode, OpMove);
  EXPECT_FALSE(c[0].ByteMode);
  EXPECT_EQ(c[0].Op1.OperandKind, OperandRegister);
  EXPECT_EQ(c[0].Op1.Value, 5u);
  EXPECT_EQ(c[0].Op2.OperandKind, OperandImmediate);
  EXPECT_EQ(c[0].Op2.Value, 0x12345678u);

  EXPECT_EQ(c[1].OpCode, OpAdd);
  EXPECT_TRUE(c[1].ByteMode);
  EXPECT_EQ(c[1].Op1.OperandKind, OperandMemory);
  EXPECT_TRUE(c[1].Op1.HasRegister);
  EXPECT_EQ(c[1].Op1.Value, 2u);
  EXPECT_EQ(c[1].Op1.Base, 0u);
  EXPECT_EQ(c[1].Op2.Value, 0xABu);

  EXPECT_EQ(c[2].OpCode, OpSubtract);
  EXPECT_EQ(c[2].Op1.Value, 3u);
  EXPECT_EQ(c[2].Op1.Base, 0x20u);
  EXPECT_EQ(c[2].Op2.OperandKind, OperandMemory);
  EXPECT_FALSE(c[2].Op2.HasRegister);
  EXPECT_EQ(c[2].Op2.Base, 0x3C01Cu);

  EXPECT_EQ(c[3].OpCode, OpXor);
  EXPECT_EQ(c[3].Op1.Base, 7u);
  EXPECT_EQ(c[3].Op2.Value, 0xFFFFFF80u);
  EXPECT_EQ(c[4].Op2.Value, 300u);
  EXPECT_EQ(c[5].OpCode, OpReturn);
  EXPECT_EQ(c.back().OpCode, OpReturn);
}

// The table pins how a jump's raw code D becomes a command index T at command index i. For D of
// 256 and up, T = D−256 (300→44). For 136–255, T = i+D−264 (200+136−264=72). For 16–135, T = i+D−8
// (10+16−8=18). For 8–15, T = i+D−16 (10+9−16=3). For 0–7, T = i+D (10+7=17). At index 0, code 8
// gives −8, which wraps to 0xFFFFFFF8.
TEST_F(VmTest, JumpTargetCodes) {
  // (command index, raw code D, expected target)
  struct Case { uint32_t at, code, target; } cases[] = {
      {10, 9, 3}, {10, 300, 44}, {10, 0, 10}, {10, 7, 17}, {10, 15, 9},
      {10, 16, 18}, {10, 135, 137}, {200, 136, 72}, {200, 255, 191}, {0, 8, 0xFFFFFFF8u},
  };
  for (const Case& k : cases) {
    VmAssembler a;
    // Padding with NoOperation places the jump at exactly command index k.at, the i of the
    // mapping.
    for (uint32_t i = 0; i < k.at; i++) a.Op(VmOp::NoOperation);
    a.Op(VmOp::Jump, VmImm(k.code));
    std::vector<uint8_t> text;
    ASSERT_TRUE(a.Assemble(text));
    PrepareProgram(text.data(), uint32_t(text.size()), program);
    ASSERT_GT(program.Commands.size(), k.at);
    EXPECT_EQ(program.Commands[k.at].OpCode, OpJump);
    EXPECT_EQ(program.Commands[k.at].Op1.Value, k.target) << "code " << k.code;
  }
  // A register operand of a jump is left alone.
  VmAssembler a;
  // Only immediate jump operands are translated; a register keeps its kind and number 3.
  a.Op(VmOp::Jump, VmReg(3));
  std::vector<uint8_t> text;
  ASSERT_TRUE(a.Assemble(text));
  PrepareProgram(text.data(), uint32_t(text.size()), program);
  EXPECT_EQ(program.Commands[0].Op1.OperandKind, OperandRegister);
  EXPECT_EQ(program.Commands[0].Op1.Value, 3u);
}

// a and b are loaded into R0 and R1 before the operation runs on R0, R1. result and flags are the
// expected R0 and Flags, and flagsIn is the Flags value set beforehand.
struct ArithCase {
  VmOp op;
  bool byteMode;
  uint32_t a, b, flagsIn;
  uint32_t result, flags;
};

class VmArith : public VmTest, public ::testing::WithParamInterface<ArithCase> {};

TEST_P(VmArith, ResultAndFlags) {
  const ArithCase& k = GetParam();
  VmAssembler a;
  a.Op(VmOp::Move, VmReg(0), VmImm(k.a));
  a.Op(VmOp::Move, VmReg(1), VmImm(k.b));
  if (k.byteMode)
    a.OpB(k.op, VmReg(0), VmReg(1));
  else
    a.Op(k.op, VmReg(0), VmReg(1));
  a.Op(VmOp::Return);
  // Run leaves Flags alone, so presetting them lets rows check whether an operation keeps, clears
  // or sets each incoming flag.
  vm.Flags = k.flagsIn;
  ASSERT_TRUE(Run(a));
  EXPECT_EQ(vm.Regs[0], k.result);
  EXPECT_EQ(vm.Flags, k.flags);
}

constexpr uint32_t C = FlagCarry, Z = FlagZero, S = FlagSign;

// Byte mode replaces only the low byte of the destination (0xF0+0x20=0x110 leaves 0x12345610).
// Shift counts are taken mod 32 (3 shifted left by 33 gives 6). The shift carry comes from bit
// count−1, wrapping to 31 for a count of 0 (1 shifted left by 0 sets C, 2 does not). Multiply,
// Divide and the moves leave Flags untouched, and dividing by 0 leaves R0 as it was. The extending
// moves and the byte Exchange act on the low byte of R1 only.
INSTANTIATE_TEST_SUITE_P(Table, VmArith, ::testing::Values(
    ArithCase{VmOp::Compare, false, 5, 5, 0, 5, Z},
    ArithCase{VmOp::Compare, false, 3, 5, 0, 3, C | S},
    ArithCase{VmOp::Compare, false, 5, 3, C, 5, 0},
    ArithCase{VmOp::Add, false, 0xFFFFFFFF, 1, 0, 0, Z},
    ArithCase{VmOp::Add, false, 0xFFFFFFFF, 2, 0, 1, C},
    ArithCase{VmOp::Add, false, 0x7FFFFFFF, 1, 0, 0x80000000, S},
    ArithCase{VmOp::Add, true, 0x000000FF, 1, 0, 0, 0},
    ArithCase{VmOp::Add, true, 0x123456F0, 0xAB20, 0, 0x12345610, 0},
    ArithCase{VmOp::Subtract, false, 3, 5, 0, 0xFFFFFFFE, C | S},
    ArithCase{VmOp::Subtract, true, 0x1200, 1, 0, 0x12FF, C | S},
    ArithCase{VmOp::Xor, false, 0x55, 0x55, C, 0, Z},
    ArithCase{VmOp::And, false, 0x80000001, 0x80000000, 0, 0x80000000, S},
    ArithCase{VmOp::Or, true, 0xAB00, 0x0F, 0, 0xAB0F, 0},
    ArithCase{VmOp::Test, false, 0xF0, 0x0F, S, 0xF0, Z},
    ArithCase{VmOp::ShiftLeft, false, 0x80000001, 1, 0, 2, C},
    ArithCase{VmOp::ShiftLeft, false, 1, 0, 0, 1, C},
    ArithCase{VmOp::ShiftLeft, false, 2, 0, C, 2, 0},
    ArithCase{VmOp::ShiftLeft, false, 3, 33, 0, 6, 0},
    ArithCase{VmOp::ShiftLeft, true, 0x81, 1, 0, 0x02, 0},
    ArithCase{VmOp::ShiftRight, false, 3, 1, 0, 1, C},
    ArithCase{VmOp::ShiftRight, false, 0x80000000, 0, 0, 0x80000000, C | S},
    ArithCase{VmOp::ShiftRight, false, 0x80000000, 31, 0, 1, 0},
    ArithCase{VmOp::ShiftRightSigned, false, 0x80000000, 4, 0, 0xF8000000, S},
    ArithCase{VmOp::ShiftRightSigned, false, 0x80000008, 4, 0, 0xF8000000, C | S},
    ArithCase{VmOp::ShiftRightSigned, false, 0x80000000, 0, 0, 0x80000000, C | S},
    ArithCase{VmOp::ShiftRightSigned, true, 0x80, 1, 0, 0x40, 0},
    ArithCase{VmOp::Multiply, false, 0x10000, 0x10003, Z, 0x30000, Z},
    ArithCase{VmOp::Multiply, true, 0x1210, 0x11, 0, 0x1210, 0},
    ArithCase{VmOp::Divide, false, 7, 2, C, 3, C},
    ArithCase{VmOp::Divide, false, 7, 0, 0, 7, 0},
    ArithCase{VmOp::Divide, true, 0x1FF, 0x10, 0, 0x10F, 0},
    ArithCase{VmOp::AddCarry, false, 0xFFFFFFFF, 0, C, 0, Z},
    ArithCase{VmOp::AddCarry, false, 1, 0xFFFFFFFF, C, 1, C},
    ArithCase{VmOp::AddCarry, false, 1, 2, 0, 3, 0},
    ArithCase{VmOp::AddCarry, false, 0xFFFFFFFF, 1, 0, 0, Z},
    ArithCase{VmOp::SubtractBorrow, false, 1, 0, C, 0, Z},
    ArithCase{VmOp::SubtractBorrow, false, 1, 0xFFFFFFFF, C, 1, C},
    ArithCase{VmOp::SubtractBorrow, false, 0, 1, 0, 0xFFFFFFFF, C | S},
    ArithCase{VmOp::Move, true, 0x11223344, 0xAABB, C, 0x112233BB, C},
    ArithCase{VmOp::MoveZeroExtend, false, 0x11223344, 0x1F0, 0, 0xF0, 0},
    ArithCase{VmOp::MoveSignExtend, false, 0x11223344, 0x1F0, 0, 0xFFFFFFF0, 0},
    ArithCase{VmOp::MoveSignExtend, false, 0, 0x17F, 0, 0x7F, 0},
    ArithCase{VmOp::Exchange, true, 0x1234, 0x5678, 0, 0x1278, 0}));

// Same layout as ArithCase for one-operand commands, which work on R2.
struct UnaryCase {
  VmOp op;
  bool byteMode;
  uint32_t a, flagsIn, result, flags;
};

class VmUnary : public VmTest, public ::testing::WithParamInterface<UnaryCase> {};

TEST_P(VmUnary, ResultAndFlags) {
  const UnaryCase& k = GetParam();
  VmAssembler a;
  a.Op(VmOp::Move, VmReg(2), VmImm(k.a));
  if (k.byteMode)
    a.OpB(k.op, VmReg(2));
  else
    a.Op(k.op, VmReg(2));
  a.Op(VmOp::Return);
  vm.Flags = k.flagsIn;
  ASSERT_TRUE(Run(a));
  EXPECT_EQ(vm.Regs[2], k.result);
  EXPECT_EQ(vm.Flags, k.flags);
}

// Not keeps the incoming flags. Negate sets C for any nonzero input and clears an incoming C on 0.
// 0x80000000 negates to itself.
INSTANTIATE_TEST_SUITE_P(Table, VmUnary, ::testing::Values(
    UnaryCase{VmOp::Increment, false, 0xFFFFFFFF, C, 0, Z},
    UnaryCase{VmOp::Increment, true, 0x12FF, 0, 0x1200, 0},
    UnaryCase{VmOp::Decrement, false, 0, 0, 0xFFFFFFFF, S},
    UnaryCase{VmOp::Decrement, true, 0x1200, 0, 0x12FF, S},
    UnaryCase{VmOp::Not, false, 0x0F0F0F0F, C | Z, 0xF0F0F0F0, C | Z},
    UnaryCase{VmOp::Not, true, 0x1234, 0, 0x12CB, 0},
    UnaryCase{VmOp::Negate, false, 0, C, 0, Z},
    UnaryCase{VmOp::Negate, false, 1, 0, 0xFFFFFFFF, C | S},
    UnaryCase{VmOp::Negate, false, 0x80000000, 0, 0x80000000, C | S},
    UnaryCase{VmOp::Negate, true, 0x1201, 0, 0x12FF, C | S}));

// taken tells whether the jump reaches the bound label, which leaves 2 in R0 instead of 1.
struct JumpCase {
  VmOp op;
  uint32_t flags;
  bool taken;
};

class VmJump : public VmTest, public ::testing::WithParamInterface<JumpCase> {};

TEST_P(VmJump, ConditionDecidesTarget) {
  const JumpCase& k = GetParam();
  VmAssembler a;
  // The fall-through path stores 1 and returns before the label, so the two outcomes can never
  // mix.
  int target = a.NewLabel();
  a.Op(k.op, a.Ref(target));
  a.Op(VmOp::Move, VmReg(0), VmImm(1));
  a.Op(VmOp::Return);
  a.Bind(target);
  a.Op(VmOp::Move, VmReg(0), VmImm(2));
  a.Op(VmOp::Return);
  vm.Flags = k.flags;
  ASSERT_TRUE(Run(a));
  EXPECT_EQ(vm.Regs[0], k.taken ? 2u : 1u);
}

// From these rows: JumpBelowEqual jumps on C or Z, JumpAbove only when neither is set, and
// JumpAboveEqual depends only on C (taken with Z, not with C).
INSTANTIATE_TEST_SUITE_P(Table, VmJump, ::testing::Values(
    JumpCase{VmOp::Jump, 0, true},
    JumpCase{VmOp::JumpZero, Z, true}, JumpCase{VmOp::JumpZero, C | S, false},
    JumpCase{VmOp::JumpNotZero, Z, false}, JumpCase{VmOp::JumpNotZero, C, true},
    JumpCase{VmOp::JumpSign, S, true}, JumpCase{VmOp::JumpSign, Z | C, false},
    JumpCase{VmOp::JumpNotSign, S, false}, JumpCase{VmOp::JumpNotSign, 0, true},
    JumpCase{VmOp::JumpBelow, C, true}, JumpCase{VmOp::JumpBelow, Z, false},
    JumpCase{VmOp::JumpBelowEqual, C, true}, JumpCase{VmOp::JumpBelowEqual, Z, true},
    JumpCase{VmOp::JumpBelowEqual, S, false},
    JumpCase{VmOp::JumpAbove, 0, true}, JumpCase{VmOp::JumpAbove, C, false},
    JumpCase{VmOp::JumpAbove, Z, false},
    JumpCase{VmOp::JumpAboveEqual, Z, true}, JumpCase{VmOp::JumpAboveEqual, C, false}));

TEST_F(VmTest, PushAllPopAllRestoresRegisters) {
  VmAssembler a;
  for (uint32_t r = 0; r < 7; r++) a.Op(VmOp::Move, VmReg(r), VmImm(0x1000 + r));
  a.Op(VmOp::PushAll);
  for (uint32_t r = 0; r < 7; r++) a.Op(VmOp::Move, VmReg(r), VmImm(0));
  a.Op(VmOp::PopAll);
  a.Op(VmOp::Return);
  ASSERT_TRUE(Run(a));
  // PopAll restores R0–R6 and also R7, which ends back at the top as if nothing had been pushed.
  for (uint32_t r = 0; r < 7; r++) EXPECT_EQ(vm.Regs[r], 0x1000 + r);
  EXPECT_EQ(vm.Regs[7], FilterStackTop);
  // The layout on the stack: R0 just below the old top, R7 lowest.
  EXPECT_EQ(FilterLoad32(vm.Memory + FilterStackTop - 4), 0x1000u);
  // Eight 4-byte slots, so the lowest lies at top−32. The saved R7 is its value before PushAll.
  // The slots still hold the pushed values after PopAll.
  EXPECT_EQ(FilterLoad32(vm.Memory + FilterStackTop - 32), FilterStackTop);
}

TEST_F(VmTest, PushPopAndFlags) {
  VmAssembler a;
  a.Op(VmOp::Push, VmImm(0xCAFE));
  a.Op(VmOp::Pop, VmReg(3));
  a.Op(VmOp::PushFlags);
  a.Op(VmOp::Move, VmReg(0), VmImm(0));
  a.Op(VmOp::Test, VmReg(0), VmReg(0));  // flags = zero
  // PopFlags restores the C|S saved by PushFlags over the Z that Test just set.
  a.Op(VmOp::PopFlags);
  a.Op(VmOp::Return);
  vm.Flags = C | S;
  ASSERT_TRUE(Run(a));
  EXPECT_EQ(vm.Regs[3], 0xCAFEu);
  EXPECT_EQ(vm.Flags, C | S);
  // One push with one pop and PushFlags with PopFlags leave the stack pointer where it started.
  EXPECT_EQ(vm.Regs[7], FilterStackTop);
}

TEST_F(VmTest, CallAndReturn) {
  VmAssembler a;
  int sub = a.NewLabel();
  // Call pushes a return index, so inside the subroutine R7 is one slot (4 bytes) below the top,
  // which R1 records.
  a.Op(VmOp::Call, a.Ref(sub));
  a.Op(VmOp::Add, VmReg(0), VmImm(100));
  a.Op(VmOp::Return);  // stack empty again: ends the program
  // Not reached, because the return before it ends the program; if it ran, R0 could not end as
  // 105.
  a.Op(VmOp::Move, VmReg(0), VmImm(0xBAD));
  a.Bind(sub);
  a.Op(VmOp::Move, VmReg(0), VmImm(5));
  a.Op(VmOp::Move, VmReg(1), VmReg(7));
  a.Op(VmOp::Return);
  ASSERT_TRUE(Run(a));
  EXPECT_EQ(vm.Regs[0], 105u);
  EXPECT_EQ(vm.Regs[1], FilterStackTop - 4);
  EXPECT_EQ(vm.Regs[7], FilterStackTop);
}

TEST_F(VmTest, TransferPastTheEndFinishes) {
  VmAssembler a;
  a.Op(VmOp::Move, VmReg(0), VmImm(1));
  // A code of 256+5000 is absolute index 5000, far past the last command, so the run ends
  // successfully and the move of 2 is skipped.
  a.Op(VmOp::Jump, VmImm(256 + 5000));
  a.Op(VmOp::Move, VmReg(0), VmImm(2));
  ASSERT_TRUE(Run(a));
  EXPECT_EQ(vm.Regs[0], 1u);

  // A return whose stored index lies past the end finishes as well.
  VmAssembler b;
  b.Op(VmOp::Push, VmImm(99999));
  // The return pops 99999 as its target index.
  b.Op(VmOp::Return);
  b.Op(VmOp::Move, VmReg(0), VmImm(7));
  // The vm keeps its registers from the first program, so R0 must be reset before checking that
  // the move of 7 never ran.
  vm.Regs[0] = 0;
  ASSERT_TRUE(Run(b));
  EXPECT_EQ(vm.Regs[0], 0u);
}

TEST_F(VmTest, EndlessLoopStopsAtBudget) {
  VmAssembler a;
  int top = a.NewLabel();
  a.Bind(top);
  a.Op(VmOp::Increment, VmReg(0));
  a.Op(VmOp::Jump, a.Ref(top));
  vm.Regs[0] = 0;
  // Each pass runs two commands, one of which increments R0, so R0 ends near half of
  // FilterOperationBudget.
  EXPECT_FALSE(Run(a));
  // Every command costs one unit; the loop stops when the budget reaches 0
  // on a transfer.
  EXPECT_GT(vm.Regs[0], uint32_t(FilterOperationBudget / 2 - 10));
  EXPECT_LE(vm.Regs[0], uint32_t(FilterOperationBudget / 2 + 1));

  // Call recursion that overwrites its own stack without end.
  VmAssembler b;
  int self = b.NewLabel();
  b.Bind(self);
  b.Op(VmOp::Call, b.Ref(self));
  // Each Call pushes another slot and jumps back to itself, so only the budget can end it, with a
  // false result.
  EXPECT_FALSE(Run(b));
}

TEST_F(VmTest, ImmediateDestinationChangesTheStoredCommand) {
  VmAssembler a;
  // An immediate destination is written back into the stored command: 10+5 leaves 15 in Op1.Value.
  a.Op(VmOp::Add, VmImm(10), VmImm(5));
  a.Op(VmOp::Move, VmReg(0), VmReg(0));
  a.Op(VmOp::Return);
  ASSERT_TRUE(Run(a));
  EXPECT_EQ(program.Commands[0].Op1.Value, 15u);
  vm.Regs[7] = FilterStackTop;
  ASSERT_TRUE(vm.ExecuteProgram(program.Commands.data(), uint32_t(program.Commands.size())));
  // Running the same commands again starts from the stored 15 and leaves 20, so a command array
  // can only be reused where that is intended.
  EXPECT_EQ(program.Commands[0].Op1.Value, 20u);
}

TEST_F(VmTest, MemoryAccessesWrapInsideTheMemory) {
  VmAssembler a;
  a.Op(VmOp::Move, VmReg(1), VmImm(0xFFFFFFFF));
  // R1 is 0xFFFFFFFF and masking keeps 0x3FFFF, the last byte. The 4-byte store still writes
  // contiguously into bytes 0x3FFFF–0x40002, so the allocation extends past the mask.
  a.Op(VmOp::Move, VmAt(1, 0), VmImm(0x44332211));      // address 0x3FFFF
  // 0xFFFFFFFF + 0x11 overflows 32 bits to 0x10 before masking.
  a.Op(VmOp::Move, VmAt(1, 0x11), VmImm(0xA1B2C3D4));  // wraps to 0x10
  a.OpB(VmOp::Move, VmAbs(0x7FFFFFF0), VmImm(0x5A));    // masked to 0x3FFF0
  a.Op(VmOp::Move, VmReg(2), VmAbs(0xFFFFFFF0 + 0x20));  // 0x10 again
  a.Op(VmOp::Return);
  ASSERT_TRUE(Run(a));
  EXPECT_EQ(vm.Memory[0x3FFFF], 0x11);
  EXPECT_EQ(vm.Memory[0x40002], 0x44);
  EXPECT_EQ(FilterLoad32(vm.Memory + 0x10), 0xA1B2C3D4u);
  EXPECT_EQ(vm.Memory[0x3FFF0], 0x5A);
  EXPECT_EQ(vm.Regs[2], 0xA1B2C3D4u);
}

TEST_F(VmTest, StandardCommandCallsTheHandler) {
  struct Seen { uint32_t kind = 0; int calls = 0; } seen;
  vm.SetStandardFilterHandler(
      [](void* ctx, uint32_t kind, FilterVm& m) {
        auto* s = static_cast<Seen*>(ctx);
        s->kind = kind;
        s->calls++;
        m.Regs[0] = 77;
      },
      &seen);
  // The handler receives the ctx pointer, the kind from Op1.Value and the vm itself, and may
  // change registers.
  FilterCommand cmds[2];
  cmds[0].OpCode = OpStandardFilter;
  cmds[0].Op1.Value = StandardDelta;
  vm.Regs[7] = FilterStackTop;
  ASSERT_TRUE(vm.ExecuteProgram(cmds, 2));
  EXPECT_EQ(seen.kind, uint32_t(StandardDelta));
  EXPECT_EQ(vm.Regs[0], 77u);
  cmds[0].Op1.Value = 9;  // unknown kinds do nothing
  ASSERT_TRUE(vm.ExecuteProgram(cmds, 2));
  EXPECT_EQ(seen.calls, 1);
}

// Random and mutated texts must parse and run without leaving the memory;
// the sanitizer build is what makes this test bite.
TEST_F(VmTest, MutatedProgramsNeverCrash) {
  // The base program adds 3 to each byte at R0 while R0 < R4, then saves the registers and calls
  // absolute index 2 (code 256+2), which re-enters the loop. Only the budget or a mutation ends
  // it.
  VmAssembler base;
  int loop = base.NewLabel();
  base.Op(VmOp::Move, VmReg(0), VmImm(0));
  base.Bind(loop);
  base.OpB(VmOp::Add, VmAt(0), VmImm(3));
  base.Op(VmOp::Increment, VmReg(0));
  base.Op(VmOp::Compare, VmReg(0), VmReg(4));
  base.Op(VmOp::JumpBelow, base.Ref(loop));
  base.Op(VmOp::PushAll);
  base.Op(VmOp::Call, VmImm(256 + 2));
  base.Op(VmOp::PopAll);
  base.Op(VmOp::Return);
  std::vector<uint8_t> original;
  ASSERT_TRUE(base.Assemble(original));

  std::mt19937 rng(1234);
  for (int round = 0; round < 60; round++) {
    std::vector<uint8_t> text = original;
    // Every third round replaces the text with 1 to 200 random bytes; the other rounds flip 1 to 6
    // bits after byte 0.
    if (round % 3 == 2) {
      text.resize(1 + rng() % 200);
      for (auto& byte : text) byte = uint8_t(rng());
    } else {
      int flips = 1 + int(rng() % 6);
      for (int i = 0; i < flips; i++) text[1 + rng() % (text.size() - 1)] ^= uint8_t(1 << (rng() % 8));
    }
    // Recomputing the check byte makes the parser decode the damaged bytes instead of reducing
    // them to a lone return.
    VmAssembler::SetCheckByte(text);
    PrepareProgram(text.data(), uint32_t(text.size()), program);
    ASSERT_FALSE(program.Commands.empty());
    // Whatever the bytes, parsing must yield a non-empty list ending in a return.
    EXPECT_EQ(program.Commands.back().OpCode, OpReturn);
    for (uint32_t r = 0; r < 7; r++) vm.Regs[r] = uint32_t(rng());
    // R4 bounds the loop count below 0x1000.
    vm.Regs[4] = rng() % 0x1000;
    vm.Regs[7] = FilterStackTop;
    vm.Flags = 0;
    // The result is ignored; the test is only that running stays inside the memory.
    vm.ExecuteProgram(program.Commands.data(), uint32_t(program.Commands.size()));
  }
}

TEST_F(VmTest, LongTextsParseWithinTheirBuffer) {
  // Texts longer than the 32768 bytes the reader holds.
  std::vector<uint8_t> text(40000);
  std::mt19937 rng(99);
  for (auto& byte : text) byte = uint8_t(rng());
  VmAssembler::SetCheckByte(text);
  PrepareProgram(text.data(), uint32_t(text.size()), program);
  // More than 1000 commands and a closing return show the parser goes on decoding the whole text
  // without reading beyond its buffer.
  EXPECT_GT(program.Commands.size(), 1000u);
  EXPECT_EQ(program.Commands.back().OpCode, OpReturn);
}

}  // namespace
