// Key derivation against plain SHA-1 over the same number of bytes, and AES-128
// CBC throughput on both AES paths.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypt/aes128.h"
#include "crypt/block_decryptor.h"
#include "crypt/key_derivation.h"
#include "crypt/sha1.h"

namespace {

// Every derivation below uses this one eight-byte salt.
const uint8_t Salt[8] = {0x3C, 0x91, 0x07, 0xE2, 0x55, 0x00, 0xFF, 0x1A};

// Password lengths giving hash inputs of 24 bytes (8 characters + salt) and 128
// bytes (60 characters + salt).
std::string PasswordOf(int64_t characters) { return std::string(size_t(characters), 'p'); }

void BM_Sha1SameBytesOneCall(benchmark::State& state) {
  // n is the hash input per round: two bytes per password character plus the eight-byte salt. The
  // buffer is 0x40000 rounds of n + 3 bytes, the same count BM_DeriveKey reports as bytes
  // processed. For 8 characters: n = 24, and 0x40000 × 27 = 7,077,888 bytes.
  size_t n = size_t(state.range(0)) * 2 + 8;
  std::vector<uint8_t> data(0x40000 * (n + 3), 0x5A);
  for (auto _ : state) {
    Sha1Context context;
    Sha1Init(context);
    // The largest case (60 characters) hashes 0x40000 × 131 = 34,340,864 bytes, well within the
    // uint32_t size argument.
    Sha1Update(context, data.data(), uint32_t(data.size()), true);
    uint32_t digest[5];
    Sha1Final(context, digest, true);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_Sha1SameBytesOneCall)->Arg(8)->Arg(60)->Unit(benchmark::kMillisecond);

void BM_DeriveKey(benchmark::State& state) {
  std::string password = PasswordOf(state.range(0));
  // The second argument switches keepInput, so each password length runs both ways.
  bool keepInput = state.range(1) != 0;
  size_t n = password.size() * 2 + 8;
  for (auto _ : state) {
    uint8_t key[16], iv[16];
    DeriveKeyMaterial(password.c_str(), Salt, keepInput, key, iv);
    benchmark::DoNotOptimize(key);
  }
  // Counting the equivalent hashed bytes makes this bytes-per-second directly comparable with
  // BM_Sha1SameBytesOneCall.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(0x40000 * (n + 3)));
}
BENCHMARK(BM_DeriveKey)->Args({8, 1})->Args({8, 0})->Args({60, 1})->Args({60, 0})->Unit(benchmark::kMillisecond);

// Per-thread CPU time leaves out time the thread spends descheduled.
double ThreadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Both jobs alternate inside one run, so a busy machine skews them alike; the
// counter is derivation time over one-call hashing time of the same byte count.
void BM_DeriveKeyOverSha1(benchmark::State& state) {
  std::string password = PasswordOf(state.range(0));
  bool keepInput = state.range(1) != 0;
  size_t n = password.size() * 2 + 8;
  std::vector<uint8_t> data(0x40000 * (n + 3), 0x5A);
  double derive = 0, hash = 0;
  for (auto _ : state) {
    double t0 = ThreadSeconds();
    uint8_t key[16], iv[16];
    DeriveKeyMaterial(password.c_str(), Salt, keepInput, key, iv);
    benchmark::DoNotOptimize(key);
    double t1 = ThreadSeconds();
    Sha1Context context;
    Sha1Init(context);
    Sha1Update(context, data.data(), uint32_t(data.size()), true);
    uint32_t digest[5];
    Sha1Final(context, digest, true);
    benchmark::DoNotOptimize(digest);
    double t2 = ThreadSeconds();
    derive += t1 - t0;
    hash += t2 - t1;
  }
  // A ratio of 1.2 means derivation took 20% longer than hashing the same byte count in one call.
  // The guard avoids dividing by zero when no hashing time was recorded.
  state.counters["ratio"] = hash > 0 ? derive / hash : 0;
}
BENCHMARK(BM_DeriveKeyOverSha1)->Args({8, 1})->Args({8, 0})->Args({60, 1})->Args({60, 0})->Unit(benchmark::kMillisecond);

void CbcDecrypt(benchmark::State& state, bool hardware) {
  // Hardware use is global state. It is set back to allowed at the end, and the skip path returns
  // with hardware already allowed.
  Aes128AllowHardware(hardware);
  // Without this skip, the instructions benchmark would silently measure the tables.
  if (hardware && !Aes128HardwareActive()) {
    state.SkipWithError("no AES instructions");
    return;
  }
  BlockDecryptor d;
  uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // Only the round keys are set. The buffer is decrypted in place each iteration, so its contents
  // change, which does not affect the speed.
  Aes128ExpandDecryptKey(key, d.RoundKeys);
  std::vector<uint8_t> buffer(32768, 0xA5);  // the decoder's read size
  for (auto _ : state) {
    DecryptBlocks(d, buffer.data(), int32_t(buffer.size()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buffer.size()));
  Aes128AllowHardware(true);
}

void BM_AesCbcDecryptTables(benchmark::State& state) { CbcDecrypt(state, false); }
void BM_AesCbcDecryptInstructions(benchmark::State& state) { CbcDecrypt(state, true); }
BENCHMARK(BM_AesCbcDecryptTables);
BENCHMARK(BM_AesCbcDecryptInstructions);

void CbcEncrypt(benchmark::State& state, bool hardware) {
  Aes128AllowHardware(hardware);
  if (hardware && !Aes128HardwareActive()) {
    state.SkipWithError("no AES instructions");
    return;
  }
  uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  Aes128RoundKeys roundKeys;
  Aes128ExpandEncryptKey(key, roundKeys);
  uint8_t chain[16] = {0};
  std::vector<uint8_t> buffer(32768, 0xA5);
  for (auto _ : state) {
    // 32768 bytes give 2048 sixteen-byte blocks per call.
    Aes128CbcEncrypt(roundKeys, chain, buffer.data(), buffer.size() / 16);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buffer.size()));
  Aes128AllowHardware(true);
}

void BM_AesCbcEncryptTables(benchmark::State& state) { CbcEncrypt(state, false); }
void BM_AesCbcEncryptInstructions(benchmark::State& state) { CbcEncrypt(state, true); }
BENCHMARK(BM_AesCbcEncryptTables);
BENCHMARK(BM_AesCbcEncryptInstructions);

}  // namespace

BENCHMARK_MAIN();
