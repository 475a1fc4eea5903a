// Names that Windows would turn into a device or into the parent folder get
// a leading '_' in every component, and components that would name the
// folder they stand in are left out, in the narrow and the wide name alike.
#include <gtest/gtest.h>

#include <string>

#include "extract/target_name.h"
#include "platform/charset.h"

namespace {

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

TEST(DeviceNamesTest, ReservedAndDotComponentsGetALeadingUnderscore) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"CON", "_CON"},
      {"nul", "_nul"},
      {"NUL.txt", "_NUL.txt"},
      {"com1.log", "_com1.log"},
      {"LPT9", "_LPT9"},
      {"AUX .c", "_AUX .c"},
      {"nul..txt", "_nul..txt"},
      {"CONIN$", "_CONIN$"},
      {"conout$.x", "_conout$.x"},
      {"sub\\CON", "sub\\_CON"},
      {"sub\\prn.doc\\inner.txt", "sub\\_prn.doc\\inner.txt"},
      {"a\\...\\b", "a\\_...\\b"},
      {".. \\x", "_.. \\x"},
      {"a\\. .", "a\\_. ."},
      // A colon ends a device name too, and is no stream separator here.
      {"COM1:x", "_COM1_x"},
      {"nul:x.txt", "_nul_x.txt"},
      {"AUX:", "_AUX_"},
      {"sub\\lpt1 :x", "sub\\_lpt1 _x"},
      {"host.txt:evil", "host.txt_evil"},
      // Components that would name the folder they stand in go.
      {".", ""},
      {". ", ""},
      {"a\\.", "a"},
      {"a\\.\\\\b", "a\\b"},
      {" \\c", "c"},
      {"a/./b/", "a/b"},
      // Names that merely look like one.
      {"CONSOLE.txt", "CONSOLE.txt"},
      {"COM10", "COM10"},
      {"COM0", "COM0"},
      {"xCON", "xCON"},
      {"con_x.txt", "con_x.txt"},
      {".profile", ".profile"},
      {"a.b.c", "a.b.c"},
      {"", ""},
  };
  for (const auto& c : cases) {
    char narrow[MaxNameLength];
    snprintf(narrow, sizeof narrow, "%s", c.in);
    WideChar wide[MaxNameLength];
    std::u16string w = Wide(c.in);
    for (size_t i = 0; i <= w.size(); i++) wide[i] = i < w.size() ? w[i] : 0;
    MakeTargetChars(narrow, wide);
    EXPECT_STREQ(narrow, c.out) << c.in;
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(wide)), Wide(c.out)) << c.in;
  }
}

TEST(DeviceNamesTest, AFullNameLosesItsLastCharacter) {
  std::string name = std::string(MaxNameLength - 5, 'a') + "\\NUL";
  char narrow[MaxNameLength];
  snprintf(narrow, sizeof narrow, "%s", name.c_str());
  MakeTargetChars(narrow, nullptr);
  EXPECT_EQ(std::string(narrow), std::string(MaxNameLength - 5, 'a') + "\\_NU");
}

}  // namespace
