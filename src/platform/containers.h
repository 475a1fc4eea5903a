#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "platform/charset.h"

// All dynamic memory comes from the process heap.
void* HeapAllocate(size_t size);           // not cleared; null on failure
void HeapRelease(void* block);             // null is ignored
void* HeapResize(void* block, size_t size);  // null on failure, the old block stays
// Large zeroed blocks straight from the system's pages, for big structures
// that are read at random (where the system can, on large pages); null on
// failure. Release with the size that was asked for.
void* LargeBlockAllocate(size_t size);
void LargeBlockRelease(void* block, size_t size);

// Creates an object on the process heap; null when memory ran out (the
// constructor then does not run).
template <typename T, typename... Args>
T* CreateObject(Args&&... args) {
  void* p = HeapAllocate(sizeof(T));
  return p ? new (p) T(std::forward<Args>(args)...) : nullptr;
}
template <typename T>
void DestroyObject(T* object) {
  if (!object) return;
  object->~T();
  HeapRelease(object);
}

// Reports OutOfMemory (in the engine: "Not enough memory") and ends the
// process with exit code 8; used by the containers when they cannot grow.
[[noreturn]] void ContainerMemoryError();

// A growable array of plain elements: grows by a quarter plus 32 elements,
// never constructs or destroys them, and ends the process when it cannot grow.
template <typename T>
class GrowArray {
 public:
  GrowArray() = default;
  explicit GrowArray(size_t n) {
    if (n == 0) return;
    Data = static_cast<T*>(HeapAllocate(n * sizeof(T)));
    if (!Data) ContainerMemoryError();
    Count = Capacity = static_cast<int32_t>(n);
  }
  ~GrowArray() { HeapRelease(Data); }
  GrowArray(const GrowArray&) = delete;
  GrowArray& operator=(const GrowArray&) = delete;
  GrowArray(GrowArray&& o) noexcept : Data(o.Data), Count(o.Count), Capacity(o.Capacity) {
    o.Data = nullptr;
    o.Count = o.Capacity = 0;
  }

  T& operator[](size_t i) { return Data[i]; }
  const T& operator[](size_t i) const { return Data[i]; }
  size_t Size() const { return static_cast<size_t>(Count); }
  T* begin() { return Data; }
  T* end() { return Data + Count; }

  void Add(size_t n) {
    int64_t want = static_cast<int64_t>(Count) + static_cast<int64_t>(n);
    if (want > 0x7FFFFFFF) ContainerMemoryError();
    Count = static_cast<int32_t>(want);
    if (Capacity >= Count) return;
    int64_t grown = static_cast<int64_t>(Capacity) + Capacity / 4 + 32;
    if (grown < Count) grown = Count;
    if (grown > 0x7FFFFFFF) grown = 0x7FFFFFFF;
    uint64_t bytes = static_cast<uint64_t>(grown) * sizeof(T);
    if (bytes > static_cast<uint64_t>(SIZE_MAX)) ContainerMemoryError();
    T* grownData = static_cast<T*>(HeapResize(Data, static_cast<size_t>(bytes)));
    if (!grownData) ContainerMemoryError();
    Data = grownData;
    Capacity = static_cast<int32_t>(grown);
  }
  void SetSize(size_t n) {
    if (static_cast<int64_t>(n) > Capacity)
      Add(n - static_cast<size_t>(Count));
    else
      Count = static_cast<int32_t>(n);
  }
  void Push(const T& x) {
    Add(1);
    Data[Count - 1] = x;
  }
  void Clean() {
    HeapRelease(Data);
    Data = nullptr;
    Count = Capacity = 0;
  }
  void Assign(const GrowArray& other) {
    Clean();
    SetSize(other.Size());
    if (other.Count) std::memcpy(Data, other.Data, other.Size() * sizeof(T));
  }

  T* Data = nullptr;
  int32_t Count = 0;
  int32_t Capacity = 0;
};

// A list of narrow strings, each with an optional wide twin, read in order.
class NameList {
 public:
  NameList() = default;
  void Reset();
  // Returns the offset of the new string in Strings.
  uint32_t AddString(const char* narrow, const WideChar* wide = nullptr);
  void Rewind();
  // False (and *narrow null) at the end of the list.
  bool GetString(const char** narrow, const WideChar** wide = nullptr);
  // Bounded copies (the rule of StrCopyN); false for a null buffer or at the end.
  bool GetString(char* narrow, WideChar* wide, size_t maxLength);
  const char* GetStringPtr();
  int32_t ItemsCount() const { return StringCount; }

  GrowArray<char> Strings;
  uint32_t CurPos = 0;
  GrowArray<WideChar> WideStrings;
  uint32_t WideCurPos = 0;
  GrowArray<uint32_t> WideIndex;
  uint32_t WideIndexPos = 0;
  int32_t StringCount = 0;
};
