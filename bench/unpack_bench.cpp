// Output throughput of the Decoder against zlib's inflate and libdeflate on
// the same corpus (the peers get it packed at level 9). The corpus is the
// file named by QEL_BENCH_CORPUS, or else a generated mix of text, tables
// and machine code of about 8 MB.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "pack/compressor.h"
#include "support/memory_unpack_io.h"
#include "unpack/decoder.h"

namespace {

// The fixed seed yields the same corpus on every run.
std::vector<uint8_t> GeneratedCorpus() {
  std::mt19937 rng(2024);
  std::vector<std::string> words;
  for (int i = 0; i < 3000; ++i) {
    std::string w;
    int len = 2 + int(rng() % 9);
    // Characters are mostly 'a' to 'f'. Only one draw in three adds the wider offset.
    for (int k = 0; k < len; ++k) w.push_back(char('a' + (rng() % 26) * (rng() % 3 == 0 ? 1 : 0) + rng() % 6));
    words.push_back(w);
  }
  std::vector<uint8_t> out;
  const size_t target = 8u << 20;
  while (out.size() < target) {
    uint32_t kind = rng() % 10;
    if (kind < 6) {  // prose with a skewed vocabulary
      for (int n = 0; n < 200; ++n) {
        // An exponential index with mean 100 makes the first words far more frequent. Indices past
        // the end are clamped to the last word.
        const std::string& w = words[std::min<size_t>(words.size() - 1, size_t(std::exponential_distribution<>(0.01)(rng)))];
        out.insert(out.end(), w.begin(), w.end());
        out.push_back(n % 17 == 16 ? '\n' : ' ');
      }
    } else if (kind < 8) {  // a table of numbers
      for (int n = 0; n < 100; ++n) {
        char line[64];
        int len = std::snprintf(line, sizeof(line), "%6u,%8.3f,%5d\n", unsigned(rng() % 100000),
                                double(rng() % 100000) / 7.0, int(rng() % 2000) - 1000);
        out.insert(out.end(), line, line + len);
      }
    } else {  // code-like bytes: opcodes, small immediates, calls
      for (int n = 0; n < 1500; ++n) {
        uint32_t r = rng() % 8;
        if (r == 0) {
          out.push_back(0xE8);
          uint32_t a = rng() % 0x4000;
          // The four bytes after 0xE8 are a little-endian value below 0x4000, like near call
          // targets.
          for (int k = 0; k < 4; ++k) out.push_back(uint8_t(a >> (8 * k)));
        } else {
          static const uint8_t ops[] = {0x8B, 0x89, 0x83, 0x55, 0xC3, 0x00, 0xFF, 0x45, 0x0F};
          out.push_back(ops[rng() % 9]);
        }
      }
    }
  }
  // The loop overshoots by up to one chunk. This trims the corpus to exactly 8,388,608 bytes.
  out.resize(target);
  return out;
}

const std::vector<uint8_t>& Corpus() {
  // The corpus is loaded once. A missing, unreadable or empty file falls back to the generated
  // mix.
  static std::vector<uint8_t> corpus = [] {
    const char* path = std::getenv("QEL_BENCH_CORPUS");
    if (path != nullptr) {
      std::vector<uint8_t> data;
      if (FILE* f = std::fopen(path, "rb")) {
        uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) data.insert(data.end(), buf, buf + n);
        std::fclose(f);
      }
      if (!data.empty()) return data;
    }
    return GeneratedCorpus();
  }();
  return corpus;
}

void DecoderBench(benchmark::State& state, bool ppm) {
  const std::vector<uint8_t>& data = Corpus();
  // Packed once per setting: repetitions would otherwise spend most of their
  // time in the compressor.
  static std::map<std::pair<int, bool>, std::vector<uint8_t>> packedOf;
  // The cache is keyed by level and PPM flag. If compression fails, the entry stays empty, and the
  // next run tries again.
  std::vector<uint8_t>& packed = packedOf[{int(state.range(0)), ppm}];
  if (packed.empty()) {
    CompressOptions options;
    options.Level = int(state.range(0));
    options.Ppm = ppm;
    Compressor compressor(options);
    if (!compressor.CompressFile(data.data(), data.size(), packed)) {
      state.SkipWithError("compressor failed");
      return;
    }
  }
  MemoryUnpackIo io;
  io.SetInputView(packed.data(), packed.size());
  io.keepOutput = false;
  Decoder decoder(io);
  // The window is set up once. Each iteration rewinds the input and sets the output size before
  // Decode.
  decoder.InitWindow();
  for (auto _ : state) {
    io.Rewind();
    decoder.SetDestSize(data.size());
    decoder.Decode(29, false);
  }
  // Only the final iteration's output size is checked.
  if (io.written != data.size()) state.SkipWithError("decoded size differs");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
  // The counter is packed size over original size. For example, 2 MB from 8 MB gives 0.25.
  state.counters["ratio"] = double(packed.size()) / double(data.size());
}

void BM_DecoderLz(benchmark::State& state) { DecoderBench(state, false); }
void BM_DecoderPpm(benchmark::State& state) { DecoderBench(state, true); }

std::vector<uint8_t> Deflated(int level) {
  const std::vector<uint8_t>& data = Corpus();
  uLongf size = compressBound(uLong(data.size()));
  std::vector<uint8_t> packed(size);
  // compress2 produces the zlib format, which both uncompress and libdeflate_zlib_decompress read.
  compress2(packed.data(), &size, data.data(), uLong(data.size()), level);
  packed.resize(size);
  return packed;
}

void BM_ZlibInflate(benchmark::State& state) {
  const std::vector<uint8_t>& data = Corpus();
  std::vector<uint8_t> packed = Deflated(9);
  std::vector<uint8_t> out(data.size());
  for (auto _ : state) {
    uLongf size = uLongf(out.size());
    uncompress(out.data(), &size, packed.data(), uLong(packed.size()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
  state.counters["ratio"] = double(packed.size()) / double(data.size());
}

void BM_Libdeflate(benchmark::State& state) {
  const std::vector<uint8_t>& data = Corpus();
  std::vector<uint8_t> packed = Deflated(9);
  std::vector<uint8_t> out(data.size());
  // A single decompressor is reused by every iteration and freed after the loop.
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  for (auto _ : state) {
    size_t actual = 0;
    libdeflate_zlib_decompress(d, packed.data(), packed.size(), out.data(), out.size(), &actual);
    benchmark::DoNotOptimize(out.data());
  }
  libdeflate_free_decompressor(d);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
  state.counters["ratio"] = double(packed.size()) / double(data.size());
}

}  // namespace

// LZ decoding runs at levels 3 and 5, and PPM only at level 3.
BENCHMARK(BM_DecoderLz)->Arg(3)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecoderPpm)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libdeflate)->Unit(benchmark::kMillisecond);
