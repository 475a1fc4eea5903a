/*
 * Process-level services for POSIX: a millisecond clock, errno access, sleeping, heap and mapped
 * memory blocks, the command line, the program's own path, environment variables, error text, the
 * standard streams and cleanup on interrupt. Text crosses between the system's UTF-8 and the
 * engine's ANSI page through two helpers that share static buffers, so their calls must not
 * overlap. Interrupt cleanup keeps a table of names already in system form, which
 * AddInterruptCleanup fills and the signal handler installed by InstallInterruptCleanup only has
 * to unlink. Large zeroed blocks come from anonymous mappings aligned for huge pages, unless a
 * sanitizer or fuzzing build keeps them on the heap; FreeZeroedBlock needs the allocation's size
 * to pick the matching release.
 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "platform/charset.h"
#include "platform/containers.h"
#include "platform/disk_file.h"
#include "platform/format_string.h"
#include "platform/posix/posix_names.h"
#include "platform/system.h"

uint32_t TickCount() {
  timespec ts;
  // The coarse clock (a few milliseconds) is enough for the cancel check that
  // asks for it on every read and write, and costs a sixth of the exact one.
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  // The product is taken in 64 bits and cut to 32, so the count wraps about every 49.7 days; for
  // example 5 s and 250,000,000 ns give 5250.
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + ts.tv_nsec / 1000000);
}
// Behaves like an NT-family Windows (Vista and later).
int NtMajorVersion() { return 6; }
// Ends at once, without atexit handlers or flushing stdio buffers; only eight bits of status reach
// the parent, so 256 reports 0 and -1 reports 255.
void ExitProcessNow(int code) { _exit(code & 0xFF); }
uint32_t LastSystemError() { return static_cast<uint32_t>(errno); }
void SetLastSystemError(uint32_t value) { errno = static_cast<int>(value); }
void SleepMs(uint32_t ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // nanosleep writes the time still left into ts, so a signal resumes the wait for the remainder
  // instead of starting over; 1500 ms becomes 1 s and 500,000,000 ns.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// A zero size asks for one byte, so a null result means only that the allocation failed.
void* HeapAllocate(size_t size) { return malloc(size ? size : 1); }
// The mapping starts zeroed; it must go back through LargeBlockRelease with the same size, never
// through HeapRelease.
void* LargeBlockAllocate(size_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
  // A hint only: fewer address-translation misses on random reads.
  madvise(p, size, MADV_HUGEPAGE);
#endif
  return p;
}
void LargeBlockRelease(void* block, size_t size) {
  if (block) munmap(block, size);
}
void HeapRelease(void* block) { free(block); }
// A null block acts as a fresh allocation, and a zero size keeps one byte so realloc never frees
// the block.
void* HeapResize(void* block, size_t size) {
  if (!block) return HeapAllocate(size);
  return realloc(block, size ? size : 1);
}

namespace {
// UTF-8 from the system to the ANSI page (characters it lacks become '?').
void SystemToAnsi(const char* utf8, char* dest, size_t size) {
  // Shared by every call, so two calls must not run at once; at most 4096 units are used.
  static WideChar wide[4096];
  Utf8ToWide(utf8, wide, 4096);
  WideToChar(wide, dest, static_cast<int>(size));
}

void AnsiToSystem(const char* ansi, std::string& out) {
  static WideChar wide[4096];
  // Three UTF-8 bytes per UTF-16 unit is the most any unit needs; a surrogate pair takes four
  // bytes for two units.
  static char utf8[4096 * 3];
  CharToWide(ansi, wide, 4096);
  WideToUtf8(wide, utf8, sizeof utf8);
  out = utf8;
}
}  // namespace

// Built once: later calls return the same text, which stays empty when /proc/self/cmdline cannot
// be opened.
const char* ProcessCommandLine() {
  static std::string line;
  static bool built = false;
  if (built) return line.c_str();
  built = true;
  // The file holds each argument followed by a NUL byte.
  int fd = open("/proc/self/cmdline", O_RDONLY);
  if (fd < 0) return line.c_str();
  std::string raw;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) raw.append(buf, static_cast<size_t>(n));
  close(fd);
  size_t pos = 0;
  std::string utf8;
  while (pos < raw.size()) {
    size_t end = raw.find('\0', pos);
    // The last argument may lack its NUL, so the end of the data closes it.
    if (end == std::string::npos) end = raw.size();
    std::string arg = raw.substr(pos, end - pos);
    if (!utf8.empty()) utf8 += ' ';
    // Arguments x, a b and an empty one join as x "a b" "".
    bool quote = arg.empty() || arg.find(' ') != std::string::npos;
    if (quote) utf8 += '"';
    utf8 += arg;
    if (quote) utf8 += '"';
    pos = end + 1;
  }
  std::string ansi(utf8.size() + 1, '\0');
  SystemToAnsi(utf8.c_str(), &ansi[0], ansi.size());
  // Assigning through c_str() stops at the first NUL, dropping the unused tail of the sized
  // buffer.
  line = ansi.c_str();
  return line.c_str();
}

bool QueryModuleFileName(char* dest, size_t size) {
  if (size == 0) return false;
  char path[4096];
  // readlink does not terminate its result, so one byte is kept free and filled at n below.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) {
    dest[0] = 0;
    return false;
  }
  path[n] = 0;
  char ansi[4096];
  SystemToAnsi(path, ansi, sizeof ansi);
  // The engine works with backslash-separated names.
  for (char* p = ansi; *p; p++)
    if (*p == '/') *p = '\\';
  // The result is cut to fit size.
  StrCopyBounded(dest, ansi, size);
  return true;
}

bool SetEnvironmentVar(const char* name, const char* value) {
  std::string v;
  // The value goes from the ANSI page to UTF-8; the name is passed unchanged, and the 1 replaces
  // an existing value.
  AnsiToSystem(value, v);
  return setenv(name, v.c_str(), 1) == 0;
}

bool GetEnvironmentVar(const char* name, char* dest, size_t size) {
  const char* v = getenv(name);
  if (!v) return false;
  // A size of zero only reports whether the variable is set.
  if (size) SystemToAnsi(v, dest, size);
  return true;
}

// A percent sign opens a name only when a second one follows with at least one character between;
// with HOME set to /h, a%HOME%b gives a/hb, 50%% stays as written, and %X%Y% with X unset keeps
// %X% and then copies Y% plainly.
void ExpandEnvironmentText(const char* source, char* dest, size_t size) {
  if (size == 0) return;
  std::string out;
  const char* p = source;
  while (*p) {
    const char* close = *p == '%' ? strchr(p + 1, '%') : nullptr;
    if (close && close > p + 1) {
      std::string name(p + 1, close);
      char value[4096];
      // A value longer than this buffer is cut by GetEnvironmentVar.
      if (GetEnvironmentVar(name.c_str(), value, sizeof value)) {
        out += value;
      } else {
        // Like the system call: an unknown name stays as written, percent signs included.
        out.append(p, close + 1);
      }
      p = close + 1;
      continue;
    }
    out += *p++;
  }
  // The expansion and its terminator would not fit: the source is copied instead, cut to size.
  if (out.size() >= size) {
    StrCopyBounded(dest, source, size);
    return;
  }
  memcpy(dest, out.c_str(), out.size() + 1);
}

void SystemErrorText(uint32_t code, char* dest, size_t size) {
  if (size == 0) return;
  const char* text = strerror(static_cast<int>(code));
  char number[32];
  if (!text || !*text) {
    // Reached when the system has no text for the code.
    FormatString(number, sizeof number, "error %u", code);
    text = number;
  }
  SystemToAnsi(text, dest, size);
}

void EnsureStandardStreams() {
  // Ascending order matters: when fd is checked, every lower standard number is already open, and
  // fcntl fails with EBADF only for a number that is closed.
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is taken: this one, as the lower ones are open.
    int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    // Any other number that comes back is closed again, so no extra descriptor stays open.
    if (opened >= 0 && opened != fd) close(opened);
  }
}

namespace {
// Names in system form, kept ready so that the signal handler only has to
// unlink them. The table is replaced, never changed in place, while it grows.
char** volatile gCleanupNames = nullptr;
// Read by the signal handler; it is raised only after the new slot is written, so the handler
// never sees an unwritten entry.
volatile size_t gCleanupCount = 0;
// Touched only outside the handler.
size_t gCleanupCapacity = 0;
// Makes the cleanup run once even if the handler is entered again.
volatile sig_atomic_t gInterrupted = 0;
// Set through SetInterruptEndsLine.
volatile sig_atomic_t gLineOpen = 0;

// Order: end an open progress line, close open files, unlink the listed names, then end the
// process by the same signal with its default action.
void OnInterrupt(int signal) {
  if (gInterrupted) return;
  gInterrupted = 1;
  if (gLineOpen) {
    ssize_t ignored = write(2, "\n", 1);
    (void)ignored;
  }
  CloseAllFiles();
  // Read once: the handler walks whichever complete table is current, since growth swaps in a
  // whole new one.
  char** names = gCleanupNames;
  for (size_t i = 0; i < gCleanupCount; i++)
    if (names[i]) unlink(names[i]);
  struct sigaction plain;
  memset(&plain, 0, sizeof plain);
  plain.sa_handler = SIG_DFL;
  // The default action is restored first so the raise below ends the process instead of entering
  // this handler again.
  sigaction(signal, &plain, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  // The signal is blocked while its own handler runs, so it must be unblocked for raise to act
  // now.
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  // The status a shell reports for a death by this signal, used only if raise returns.
  _exit(128 + signal);
}
}  // namespace

void SetInterruptEndsLine(bool open) { gLineOpen = open ? 1 : 0; }

// sigfillset blocks every signal while the handler runs, so no second signal cuts into the
// cleanup; with no SA_RESTART flag, system calls interrupted by these signals fail with EINTR.
void InstallInterruptCleanup() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = OnInterrupt;
  sigfillset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(s, &action, nullptr);
}

// The name is converted to system form now so the handler needs no conversion; a name that does
// not convert, or a failed allocation, is skipped without notice.
void AddInterruptCleanup(const char* name, const WideChar* wideName) {
  char sys[SystemNameSize];
  if (!ToSystemName(name, wideName, sys)) return;
  size_t n = strlen(sys) + 1;
  char* copy = static_cast<char*>(HeapAllocate(n));
  if (!copy) return;
  memcpy(copy, sys, n);
  if (gCleanupCount == gCleanupCapacity) {
    // Capacity grows 0, 16, 48, 112 and so on.
    size_t capacity = gCleanupCapacity * 2 + 16;
    char** grown = static_cast<char**>(HeapAllocate(capacity * sizeof(char*)));
    if (!grown) {
      HeapRelease(copy);
      return;
    }
    for (size_t i = 0; i < gCleanupCount; i++) grown[i] = gCleanupNames[i];
    char** old = gCleanupNames;
    // The new table is filled before it is published, so the handler sees either the old table or
    // the new one complete.
    gCleanupNames = grown;
    gCleanupCapacity = capacity;
    HeapRelease(old);
  }
  gCleanupNames[gCleanupCount] = copy;
  gCleanupCount = gCleanupCount + 1;
}

// Every entry that matches is removed, duplicates included; slots are set to null, never
// compacted, and the count never shrinks.
void RemoveInterruptCleanup(const char* name, const WideChar* wideName) {
  char sys[SystemNameSize];
  if (!ToSystemName(name, wideName, sys)) return;
  for (size_t i = 0; i < gCleanupCount; i++) {
    char* entry = gCleanupNames[i];
    if (entry && strcmp(entry, sys) == 0) {
      // The slot is cleared before its text is freed, so the handler never unlinks freed memory.
      gCleanupNames[i] = nullptr;
      HeapRelease(entry);
    }
  }
}

// Unlinks and frees each live name; the emptied slots stay counted, so later additions go after
// them.
void DeleteInterruptCleanupFiles() {
  for (size_t i = 0; i < gCleanupCount; i++) {
    char* entry = gCleanupNames[i];
    if (!entry) continue;
    unlink(entry);
    gCleanupNames[i] = nullptr;
    HeapRelease(entry);
  }
}

// Under the address sanitizer the block stays on the heap, where reads and
// writes past its ends are caught.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QEL_HEAP_BLOCKS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(QEL_FUZZING)
#define QEL_HEAP_BLOCKS 1
#endif
#if defined(MADV_HUGEPAGE) && !defined(QEL_HEAP_BLOCKS)
// Huge blocks only where the system has MADV_HUGEPAGE and the heap is not required.
#define QEL_HUGE_BLOCKS 1
#endif

// Blocks of 2 MiB or more come from an aligned mapping, smaller ones from calloc; both start
// zeroed.
void* AllocateZeroedBlock(size_t size) {
#if defined(QEL_HUGE_BLOCKS)
  // Huge pages must be aligned to their size: map more, keep an aligned part.
  const size_t huge = size_t(2) << 20;
  if (size >= huge) {
    // Example: 5 MiB mapped as 7 MiB at 0x7f0000100000 aligns to 0x7f0000200000; the 1 MiB head
    // and the 1 MiB past aligned + 5 MiB are unmapped, and an already aligned start drops a 2 MiB
    // tail and no head.
    void* m = mmap(nullptr, size + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    uintptr_t start = reinterpret_cast<uintptr_t>(m);
    uintptr_t aligned = (start + huge - 1) & ~uintptr_t(huge - 1);
    if (aligned > start) munmap(m, aligned - start);
    munmap(reinterpret_cast<void*>(aligned + size), start + huge - aligned);
    void* block = reinterpret_cast<void*>(aligned);
    madvise(block, size, MADV_HUGEPAGE);
    return block;
  }
#endif
  return calloc(size, 1);
}

// The size picks the release path and must match the one given to AllocateZeroedBlock: 2 MiB or
// more is unmapped, anything smaller, or any block in a heap-block build, goes to free.
void FreeZeroedBlock(void* block, size_t size) {
  if (block == nullptr) return;
#if defined(QEL_HUGE_BLOCKS)
  if (size >= (size_t(2) << 20)) {
    munmap(block, size);
    return;
  }
#endif
  free(block);
}
