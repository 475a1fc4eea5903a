// PPM decoding speed against xz decoding of the same text, and the size of the
// best PPM setting against xz -9, on a corpus of documentation texts and C
// headers from the system.
#include <benchmark/benchmark.h>
#include <lzma.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <random>
#include <vector>

#include "pack/ppm_encoder.h"
#include "platform/containers.h"
#include "unpack/ppm_model.h"

namespace {

constexpr size_t CorpusLimit = 12u << 20;

void CollectFiles(const std::string& dir, std::vector<std::string>& out, int depth) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (depth < 6) CollectFiles(path, out, depth + 1);
    } else if (S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size < (4 << 20)) {
      if (name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0) continue;
      out.push_back(path);
    }
  }
  closedir(d);
}

void Append(std::vector<uint8_t>& corpus, const std::string& root, size_t limit) {
  std::vector<std::string> files;
  CollectFiles(root, files, 0);
  std::sort(files.begin(), files.end());
  for (const std::string& path : files) {
    if (corpus.size() >= limit) break;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) continue;
    std::vector<uint8_t> data;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0) data.insert(data.end(), chunk, chunk + n);
    std::fclose(f);
    if (std::find(data.begin(), data.end(), 0) != data.end()) continue;  // not text
    size_t take = std::min(data.size(), limit - corpus.size());
    corpus.insert(corpus.end(), data.begin(), data.begin() + long(take));
  }
}

// The reference corpus is half documentation, half headers (the speed
// target is judged on it). The two halves' sources alone show how the ratio
// to xz moves with the kind of text: repeated licence texts in the
// documentation favour xz's long matches.
enum CorpusKind { Mixed = 0, Headers = 1, Documentation = 2 };
const char* const CorpusNames[] = {"mixed", "headers", "documentation"};

const std::vector<uint8_t>& Corpus(int kind = Mixed) {
  static std::vector<uint8_t> corpora[3];
  std::vector<uint8_t>& c = corpora[kind];
  if (c.empty()) {
    if (kind == Mixed) {
      Append(c, "/usr/share/doc", CorpusLimit / 2);
      Append(c, "/usr/include", CorpusLimit);
    } else {
      Append(c, kind == Headers ? "/usr/include" : "/usr/share/doc", CorpusLimit);
    }
  }
  return c;
}

std::vector<uint8_t> PpmPack(const std::vector<uint8_t>& data, int order, int mb) {
  std::vector<uint8_t> out;
  PpmEncoder encoder;
  encoder.StartBlock(out, true, order, mb);
  for (uint8_t b : data) encoder.EncodeLiteral(b);
  encoder.EncodeEndOfFile();
  if (!encoder.FinishBlock()) out.clear();
  return out;
}

std::vector<uint8_t> XzPack(const std::vector<uint8_t>& data, uint32_t preset) {
  std::vector<uint8_t> out(lzma_stream_buffer_bound(data.size()));
  size_t pos = 0;
  if (lzma_easy_buffer_encode(preset, LZMA_CHECK_CRC32, nullptr, data.data(), data.size(),
                              out.data(), &pos, out.size()) != LZMA_OK)
    pos = 0;
  out.resize(pos);
  return out;
}

struct SliceInput {
  explicit SliceInput(const std::vector<uint8_t>& s) : stream(s) {
    in.buffer = buffer;
    in.bytePos = &bytePos;
    in.owner = this;
    in.refill = &SliceInput::Refill;
    Refill(this);
  }
  static bool Refill(void* owner) {
    auto* self = static_cast<SliceInput*>(owner);
    int32_t kept = self->readTop - self->bytePos;
    if (kept < 0) return false;
    if (self->bytePos > 16384) {
      std::memmove(self->buffer, self->buffer + self->bytePos, size_t(kept));
      self->bytePos = 0;
      self->readTop = kept;
    }
    size_t n = std::min(size_t(32768 - self->readTop) & ~size_t(15), self->stream.size() - self->fed);
    std::memcpy(self->buffer + self->readTop, self->stream.data() + self->fed, n);
    self->fed += n;
    self->readTop += int32_t(n);
    return true;
  }
  const std::vector<uint8_t>& stream;
  PpmInput in;
  uint8_t buffer[32768];
  int32_t bytePos = 0, readTop = 0;
  size_t fed = 0;
};

size_t PpmUnpack(PpmModel& model, const std::vector<uint8_t>& stream, uint8_t* out, size_t size) {
  SliceInput input(stream);
  uint32_t escape = 2;
  if (!model.StartPpmBlock(input.in, escape)) return 0;
  size_t n = 0;
  while (n < size) {
    PpmRunEnd end;
    n += model.DecodeRun(input.in, out + n, uint32_t(size - n), escape, INT32_MAX, end);
    if (end == PpmRunEnd::Damaged) break;
    if (end == PpmRunEnd::Stop) {
      if (model.DecodeByte(input.in) != 1) break;
      out[n++] = uint8_t(escape);
    }
  }
  return n;
}

void BM_PpmDecodeOrder6(benchmark::State& state) {
  const std::vector<uint8_t>& text = Corpus(int(state.range(0)));
  state.SetLabel(CorpusNames[state.range(0)]);
  std::vector<uint8_t> packed = PpmPack(text, 6, 16);
  std::vector<uint8_t> out(text.size());
  PpmModel model;
  for (auto _ : state) {
    size_t n = PpmUnpack(model, packed, out.data(), out.size());
    if (n != text.size() || std::memcmp(out.data(), text.data(), n) != 0) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  state.counters["packed"] = double(packed.size());
}
BENCHMARK(BM_PpmDecodeOrder6)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_XzDecode(benchmark::State& state) {
  const std::vector<uint8_t>& text = Corpus(int(state.range(0)));
  state.SetLabel(CorpusNames[state.range(0)]);
  std::vector<uint8_t> packed = XzPack(text, 9);
  std::vector<uint8_t> out(text.size());
  for (auto _ : state) {
    uint64_t memlimit = UINT64_MAX;
    size_t inPos = 0, outPos = 0;
    lzma_ret r = lzma_stream_buffer_decode(&memlimit, 0, nullptr, packed.data(), &inPos,
                                           packed.size(), out.data(), &outPos, out.size());
    benchmark::DoNotOptimize(out.data());
    if (r != LZMA_OK || outPos != text.size()) {
      state.SkipWithError("xz failed");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  state.counters["packed"] = double(packed.size());
}
BENCHMARK(BM_XzDecode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The machine's side of the decoding ratio: each symbol's context is read
// from an address that the previous symbol gave, so the decoder waits on one
// or two dependent reads per symbol. This chases pointers through a region of
// the model's size, allocated like the model, one cache line per step, and
// reports the time per read (ns) beside the decoding figures.
void BM_DependentReadLatency(benchmark::State& state) {
  const size_t bytes = size_t(state.range(0)) << 20;
  const size_t lines = bytes / 64;
  auto* mem = static_cast<uint32_t*>(LargeBlockAllocate(bytes));
  if (mem == nullptr) {
    state.SkipWithError("no memory");
    return;
  }
  std::vector<uint32_t> order(lines);
  for (size_t i = 0; i < lines; i++) order[i] = uint32_t(i);
  std::shuffle(order.begin(), order.end(), std::mt19937(1));
  for (size_t i = 0; i < lines; i++) mem[order[i] * 16] = order[(i + 1) % lines] * 16;
  constexpr size_t Steps = 4000000;
  uint32_t p = 0;
  double seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < Steps; i++) p = mem[p];
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(p);
  }
  state.counters["ns_per_read"] = seconds * 1e9 / double(Steps * state.iterations());
  LargeBlockRelease(mem, bytes);
}
BENCHMARK(BM_DependentReadLatency)->Arg(1)->Arg(4)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);

// One pass each: sizes as counters (ratio = PPM size / xz -9 size; the
// target is at most 0.95 for the best setting).
void BM_SizeAgainstXz9(benchmark::State& state) {
  const std::vector<uint8_t>& text = Corpus();
  static const size_t xz = XzPack(text, 9).size();
  int order = int(state.range(0));
  int mb = int(state.range(1));
  size_t ppm = 0;
  for (auto _ : state) ppm = PpmPack(text, order, mb).size();
  state.counters["corpus"] = double(text.size());
  state.counters["ppm"] = double(ppm);
  state.counters["xz9"] = double(xz);
  state.counters["ratio"] = xz != 0 ? double(ppm) / double(xz) : 0.0;
}
BENCHMARK(BM_SizeAgainstXz9)
    ->Args({6, 16})->Args({16, 256})->Args({64, 256})
    ->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
