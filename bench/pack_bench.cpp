// Compression of an installer-like corpus (executables, DLLs, documentation
// and C headers from the system, one file over 4 MB) at each level, with the
// sizes of zlib level 9 (gzip -9) and xz -6 on the same files beside it.
// Counters: ratio_vs_gzip9 (packed size / gzip -9 size; target <= 0.9 at
// level 3), MB_per_s and MB_per_cpu_s (input speed; target >= 5 at level 3),
// ratio_vs_xz6.
#include <benchmark/benchmark.h>
#include <lzma.h>
#include <zlib.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <string>
#include <vector>

#include "pack/compressor.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const std::string& path) {
  Bytes data;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return data;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
  std::fclose(f);
  return data;
}

const std::vector<Bytes>& Corpus() {
  static std::vector<Bytes> files;
  if (!files.empty()) return files;
  const std::string wine = "/usr/lib/i386-linux-gnu/wine/i386-windows/";
  const char* const paths[] = {
      "/usr/bin/gzip", "/usr/bin/make", "/usr/bin/tar", "/usr/bin/bash",
      "/usr/share/common-licenses/GPL-3", "/usr/share/common-licenses/Apache-2.0",
      "/usr/include/stdio.h", "/usr/include/stdlib.h", "/usr/include/unistd.h",
      "/usr/include/string.h", "/usr/include/math.h", "/usr/include/zlib.h",
      "/usr/include/lzma/container.h", "/usr/include/elf.h", "/usr/include/fcntl.h",
  };
  for (const char* p : paths) {
    Bytes b = ReadFile(p);
    if (!b.empty()) files.push_back(std::move(b));
  }
  for (const char* dll : {"kernel32.dll", "msvcrt.dll", "user32.dll"}) {
    Bytes b = ReadFile(wine + dll);
    if (!b.empty()) files.push_back(std::move(b));
  }
  return files;
}

size_t CorpusBytes() {
  size_t n = 0;
  for (const Bytes& f : Corpus()) n += f.size();
  return n;
}

size_t GzipSize() {
  static size_t total = 0;
  if (total) return total;
  for (const Bytes& f : Corpus()) {
    uLongf len = compressBound(f.size());
    Bytes out(len);
    compress2(out.data(), &len, f.data(), f.size(), 9);
    total += len - 6 + 18;  // zlib wrapper replaced by gzip's header and trailer
  }
  return total;
}

size_t XzSize() {
  static size_t total = 0;
  if (total) return total;
  for (const Bytes& f : Corpus()) {
    Bytes out(lzma_stream_buffer_bound(f.size()));
    size_t pos = 0;
    lzma_easy_buffer_encode(6, LZMA_CHECK_CRC32, nullptr, f.data(), f.size(), out.data(), &pos,
                            out.size());
    total += pos;
  }
  return total;
}

void BM_Compress(benchmark::State& state) {
  const std::vector<Bytes>& files = Corpus();
  CompressOptions options;
  options.Level = static_cast<int>(state.range(0));
  options.Solid = state.range(1) != 0;
  size_t packed = 0;
  double seconds = 0;
  double cpuSeconds = 0;
  for (auto _ : state) {
    packed = 0;
    auto t0 = std::chrono::steady_clock::now();
    std::clock_t c0 = std::clock();
    Compressor compressor(options);
    for (const Bytes& f : files) {
      Bytes out;
      compressor.CompressFile(f.data(), f.size(), out);
      packed += out.size();
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpuSeconds = double(std::clock() - c0) / CLOCKS_PER_SEC;
  }
  const double input = static_cast<double>(CorpusBytes());
  state.counters["input_MB"] = input / 1e6;
  state.counters["packed_MB"] = packed / 1e6;
  state.counters["MB_per_s"] = input / 1e6 / seconds;
  // Process CPU time: on a shared machine wall time mostly measures the others.
  state.counters["MB_per_cpu_s"] = input / 1e6 / cpuSeconds;
  state.counters["ratio_vs_gzip9"] = double(packed) / double(GzipSize());
  state.counters["ratio_vs_xz6"] = double(packed) / double(XzSize());
  state.counters["gzip9_MB"] = GzipSize() / 1e6;
  state.counters["xz6_MB"] = XzSize() / 1e6;
}
BENCHMARK(BM_Compress)
    ->ArgsProduct({{1, 2, 3, 4, 5}, {0, 1}})
    ->ArgNames({"level", "solid"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
