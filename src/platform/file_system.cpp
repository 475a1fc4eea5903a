/*
 * Converts local date-time stamps to and from the packed MS-DOS format, compares them by their UTC
 * FILETIME, and creates each folder of a backslash path in turn. Comparisons by time go through
 * ToInt64, so an unset stamp counts as 0. CreatePath walks the wide path when one is given and
 * pairs each wide prefix with a narrow one for CreateDir.
 */
#include "platform/file_system.h"

#include <cstring>

#include "platform/containers.h"
#include "platform/file_backend.h"
#include "platform/paths.h"

namespace {
const uint32_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
}

// Zero-based day of the year: 2024-03-01 gives 0 + 31 + 28 + 1 for the leap day = 60.
uint32_t file_backend::YearDayOf(uint32_t year, uint32_t month, uint32_t day) {
  uint32_t yd = day - 1;
  for (uint32_t m = 1; m < month && m <= 12; m++) yd += kMonthDays[m - 1];
  if (month > 2 && IsLeapYear(year)) yd++;
  return yd;
}

uint64_t TimeStamp::ToInt64() const { return Year == 0 ? 0 : ToFileTime(); }

// Bits 0-4 hold seconds halved, 5-10 minute, 11-15 hour, 16-20 day, 21-24 month, 25-31 years since
// 1980.
void TimeStamp::SetFromDos(uint32_t t) {
  Second = (t & 0x1F) * 2;
  Minute = (t >> 5) & 0x3F;
  Hour = (t >> 11) & 0x1F;
  Day = (t >> 16) & 0x1F;
  Month = (t >> 21) & 0x0F;
  Year = (t >> 25) + 1980;
  SubSecond = 0;
}

uint32_t TimeStamp::ToDos() const {
  if (Year < 1980) return (1u << 21) | (1u << 16);  // 1980-01-01 00:00:00, the earliest DOS time
  // The 7-bit year field ends at 1980 + 127 = 2107, so later years are pinned there. Seconds lose
  // their low bit: 59 is stored as 29 and reads back as 58.
  uint32_t year = Year > 2107 ? 2107 : Year;
  return ((year - 1980) << 25) | ((Month & 0x0F) << 21) | ((Day & 0x1F) << 16) | ((Hour & 0x1F) << 11) |
         ((Minute & 0x3F) << 5) | ((Second / 2) & 0x1F);
}

// WeekDay and YearDay take no part, since SetFromDos never fills them.
bool TimeStamp::operator==(const TimeStamp& o) const {
  return Year == o.Year && Month == o.Month && Day == o.Day && Hour == o.Hour && Minute == o.Minute &&
         Second == o.Second && SubSecond == o.SubSecond;
}

bool IsLater(const TimeStamp& a, const TimeStamp& b) { return a.ToInt64() > b.ToInt64(); }
bool IsLaterOrEqual(const TimeStamp& a, const TimeStamp& b) { return IsLater(a, b) || a == b; }
bool IsLeapYear(uint32_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

bool IsDirAttribute(uint32_t attributes) {
  // InvalidFileAttributes has every bit set, the directory bit included, so it is ruled out first.
  return attributes != InvalidFileAttributes && (attributes & FileAttributeDirectory) != 0;
}

bool ClearAttributes(const char* name, const WideChar* wideName) { return SetAttributesByName(name, wideName, 0); }

void CreatePath(const char* path, const WideChar* widePath, bool skipLastComponent, NameList* made) {
  if (!path) path = "";
  auto create = [made](const char* narrow, const WideChar* wide) {
    if (CreateDir(narrow, wide, 0) == Success && made) made->AddString(narrow, wide);
  };
  if (widePath && *widePath) {
    WideChar widePrefix[MaxNameLength];
    char prefix[MaxNameLength];
    // Each backslash ends one prefix, so folders are created from the root outward.
    for (int i = 0; i < MaxNameLength && widePath[i]; i++) {
      if (widePath[i] != '\\') continue;
      memcpy(widePrefix, widePath, static_cast<size_t>(i) * sizeof(WideChar));
      widePrefix[i] = 0;
      // The same number of narrow characters, when the narrow path has them.
      const char* p = path;
      int chars = 0;
      while (chars < i && *p) {
        p = NextChar(p);
        chars++;
      }
      // The narrow bytes are used only when the narrow path holds exactly i characters before this
      // point and they fit; otherwise the wide prefix is converted.
      if (chars == i && p - path < MaxNameLength) {
        size_t n = static_cast<size_t>(p - path);
        memcpy(prefix, path, n);
        prefix[n] = 0;
      } else {
        WideToChar(widePrefix, prefix, sizeof prefix);
      }
      create(prefix, widePrefix);
    }
  } else {
    char prefix[MaxNameLength];
    int steps = 0;
    // Stepping by NextChar keeps a trail byte from being taken for a backslash.
    for (const char* p = path; *p && steps < MaxNameLength; p = NextChar(p), steps++) {
      if (*p != '\\') continue;
      size_t n = static_cast<size_t>(p - path);
      if (n >= MaxNameLength) break;
      memcpy(prefix, path, n);
      prefix[n] = 0;
      create(prefix, nullptr);
    }
  }
  if (!skipLastComponent) {
    const char* last = PointToLastChar(path);
    // With a trailing separator, the loop above has already handled the whole path.
    if (!IsPathSeparator(*last)) create(path, widePath);
  }
}
