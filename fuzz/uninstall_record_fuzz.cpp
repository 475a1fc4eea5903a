// The uninstall record as the uninstaller reads it: whatever the bytes, every
// entry of a record that is accepted names something below its folder, and
// writing it out and reading it back gives the same record.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "app/script_bounds.h"
#include "app/uninstall_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The byte-order mark comes free, so that the fuzzer spends its time on lines.
  static uint8_t buffer[1 << 20];
  if (size > sizeof buffer - 2) return 0;
  buffer[0] = 0xFF;
  buffer[1] = 0xFE;
  std::memcpy(buffer + 2, data, size);
  UninstallRecord record;
  size_t bad = 0;
  // A refused record is not looked at again: what it holds is no concern.
  if (!record.Read(buffer, size + 2, &bad)) return 0;
  if (!IsSafeUninstallKey(record.Key)) __builtin_trap();
  for (size_t i = 0; i < record.Entries.Size(); i++) {
    const UninstallEntry& e = record.Entries[i];
    const WideChar* name = record.NameOf(e);
    if (e.Item != UninstallItem::SavedValue && (!StaysBelow(name) || !IsRecordName(name))) __builtin_trap();
  }
  GrowArray<uint8_t> written;
  record.Write(&written);
  UninstallRecord back;
  if (!back.Read(written.Data, written.Size(), &bad) || back.Entries.Size() != record.Entries.Size())
    __builtin_trap();
  for (size_t i = 0; i < record.Entries.Size(); i++)
    if (CompareWide(back.NameOf(back.Entries[i]), record.NameOf(record.Entries[i])) != 0 ||
        back.Entries[i].Item != record.Entries[i].Item || back.Entries[i].Size != record.Entries[i].Size ||
        back.Entries[i].Crc != record.Entries[i].Crc)
      __builtin_trap();
  return 0;
}
