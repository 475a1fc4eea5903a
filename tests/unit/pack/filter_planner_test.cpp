#include <gtest/gtest.h>

#include "generated_files.h"
#include "pack/filter_planner.h"

namespace {

using gen::Bytes;

struct Span {
  uint32_t start;
  uint32_t length;
  bool operator==(const Span& o) const { return start == o.start && length == o.length; }
};

std::vector<Span> X86Spans(const Bytes& file) {
  std::vector<Span> spans;
  for (const FilterBlock& b : PlanFilters(FilterPlanOptions(), file.data(), file.size())) {
    EXPECT_EQ(b.Kind, StandardFilter::E8E9);
    // Blocks of one region follow each other: report them merged.
    if (!spans.empty() && spans.back().start + spans.back().length == b.Start)
      spans.back().length += b.Length;
    else
      spans.push_back({b.Start, b.Length});
  }
  return spans;
}

TEST(FilterPlanner, X86FilterCoversTheCodeSectionsOnly) {
  const Bytes code = gen::Code(70000, 1), more = gen::Code(3000, 2);
  const Bytes data = gen::DebugRecords(50000, 3);
  // PE: the code sections (by either flag) and nothing of the data or debug records.
  Bytes pe = gen::Pe({{".text", 0x60000020u, code},
                      {".data", 0xC0000040u, data},
                      {".init", 0x20000000u, more},  // executable without the code flag
                      {".debug", 0x42000040u, data}});
  EXPECT_EQ(X86Spans(pe), (std::vector<Span>{{0x400, 70000}, {0x400 + 70144 + 50176, 3000}}));
  // The same for 64-bit PE and for ELF of both widths (flag 4: executable).
  Bytes pe64 = gen::Pe({{".text", 0x60000020u, code}, {".data", 0xC0000040u, data}}, 0x8664);
  EXPECT_EQ(X86Spans(pe64), (std::vector<Span>{{0x400, 70000}}));
  for (bool wide : {false, true}) {
    Bytes elf = gen::Elf({{".rodata", 2, data}, {".text", 6, code}, {".plt", 6, more}}, wide);
    const uint32_t text = (wide ? 64 : 52) + 50000;
    // Adjacent code sections form one region.
    EXPECT_EQ(X86Spans(elf), (std::vector<Span>{{text, 73000}})) << (wide ? "ELF64" : "ELF32");
  }
  // No believable section table: the whole image.
  const std::vector<Span> whole = {{0, uint32_t(pe.size())}};
  Bytes broken = pe;
  gen::Put16(broken, 0x86, 2000);  // more sections than an image may have
  EXPECT_EQ(X86Spans(broken), whole);
  broken = pe;
  gen::Put16(broken, 0x94, 0xFFF0);  // the table lies past the end
  EXPECT_EQ(X86Spans(broken), whole);
  Bytes elf = gen::Elf({{".text", 6, code}}, true);
  gen::Put16(elf, 0x3C, 60000);
  EXPECT_EQ(X86Spans(elf), (std::vector<Span>{{0, uint32_t(elf.size())}}));
}

TEST(FilterPlanner, ForcedAndSwitchedOff) {
  const Bytes pe = gen::Dll(7, 20000);
  FilterPlanOptions off;
  off.Filters = false;
  EXPECT_TRUE(PlanFilters(off, pe.data(), pe.size()).empty());
  FilterPlanOptions forced;
  forced.ForceFilter = 6;  // delta over the whole file, executable or not
  forced.ForceParam = 3;
  std::vector<FilterBlock> blocks = PlanFilters(forced, pe.data(), pe.size());
  ASSERT_FALSE(blocks.empty());
  EXPECT_EQ(blocks[0].Start, 0u);
  EXPECT_EQ(blocks[0].Kind, StandardFilter::Delta);
  EXPECT_EQ(blocks[0].Regs[0], 3u);
  const Bytes prose = gen::Prose(100000, 1);
  EXPECT_TRUE(PlanFilters(FilterPlanOptions(), prose.data(), prose.size()).empty());
}

}  // namespace
