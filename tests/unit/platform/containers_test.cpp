/*
 * Checks GrowArray's growth sizes and buffer reuse, NameList's paired narrow and wide strings read
 * back through a cursor, and the heap helpers that create, resize and release memory.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/containers.h"

// Add(n) appends n elements. One element gives capacity 32, 33 elements grow it to 72, and 83 grow
// it to 122, while a byte array given 100 gets exactly 100.
TEST(GrowArray, GrowthSteps) {
  GrowArray<uint32_t> a;
  a.Add(1);
  EXPECT_EQ(a.Capacity, 32);
  for (uint32_t i = 1; i < 33; i++) a.Push(i);
  EXPECT_EQ(a.Count, 33);
  EXPECT_EQ(a.Capacity, 72);
  a.Add(50);
  EXPECT_EQ(a.Capacity, 122);
  EXPECT_EQ(a[32], 32u);  // contents survive growth

  GrowArray<uint8_t> b;
  b.Add(100);
  EXPECT_EQ(b.Capacity, 100);
  uint8_t* before = b.Data;
  // Shrinking, even to zero, keeps the same buffer and capacity; only Clean frees it.
  b.SetSize(0);
  EXPECT_EQ(b.Data, before);
  EXPECT_EQ(b.Capacity, 100);
  b.SetSize(80);
  EXPECT_EQ(b.Data, before);
  b.Clean();
  EXPECT_EQ(b.Data, nullptr);
  EXPECT_EQ(b.Capacity, 0);

  GrowArray<WideChar> c(5);
  EXPECT_EQ(c.Count, 5);
  c[0] = 'x';
  GrowArray<WideChar> d;
  d.Assign(c);
  EXPECT_EQ(d.Count, 5);
  EXPECT_EQ(d[0], 'x');
  // A zero-sized array allocates nothing.
  GrowArray<uint8_t> zero(0);
  EXPECT_EQ(zero.Data, nullptr);
}

TEST(NameList, WideTwinsAndReading) {
  NameList list;
  // AddString returns the byte offset of the stored string: "first" plus its terminator takes 6
  // bytes, so "second" starts at 6.
  EXPECT_EQ(list.AddString("first"), 0u);
  EXPECT_EQ(list.AddString("second", u"zw\u00E9i"), 6u);
  list.AddString("third", u"");  // an empty twin is not stored
  EXPECT_EQ(list.ItemsCount(), 3);
  // Only "second" has a non-empty wide twin, so WideIndex holds one entry.
  EXPECT_EQ(list.WideIndex.Count, 1);

  const char* s;
  const WideChar* w;
  ASSERT_TRUE(list.GetString(&s, &w));
  EXPECT_STREQ(s, "first");
  EXPECT_EQ(w, nullptr);
  ASSERT_TRUE(list.GetString(&s, &w));
  EXPECT_STREQ(s, "second");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(std::u16string(w), u"zw\u00E9i");
  ASSERT_TRUE(list.GetString(&s, &w));
  EXPECT_STREQ(s, "third");
  EXPECT_EQ(w, nullptr);
  // Past the last item GetString returns false and sets the narrow pointer to null.
  EXPECT_FALSE(list.GetString(&s, &w));
  EXPECT_EQ(s, nullptr);

  list.Rewind();
  char narrow[4];
  WideChar wide[8];
  ASSERT_TRUE(list.GetString(narrow, wide, 4));
  EXPECT_EQ(std::string(narrow, 4), "firs");  // no terminator at the limit
  // An item with no wide twin yields an empty wide string, and the cursor has moved on to
  // "second".
  EXPECT_EQ(wide[0], 0);
  EXPECT_STREQ(list.GetStringPtr(), "second");
  EXPECT_FALSE(list.GetString(static_cast<char*>(nullptr), nullptr, 4));

  // After Reset the list is empty and GetStringPtr returns null.
  list.Reset();
  EXPECT_EQ(list.ItemsCount(), 0);
  EXPECT_EQ(list.GetStringPtr(), nullptr);
}

TEST(Heap, ObjectsAndResize) {
  struct Thing {
    explicit Thing(int v) : value(v) {}
    int value;
  };
  Thing* t = CreateObject<Thing>(7);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->value, 7);
  DestroyObject(t);
  DestroyObject<Thing>(nullptr);
  // Given null, HeapResize allocates, and growing to 4096 keeps the first 16 bytes.
  void* p = HeapResize(nullptr, 16);
  ASSERT_NE(p, nullptr);
  memset(p, 0xAB, 16);
  p = HeapResize(p, 4096);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(static_cast<uint8_t*>(p)[15], 0xAB);
  HeapRelease(p);
  HeapRelease(nullptr);
}
