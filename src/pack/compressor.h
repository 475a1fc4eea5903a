#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct CompressOptions {
  int Level = 3;            // 1..5 (method bytes 0x31..0x35 in the file header)
  bool Solid = false;       // state carries over between CompressFile calls
  bool Ppm = false;         // force PPM blocks (-mc); otherwise the compressor may choose
  int PpmOrder = 6;
  int PpmMemoryMb = 16;
  bool Filters = true;      // x86 filter for executables, delta where it pays
  // Threads it may use; the output does not change by a byte. From 2 on,
  // separate files are packed side by side (files given with Submit), and
  // in a solid stream levels 4 and 5 find matches on a thread of their own,
  // ahead of the parse.
  int Threads = 1;
  uint32_t TestSwitchEvery = 0;  // tests: alternate LZ and PPM blocks every N bytes
  // Tests: run one standard filter over the whole file (0 = automatic choice;
  // 1 x86 E8, 2 x86 E8/E9, 3 IA-64, 4 RGB, 5 audio, 6 delta, 7 escaped bytes).
  // ForceFilterParam gives the channel count (delta, audio) or the line
  // width (RGB); 0 picks a default.
  int ForceFilter = 0;
  uint32_t ForceFilterParam = 0;
};

class CompressorState;
class CompressorLanes;

class Compressor {
 public:
  explicit Compressor(const CompressOptions& options);
  ~Compressor();
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
  // Packs one file (or comment); in solid mode the window, tables and model continue from
  // the previous call. Appends the packed stream for UnpackVersion 29 to `out`.
  // Nothing may be waiting from Submit.
  bool CompressFile(const uint8_t* data, size_t size, std::vector<uint8_t>& out);
  // The same in two steps, so that the match finder can work on the files
  // after the one being coded: files go in with Submit and come out, in
  // the same order, with TakePacked (false where CompressFile would be).
  // The bytes must stay in place until their file is taken or the
  // compressor is gone; files not taken are dropped with it.
  void Submit(const uint8_t* data, size_t size);
  bool TakePacked(std::vector<uint8_t>& out);
  // Files submitted and not yet taken.
  size_t Waiting() const;
  // Told how many bytes of the current file are coded, every few hundred KB
  // (a large file takes long enough for a progress line to care).
  void SetProgress(std::function<void(uint64_t)> onProgress);
  // Whether the last file taken failed for want of PPM model memory (which
  // TakePacked reports, on the thread that takes the file).
  bool OutOfMemory() const;

 private:
  friend class CompressorLanes;
  bool onLane_ = false;  // packs for a lane: failures go back to the taker
  CompressOptions options_;
  std::unique_ptr<CompressorState> state_;
  std::unique_ptr<CompressorLanes> lanes_;  // separate files on threads of their own
};
