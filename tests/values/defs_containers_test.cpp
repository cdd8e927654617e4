#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "defs_memory_stream.h"
#include "support/ABSException.h"
#include "tests/EngineErrors.h"
#include "values/ABSContainers.h"
#include "values/ABSNamedObjects.h"

using namespace tarvelon;
using tarvelon::testing::VectorStream;

using tarvelon::testing::CatchEngineError;
using tarvelon::testing::CodeOf;

TEST(IntegerArray, GrowsByDoublingStepAndShrinks) {
  TABSIntegerArray a(0, 16, 2);
  a.Append(1);  // step 4: capacity 4
  EXPECT_EQ(a.Capacity(), 4);
  for (int i = 2; i <= 5; ++i) a.Append(i);  // step 8: capacity 12
  EXPECT_EQ(a.Capacity(), 12);
  a.SetSize(40);  // step 16 (the maximum), the count is larger
  EXPECT_EQ(a.Capacity(), 40);
  EXPECT_EQ(a[39], 0);
  a.SetSize(38);  // within the shrink step (2): capacity kept
  EXPECT_EQ(a.Capacity(), 40);
  a.SetSize(30);  // more than the step below: trimmed, step 4
  EXPECT_EQ(a.Capacity(), 30);
  a.SetSize(27);
  EXPECT_EQ(a.Capacity(), 30);
  a.SetSize(5);
  EXPECT_EQ(a.Capacity(), 5);
  EXPECT_TRUE(a.Contains(3));
  a.Delete(0);
  EXPECT_EQ(a.Count(), 4);
  EXPECT_EQ(a[0], 2);
  EXPECT_EQ(a.IndexOf(5), 3);
  EXPECT_FALSE(a.Contains(1));
  EXPECT_EQ(CodeOf([&] { a.Delete(4); }), 10315);
}

TEST(BitsArray, BitsCountAndStream) {
  TABSBitsArray bits(10);
  bits.SetBit(0, true);
  bits.SetBit(9, true);
  bits.SetBit(9, true);
  EXPECT_EQ(bits.SetBitCount(), 2);
  VectorStream s;
  bits.SaveToStream(s);
  EXPECT_EQ(s.Bytes(), (std::vector<uint8_t>{10, 0, 0, 0, 2, 0, 0, 0, 0x01, 0x02}));
  s.SetPosition(0);
  TABSBitsArray back;
  back.LoadFromStream(s);
  EXPECT_TRUE(back.GetBit(9));
  EXPECT_FALSE(back.GetBit(8));
  EXPECT_EQ(back.SetBitCount(), 2);
  EXPECT_STREQ(CatchEngineError([&] { back.GetBit(10); }).what(),
               "Invalid bit no = 10, number of bits = 10 - Native error: 10344");
  back.SetSize(5);
  EXPECT_EQ(back.SetBitCount(), 1);

  struct Case { std::vector<uint8_t> bytes; int code; };
  const Case bad[] = {
      {{10, 0, 0, 0, 2, 0, 0, 0, 0x01}, 10254},              // bytes missing
      {{0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0}, 10254},         // a count the stream cannot hold
      {{10, 0, 0, 0, 3, 0, 0, 0, 0x01, 0x02}, 10349},        // set count disagrees
      {{10, 0, 0}, 10348},
  };
  for (const auto& c : bad) {
    VectorStream in(c.bytes);
    TABSBitsArray b;
    EXPECT_EQ(CodeOf([&] { b.LoadFromStream(in); }), c.code);
  }
}

TEST(ScanSearchConditions, CopiesOwnKeysAndCheckTheirItems) {
  uint8_t key[4] = {1, 2, 3, 4};
  TABSScanSearchCondition c;
  c.ConditionKind = 3;
  c.IndexID = 8;
  c.KeyColumnCount = 1;
  c.Partial = true;
  c.BorrowKeyBuffer(key, 4);
  c.Nodes.push_back(nullptr);
  c.NodeExpressions.push_back(nullptr);
  EXPECT_FALSE(c.OwnsKeyBuffer());

  TABSScanSearchConditionArray list;
  TABSScanSearchCondition* copy = list.AddCopy(c);
  key[0] = 9;
  EXPECT_TRUE(copy->OwnsKeyBuffer());
  EXPECT_EQ(copy->KeyBuffer()[0], 1);
  EXPECT_EQ(copy->KeyBufferSize(), 4);
  EXPECT_EQ(copy->IndexID, 8);
  EXPECT_TRUE(copy->Partial);
  EXPECT_EQ(copy->Nodes.size(), 1u);

  TABSScanSearchCondition neither;
  EXPECT_EQ(CodeOf([&] { list.AddCopy(neither); }), 10388);
  auto* expression = reinterpret_cast<TABSExpression*>(&neither);  // only the address is kept
  EXPECT_EQ(list.AddExpression(expression)->Expression, expression);
  EXPECT_EQ(list.Count(), 2);

  EXPECT_EQ(CodeOf([&] { list.Delete(2); }), 10413);
  auto taken = list.Take(0);
  EXPECT_EQ(CodeOf([&] { list.Delete(0); }), 10414);
  list.Delete(1);
  EXPECT_EQ(list.Count(), 1);
}

TEST(IndexPositionCache, ReusedOnlyWhenAllMatch) {
  TABSIndexPositionCache cache;
  EXPECT_EQ(cache.IndexID, -1);
  EXPECT_EQ(cache.ChangeStamp, -1);
  cache.Store(std::make_unique<TABSCachedKeyPath>(), 3, {10, 2}, 5);
  EXPECT_TRUE(cache.Matches(3, {10, 2}, 5));
  EXPECT_FALSE(cache.Matches(4, {10, 2}, 5));
  EXPECT_FALSE(cache.Matches(3, {10, 3}, 5));
  EXPECT_FALSE(cache.Matches(3, {10, 2}, 6));
  cache.Invalidate();
  EXPECT_FALSE(cache.Matches(-1, {}, -1));
}

TEST(UniqueNames, PrefixAndGuidText) {
  std::set<std::string> seen;
  const std::regex form(R"(TMP_\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\})");
  for (int i = 0; i < 50; ++i) {
    const std::string name = UniqueName("TMP_");
    EXPECT_TRUE(std::regex_match(name, form)) << name;
    seen.insert(name);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(SessionNamedObjects, ReplaceFindRemove) {
  TABSSessionNamedObjects list;
  list.Add(std::make_unique<TABSSessionNamedObjectSequenceValue>(1, "SeqA", 10));
  list.Add(std::make_unique<TABSSessionNamedObjectSequenceValue>(2, "SeqB", 20));
  list.Add(std::make_unique<TABSSessionNamedObjectSequenceValue>(1, "SeqA", 11));  // same id
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(static_cast<TABSSessionNamedObjectSequenceValue*>(list.FindByID(1))->Value, 11);
  list.Add(std::make_unique<TABSSessionNamedObjectSequenceValue>(-1, "seqb", 21));  // no id: by name
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(static_cast<TABSSessionNamedObjectSequenceValue*>(list.FindByName("SEQB"))->Value, 21);
  list.Add(std::make_unique<TABSSessionNamedObjectSequenceValue>(-1, "SeqC", 1));
  EXPECT_EQ(list.Count(), 3);
  EXPECT_TRUE(list.RemoveByID(1));
  EXPECT_FALSE(list.RemoveByID(1));
  EXPECT_EQ(list.FindByName("SeqA"), nullptr);
}
