/*
 * Tests the B-tree record index through its public operations: ordered insertion and deletion,
 * walks, ordinals, range scans, unique checks, definition errors and key paths. A record goes into
 * the fixture's store first and then into the index, which is given that store as its record
 * reader. The order read back is compared with a sorted model, or with an order the test works out
 * itself. Random sequences use fixed seeds, so a failure can be repeated.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "btree_support.h"
#include "storage/ABSBTreePage.h"
#include "storage/ABSBTreeRecordIndex.h"
#include "values/ABSExprNodes.h"

namespace tarvelon {
namespace {

using ::testing::HasSubstr;
using testing::BTreeFixture;
using testing::CatchEngineError;
using testing::kTestSession;
using testing::Row;

// One index column of the model: which field, and its options.
struct ModelColumn {
  int field;  // 0 id, 1 name, 2 grp
  bool descending = false;
  bool caseInsensitive = false;
};

// One column layout to test, given twice: as MakeDef column strings and as the model's columns,
// which must describe the same order. Prefix lengths appear only in the strings, because entries
// with equal prefixes must still sort by the full value. The title becomes part of the test name,
// so it may hold only letters, digits and underscores.
struct OrderCase {
  const char* title;
  std::vector<std::string> columns;
  std::vector<ModelColumn> model;
  const char* alphabet;  // letters of the names
  int maxNameLength;
  int groups;  // grp values 0..groups-1
};

std::string Lower(std::string s) {
  // The cast keeps a negative char away from std::tolower, for which such an argument is
  // undefined.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Runs the same random workload for each OrderCase. The 512-byte pages make the tree several
// levels deep with a few thousand records.
class BTreeOrderTest : public BTreeFixture, public ::testing::WithParamInterface<OrderCase> {
 protected:
  uint16_t PageSize() const override { return 512; }

  // The expected order: the model's columns (NULL lowest, descending
  // negated), then the record identifier.
  std::vector<TABSRecordID> Model(const std::map<TABSRecordID, Row, testing::RecordIDLess>& rows) const {
    std::vector<TABSRecordID> ids;
    for (const auto& [id, row] : rows) ids.push_back(id);
    const OrderCase& c = GetParam();
    std::stable_sort(ids.begin(), ids.end(), [&](const TABSRecordID& a, const TABSRecordID& b) {
      const Row& ra = rows.at(a);
      const Row& rb = rows.at(b);
      for (const ModelColumn& m : c.model) {
        int r = 0;
        if (m.field == 1) {
          // Present counts as 1 and NULL as 0, so a NULL against a value gives -1 and two NULLs
          // tie.
          if (!ra.name || !rb.name) r = (ra.name ? 1 : 0) - (rb.name ? 1 : 0);
          else {
            std::string x = m.caseInsensitive ? Lower(*ra.name) : *ra.name;
            std::string y = m.caseInsensitive ? Lower(*rb.name) : *rb.name;
            r = x < y ? -1 : (x > y ? 1 : 0);
          }
        } else {
          const auto& x = m.field == 0 ? ra.id : ra.grp;
          const auto& y = m.field == 0 ? rb.id : rb.grp;
          if (!x || !y) r = (x ? 1 : 0) - (y ? 1 : 0);
          else r = *x < *y ? -1 : (*x > *y ? 1 : 0);
        }
        // Negating also turns the NULL rule round: in a descending column NULLs come last.
        if (m.descending) r = -r;
        if (r != 0) return r < 0;
      }
      // The identifier is compared ascending even if every column descends, and it makes the order
      // total, so just one result is right.
      return CompareRecordIDs(a, b) < 0;
    });
    return ids;
  }
};

TEST_P(BTreeOrderTest, RandomKeysStayInModelOrderThroughSplitsAndMerges) {
  const OrderCase& c = GetParam();
  std::mt19937 rng(1234);
  auto randomName = [&]() -> std::optional<std::string> {
    // About one name in twenty is NULL.
    if (rng() % 20 == 0) return std::nullopt;
    std::string s(1 + rng() % static_cast<unsigned>(c.maxNameLength), 'a');
    for (char& ch : s) ch = c.alphabet[rng() % std::strlen(c.alphabet)];
    return s;
  };
  auto randomGroup = [&]() -> std::optional<int32_t> {
    if (rng() % 20 == 0) return std::nullopt;
    // Centres the values on zero: 60 groups give -30 to 29, so negative keys are sorted too.
    return static_cast<int32_t>(rng() % static_cast<unsigned>(c.groups)) - c.groups / 2;
  };

  auto def = MakeDef(c.columns);
  TABSBTreeRecordIndex index(&pm_, &fields_, def.get(), &store_);
  index.CreateIndex(kTestSession, false);
  const int32_t root = def->RootPageNo;
  ASSERT_GE(root, 0);

  std::map<TABSRecordID, Row, testing::RecordIDLess> rows;
  auto insert = [&](int count) {
    for (int i = 0; i < count; ++i) {
      // Braced initialisation evaluates from left to right, so the random draws happen in a fixed
      // order.
      Row row{static_cast<int32_t>(rng() % 100000), randomName(), randomGroup()};
      TABSRecordID id = Store(row);
      rows[id] = row;
      index.InsertRecord(kTestSession, id, Record(id));
    }
  };
  auto remove = [&](int count) {
    for (int i = 0; i < count && !rows.empty(); ++i) {
      auto it = rows.begin();
      std::advance(it, static_cast<long>(rng() % rows.size()));
      // The index is passed the stored record's bytes, so the store and the model drop the record
      // only afterwards.
      index.DeleteRecord(kTestSession, it->first, Record(it->first));
      store_.records.erase(it->first);
      rows.erase(it);
    }
  };
  // A failed ASSERT here leaves only this lambda; the test goes on with the next phase.
  auto check = [&](const char* phase) {
    SCOPED_TRACE(phase);
    ASSERT_EQ(index.CheckIntegrity(kTestSession), static_cast<int64_t>(rows.size()));
    const std::vector<TABSRecordID> expected = Model(rows);
    ASSERT_EQ(ReadAll(index), expected);
    std::vector<TABSRecordID> backwards = ReadAll(index, false);
    // The backward walk is turned round so that both directions are held to the same expected
    // list.
    std::reverse(backwards.begin(), backwards.end());
    ASSERT_EQ(backwards, expected);
    EXPECT_EQ(def->RootPageNo, root);
  };

  // The tree grows to 4000 entries, shrinks to 1500, grows to 3000 and is then emptied, so pages
  // have to be split, given up and filled again.
  insert(4000);
  check("inserted");
  TABSKeyPath deepest;
  ASSERT_TRUE(index.Last(kTestSession, deepest));
  // A path three levels deep shows that inner pages below the root exist, so the later phases
  // exercise more than leaves.
  EXPECT_GE(deepest.Depth, 3);
  remove(2500);
  check("mostly deleted");
  insert(1500);
  check("filled again");
  remove(static_cast<int>(rows.size()));
  check("emptied");
  // With no entries left, the tree must have shrunk back to an empty leaf in the original root
  // page. The hold ends with the test body, before TearDown frees the pages.
  TABSPageHold hold(pm_.GetPage(kTestSession, root));
  TABSBTreePage page(hold.Page(), kRecordIDSize);
  EXPECT_TRUE(page.IsRoot());
  EXPECT_TRUE(page.IsLeaf());
  EXPECT_EQ(page.EntryCount(), 0);
}

// The short alphabets force ties. In prefix_ties_by_full_value, names of up to 12 letters from
// "ab" have only 2 + 4 + 8 + 16 = 30 different four-letter prefixes, so thousands of entries can
// be told apart only by the full name or the identifier.
INSTANTIATE_TEST_SUITE_P(
    Orders, BTreeOrderTest,
    ::testing::Values(OrderCase{"ascending_duplicates", {"grp"}, {{2}}, "ab", 3, 60},
                      OrderCase{"descending_nulls_last", {"-grp"}, {{2, true}}, "ab", 3, 500},
                      OrderCase{"case_insensitive", {"~name"}, {{1, false, true}}, "aAbBcC", 3, 10},
                      OrderCase{"prefix_ties_by_full_value", {"name:4"}, {{1}}, "ab", 12, 10},
                      OrderCase{"case_insensitive_prefix", {"~name:3"}, {{1, false, true}}, "aBbA", 8, 10},
                      OrderCase{"two_columns", {"grp", "-name"}, {{2}, {1, true}}, "abc", 4, 20},
                      OrderCase{"unique_ids_wide_key", {"name", "id"}, {{1}, {0}}, "abcdefghij", 30, 10}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.title); });

TEST_F(BTreeFixture, AscendingInsertsSplitTheRootInPlace) {
  auto def = MakeDef({"id"});
  TABSBTreeRecordIndex index(&pm_, &fields_, def.get(), &store_);
  index.CreateIndex(kTestSession, false);
  const int32_t root = def->RootPageNo;
  // Leaf capacity: the data area without the header, divided by a five-byte integer key plus a
  // record identifier.
  int32_t perLeaf = (pm_.PageDataSize() - kBTreeHeaderSize) / (5 + kRecordIDSize);
  // The bound is inclusive, so one entry more than a leaf can hold goes in and forces exactly the
  // first split.
  for (int32_t i = 0; i <= perLeaf; ++i) {
    TABSRecordID id = Store({i, "x", 1});
    index.InsertRecord(kTestSession, id, Record(id));
  }
  EXPECT_EQ(def->RootPageNo, root);
  TABSPageHold hold(pm_.GetPage(kTestSession, root));
  TABSBTreePage page(hold.Page(), kRecordIDSize);
  // The root keeps its page number but is now an inner page over two leaves; its former entries
  // have moved down.
  EXPECT_FALSE(page.IsLeaf());
  EXPECT_EQ(page.EntryCount(), 2);
  // The page is given back before the integrity check reads the tree again.
  hold.Release();
  EXPECT_EQ(index.CheckIntegrity(kTestSession), perLeaf + 1);
}

TEST_F(BTreeFixture, DuplicateKeysOrderByRecordIdAndDeleteExactlyOne) {
  auto def = MakeDef({"~name"});
  TABSBTreeRecordIndex index(&pm_, &fields_, def.get(), &store_);
  index.CreateIndex(kTestSession, false);
  TABSRecordID a = Store({1, "abc", 0});
  TABSRecordID b = Store({2, "ABC", 0});
  TABSRecordID n = Store({3, std::nullopt, 0});
  // "abc" and "ABC" are equal keys here, so a comes before b only because its identifier was
  // handed out earlier. The NULL name sorts before both, whatever the order of arrival.
  for (const TABSRecordID& id : {b, n, a}) index.InsertRecord(kTestSession, id, Record(id));
  EXPECT_EQ(ReadAll(index), (std::vector<TABSRecordID>{n, a, b}));
  // Must remove b and leave a, although their keys compare equal.
  index.DeleteRecord(kTestSession, b, Record(b));
  EXPECT_EQ(ReadAll(index), (std::vector<TABSRecordID>{n, a}));
  EXPECT_THAT(CatchEngineError([&] { index.DeleteRecord(kTestSession, b, Record(b)); }).what(),
              HasSubstr("Index error: cannot delete entry. Entry not found"));
}

// Many equal keys spread over several levels, their records inserted
// after, before and among the ones already there: every entry is found in
// key and record order, and each can be deleted exactly.
TEST_F(BTreeFixture, EqualKeysTakeTheirPlaceWhateverTheirRecordsOrder) {
  auto def = MakeDef({"grp"});
  TABSBTreeRecordIndex index(&pm_, &fields_, def.get(), &store_);
  index.CreateIndex(kTestSession, false);
  std::vector<TABSRecordID> ids;
  // Three keys with 800 records each; identifiers rise with i, so each key's records are spread
  // over the whole identifier range.
  for (int i = 0; i < 2400; ++i) ids.push_back(Store({i, "n", i % 3}));
  std::vector<TABSRecordID> order = ids;
  // Records of the middle third first, then the last third backwards, then
  // the first third shuffled.
  std::vector<TABSRecordID> arrival(ids.begin() + 800, ids.begin() + 1600);
  // Takes the records from 2399 down to 1600, each with a smaller identifier than the one before.
  arrival.insert(arrival.end(), ids.rbegin(), ids.rbegin() + 800);
  std::vector<TABSRecordID> first(ids.begin(), ids.begin() + 800);
  std::shuffle(first.begin(), first.end(), std::mt19937(7));
  arrival.insert(arrival.end(), first.begin(), first.end());
  for (const TABSRecordID& id : arrival) index.InsertRecord(kTestSession, id, Record(id));
  std::stable_sort(order.begin(), order.end(), [&](const TABSRecordID& a, const TABSRecordID& b) {
    int32_t ga, gb;
    // Copied out bytewise because the field need not be aligned in the record buffer.
    std::memcpy(&ga, Record(a) + fields_[2].BufferOffset, 4);
    std::memcpy(&gb, Record(b) + fields_[2].BufferOffset, 4);
    if (ga != gb) return ga < gb;
    return CompareRecordIDs(a, b) < 0;
  });
  EXPECT_EQ(ReadAll(index), order);
  // Deletes positions 0, 3, 6 and so on: 800 exact deletions among long runs of equal keys, with
  // 1600 entries left in their old order.
  for (size_t i = 0; i < order.size(); i += 3) index.DeleteRecord(kTestSession, order[i], Record(order[i]));
  std::vector<TABSRecordID> left;
  for (size_t i = 0; i < order.size(); ++i)
    if (i % 3 != 0) left.push_back(order[i]);
  EXPECT_EQ(ReadAll(index), left);
}

// A tree of 3000 records over groups 0 to 99, about 30 records to a group. The order_ list comes
// from a plain forward walk of the index itself, so these tests check that the other ways of
// access agree with that walk.
class BTreeFilledTest : public BTreeFixture {
 protected:
  void SetUp() override {
    BTreeFixture::SetUp();
    def_ = MakeDef({"grp"});
    index_ = std::make_unique<TABSBTreeRecordIndex>(&pm_, &fields_, def_.get(), &store_);
    index_->CreateIndex(kTestSession, false);
    std::mt19937 rng(99);
    for (int i = 0; i < 3000; ++i) {
      TABSRecordID id = Store({i, "n", static_cast<int32_t>(rng() % 100)});
      index_->InsertRecord(kTestSession, id, Record(id));
    }
    order_ = ReadAll(*index_);
    ASSERT_EQ(order_.size(), 3000u);
  }
  // Reads the group from the stored record; it needs the identifier to be in the store and the
  // group not NULL.
  int32_t GroupOf(const TABSRecordID& id) {
    int32_t g;
    std::memcpy(&g, Record(id) + fields_[2].BufferOffset, 4);
    return g;
  }

  std::unique_ptr<TABSIndexDef> def_;
  std::unique_ptr<TABSBTreeRecordIndex> index_;
  std::vector<TABSRecordID> order_;
};

TEST_F(BTreeFilledTest, OrdinalsMatchIndexOrder) {
  for (size_t i = 0; i < order_.size(); i += 37) {
    // Record numbers count from one, so position 37 in the list is record number 38. SetRecNo is
    // the reverse step, from the number to the identifier.
    EXPECT_EQ(index_->GetRecNo(kTestSession, order_[i], Record(order_[i])), static_cast<int64_t>(i + 1));
    TABSRecordID id;
    index_->SetRecNo(kTestSession, id, static_cast<int64_t>(i + 1));
    EXPECT_EQ(id, order_[i]);
    TABSKeyPath path;
    // A path found from the key must lead back to the same record.
    ASSERT_TRUE(index_->FindEntry(kTestSession, order_[i], path, Record(order_[i])));
    TABSRecordID atPath;
    ASSERT_TRUE(index_->GetRecordAtPath(kTestSession, path, atPath));
    EXPECT_EQ(atPath, order_[i]);
  }
  TABSRecordID id;
  index_->SetRecNo(kTestSession, id, 3000);
  EXPECT_EQ(id, order_.back());
  // 3000 is the last valid number; the next one is an error, not a clamp to the last record.
  EXPECT_THAT(CatchEngineError([&] { index_->SetRecNo(kTestSession, id, 3001); }).what(),
              HasSubstr("Cannot set RecNo greater than RecordCount"));
  std::vector<uint8_t> missing = testing::BTreeFixture::MakeRecord({1, "n", 5});
  // The group 5 exists but this identifier does not, so equal keys alone are not enough for a
  // match.
  EXPECT_EQ(index_->GetRecNo(kTestSession, {999, 0}, missing.data()), -1);
  index_->EmptyIndex(kTestSession);
  EXPECT_THAT(CatchEngineError([&] { index_->SetRecNo(kTestSession, id, 1); }).what(),
              HasSubstr("Cannot retrieve record from empty index"));
  EXPECT_TRUE(ReadAll(*index_).empty());
}

TEST_F(BTreeFilledTest, RangeScansAndEstimatesFollowTheBounds) {
  // The bounds use only the first index column, so the other values in these two records play no
  // part.
  std::vector<uint8_t> lowKey = MakeRecord({0, "", 20});
  std::vector<uint8_t> highKey = MakeRecord({0, "", 30});
  struct Bounds {
    int lower, upper;  // condition kinds; 0 for an open end
    // An open end uses -1000 or 1000, well outside the groups 0 to 99 that were generated.
    int32_t from, to;  // the groups expected (inclusive)
  } cases[] = {
      {sckAfterOrEqual, sckBeforeOrEqual, 20, 30}, {sckAfter, sckBefore, 21, 29},
      {sckEqual, sckEqual, 20, 20},                {0, sckBefore, -1000, 29},
      {sckAfter, 0, 21, 1000},                     {sckAfterOrEqual, sckBefore, 20, 29},
      {sckAfterOrEqual, sckAfter, 20, 1000},  // an upper bound of the other direction reaches the end
  };
  for (const Bounds& b : cases) {
    SCOPED_TRACE(::testing::PrintToString(b.lower) + " " + ::testing::PrintToString(b.upper));
    // For sckEqual both ends point at the key of group 20, which narrows the range to that one
    // group. Otherwise the range runs between 20 and 30.
    TABSIndexBound lower{b.lower, lowKey.data(), 1}, upper{b.upper, b.upper == sckEqual ? lowKey.data() : highKey.data(), 1};
    std::vector<TABSRecordID> expected;
    for (const TABSRecordID& id : order_)
      if (GroupOf(id) >= b.from && GroupOf(id) <= b.to) expected.push_back(id);
    for (bool forward : {true, false}) {
      auto state = index_->CreateScanState();
      std::vector<TABSRecordID> got;
      TABSRecordID id;
      std::vector<uint8_t> buffer(static_cast<size_t>(fields_.RecordBufferSize()));
      // True only for the first call; later calls continue from the position kept in the scan
      // state.
      bool restart = true;
      while (index_->ScanNext(kTestSession, restart, *state, id, buffer.data(), b.lower ? &lower : nullptr,
                              b.upper ? &upper : nullptr, forward)) {
        got.push_back(id);
        restart = false;
      }
      if (!forward) std::reverse(got.begin(), got.end());
      EXPECT_EQ(got, expected) << (forward ? "forward" : "backward");
    }
    const int64_t estimate =
        index_->EstimateRange(kTestSession, b.lower ? &lower : nullptr, b.upper ? &upper : nullptr, 3000);
    // The estimate may miss the real count by up to 300 entries, a tenth of the index.
    EXPECT_NEAR(static_cast<double>(estimate), static_cast<double>(expected.size()), 3000 * 0.1);
  }
  EXPECT_EQ(TABSBTreeRecordIndex::BoundDirection(sckAfter), -1);
  EXPECT_EQ(TABSBTreeRecordIndex::BoundDirection(sckBeforeOrEqual), 1);
  EXPECT_EQ(TABSBTreeRecordIndex::BoundDirection(sckEqual), 0);
}

TEST_F(BTreeFilledTest, ReadingContinuesFromCacheEntryOrKey) {
  std::vector<uint8_t> buffer(static_cast<size_t>(fields_.RecordBufferSize()));
  TABSIndexReadRequest request;
  request.RecordBuffer = buffer.data();
  // The identifier together with the record's bytes names the entry to continue from.
  request.RecordID = order_[100];
  std::memcpy(buffer.data(), Record(order_[100]), buffer.size());
  EXPECT_EQ(index_->GetRecord(kTestSession, request), grOK);
  EXPECT_EQ(request.RecordID, order_[101]);
  request.Mode = grmPrior;
  EXPECT_EQ(index_->GetRecord(kTestSession, request), grOK);
  // The request now holds the entry just read, so stepping back returns to where it began.
  EXPECT_EQ(request.RecordID, order_[100]);
  request.Mode = grmCurrent;
  EXPECT_THAT(CatchEngineError([&] { index_->GetRecord(kTestSession, request); }).what(),
              HasSubstr("Invalid 'get record' mode for index: grmCurrent"));

  // A record no longer in the index: FindRecord goes on from its key.
  const int32_t group = GroupOf(order_[100]);
  std::vector<uint8_t> key = MakeRecord({0, "", group});
  // The store handed out identifiers only up to page 60, so this one cannot be in the index.
  request.RecordID = {5000, 1};
  std::memcpy(buffer.data(), key.data(), buffer.size());
  request.Mode = grmNext;
  EXPECT_EQ(index_->GetRecord(kTestSession, request), grError);
  EXPECT_EQ(index_->FindRecord(kTestSession, request), grOK);
  // The search skips the rest of the key's group instead of entering it. Entry 100 lies near group
  // 3, so there is a group on both sides.
  EXPECT_EQ(GroupOf(request.RecordID), group + 1);
  // Only the key is put back. The request's identifier still names the entry found in the next
  // group, so landing one group below shows that the search goes by the key.
  std::memcpy(buffer.data(), key.data(), buffer.size());
  request.Mode = grmPrior;
  EXPECT_EQ(index_->FindRecord(kTestSession, request), grOK);
  EXPECT_EQ(GroupOf(request.RecordID), group - 1);
}

TEST_F(BTreeFixture, UniqueKeysAndUpdates) {
  // Unique on the name, ignoring case, with a three-letter prefix. Both records below share the
  // prefix "abc" yet are different keys, so uniqueness must be judged by the full value.
  auto def = MakeDef({"~name:3"}, true);
  TABSBTreeRecordIndex index(&pm_, &fields_, def.get(), &store_);
  index.CreateIndex(kTestSession, false);
  TABSRecordID a = Store({1, "abcdef", 0});
  TABSRecordID b = Store({2, "abcxyz", 0});
  index.InsertRecord(kTestSession, a, Record(a));
  index.InsertRecord(kTestSession, b, Record(b));
  // Differs from the first record only in case, so the key is taken; the next two share just the
  // prefix and are free.
  EXPECT_FALSE(index.IsKeyFree(kTestSession, MakeRecord({9, "ABCDEF", 0}).data()));
  EXPECT_TRUE(index.IsKeyFree(kTestSession, MakeRecord({9, "abcdeg", 0}).data()));
  EXPECT_TRUE(index.IsKeyFree(kTestSession, MakeRecord({9, "abc", 0}).data()));
  // The new value equals the record's own key, and its own entry does not count as a conflict. The
  // key of the second record does.
  EXPECT_TRUE(index.CanUpdateKey(kTestSession, Record(a), MakeRecord({1, "ABCdef", 5}).data()));
  EXPECT_FALSE(index.CanUpdateKey(kTestSession, Record(a), Record(b)));

  // A copy, because the stored record is replaced between the two update calls and both need the
  // old bytes.
  std::vector<uint8_t> before = store_.records[a];
  std::vector<uint8_t> after = MakeRecord({1, "zzz", 0});
  // The update takes two calls, with true while the store still has the old record and with false
  // once it has the new one.
  index.UpdateRecord(kTestSession, a, before.data(), after.data(), true);
  store_.records[a] = after;
  index.UpdateRecord(kTestSession, a, before.data(), after.data(), false);
  EXPECT_EQ(ReadAll(index), (std::vector<TABSRecordID>{b, a}));
  EXPECT_EQ(index.CheckIntegrity(kTestSession), 2);

  auto plain = MakeDef({"grp"});
  TABSBTreeRecordIndex other(&pm_, &fields_, plain.get(), &store_);
  // Creating with true fills the index from the records already in the store, hence two entries
  // without an insertion.
  other.CreateIndex(kTestSession, true);
  // Both records have group 0, yet an index that is not unique reports the key as free.
  EXPECT_TRUE(other.IsKeyFree(kTestSession, Record(a)));
  EXPECT_EQ(other.EntryCount(kTestSession), 2);
  std::vector<TABSRecordID> ids{a, b};
  other.RemoveDuplicates(kTestSession, ids, 1);
  // Of the two equal keys, the list keeps the first identifier.
  EXPECT_EQ(ids, (std::vector<TABSRecordID>{a}));
  int32_t perNode, remainder;
  other.EntriesPerNode(perNode, remainder);
  // Entries of nine bytes and the remainder together make up the whole data area.
  EXPECT_EQ(perNode * 9 + remainder, pm_.PageDataSize());
}

// A key found free is mostly inserted next, from the place the check found.
// Whatever happens to the tree between the check and the insertion (another
// key inserted or deleted, the pages committed or rolled back, a check that
// finds the key taken, no check at all), every entry lands at its place.
TEST_F(BTreeFixture, InsertionsAfterUniqueChecksKeepTheOrder) {
  auto def = MakeDef({"id"}, true);
  TABSBTreeRecordIndex index(&pm_, &fields_, def.get(), &store_);
  index.CreateIndex(kTestSession, false);
  // Without this commit, the first rollback could also undo the creation of the index.
  pm_.Commit(kTestSession);
  // The model follows the live tree and committed is its copy at the last commit, empty at first
  // like the index itself.
  std::map<int32_t, TABSRecordID> model, committed;
  std::mt19937 rng(7);
  auto insert = [&](int32_t key) {
    // The store is not rolled back, but identifiers are never reused, so records left over from
    // undone insertions do no harm.
    const TABSRecordID id = Store({key, "x", 0});
    index.InsertRecord(kTestSession, id, Record(id));
    model[key] = id;
  };
  for (int step = 0; step < 6000; ++step) {
    const int32_t key = static_cast<int32_t>(rng() % 4000);
    const bool free = index.IsKeyFree(kTestSession, MakeRecord({key, "x", 0}).data());
    ASSERT_EQ(free, model.count(key) == 0) << step;
    const int32_t other = static_cast<int32_t>(rng() % 4000);
    // Five of the eight outcomes disturb the tree or the last check; the other three insert
    // straight after the check.
    switch (rng() % 8) {
      case 0:  // another key goes in first
        if (other != key && model.count(other) == 0) insert(other);
        break;
      case 1:  // another key goes out first
        if (auto it = model.find(other); it != model.end() && other != key) {
          index.DeleteRecord(kTestSession, it->second, Record(it->second));
          model.erase(it);
        }
        break;
      case 2:
        pm_.Commit(kTestSession);
        // The copy must be taken together with the commit, or a later rollback would leave the
        // model and the tree apart.
        committed = model;
        break;
      case 3:
        pm_.Rollback(kTestSession);
        model = committed;
        break;
      case 4:  // a taken key checked after the free one
        if (!model.empty()) index.IsKeyFree(kTestSession, Record(model.begin()->second));
        break;
      default:
        break;
    }
    // Asked again because a rollback may have brought the key back: it can be free in the live
    // tree but present in the committed one.
    if (model.count(key) == 0) insert(key);
  }
  ASSERT_EQ(index.CheckIntegrity(kTestSession), static_cast<int64_t>(model.size()));
  std::vector<TABSRecordID> expected;
  // Keys are unique, so the map's key order is the complete index order.
  for (const auto& [key, id] : model) expected.push_back(id);
  EXPECT_EQ(ReadAll(index), expected);
}

TEST_F(BTreeFixture, DefinitionErrors) {
  auto missing = MakeDef({"nope"});
  TABSBTreeRecordIndex index(&pm_, &fields_, missing.get(), &store_);
  EXPECT_THAT(CatchEngineError([&] { index.OpenIndex(); }).what(), HasSubstr("Cannot find index field 'nope'"));
  AddField("pic", aftBlob);
  // The layout is computed again after each added field, since offsets and sizes depend on the
  // full field list.
  fields_.ComputeLayout();
  auto blob = MakeDef({"pic"});
  TABSBTreeRecordIndex blobIndex(&pm_, &fields_, blob.get(), &store_);
  EXPECT_THAT(CatchEngineError([&] { blobIndex.OpenIndex(); }).what(),
              HasSubstr("Cannot index BLOB field 'pic'. Direct indexing"));
  // No root page was ever created for this definition, so the insertion is refused for its page
  // number.
  EXPECT_THAT(CatchEngineError([&] { blobIndex.InsertRecord(kTestSession, {1, 0}, nullptr); }).what(),
              HasSubstr("Invalid page number"));
  AddField("text", aftString, 3000);
  fields_.ComputeLayout();
  // The 5000 asked for is more than the field's 3000, and the reported key size of 3002 follows
  // the field. One such key would fit into 4056 bytes but two would not, and the index is refused.
  auto wide = MakeDef({"text:5000"});
  TABSBTreeRecordIndex wideIndex(&pm_, &fields_, wide.get(), &store_);
  EXPECT_THAT(CatchEngineError([&] { wideIndex.CreateIndex(kTestSession, false); }).what(),
              HasSubstr("Index key is too large for the page: KeySize=3002, PageDataSize=4056"));
}

TEST_F(BTreeFixture, PartialBoundsScanTheLeadingColumns) {
  auto def = MakeDef({"grp", "-name"});
  TABSBTreeRecordIndex index(&pm_, &fields_, def.get(), &store_);
  index.CreateIndex(kTestSession, false);
  std::vector<TABSRecordID> group2;
  // The groups repeat every five records, so each of them gets 600 / 5 = 120.
  for (int32_t i = 0; i < 600; ++i) {
    TABSRecordID id = Store({i, std::string(1, static_cast<char>('a' + i % 26)), i % 5});
    index.InsertRecord(kTestSession, id, Record(id));
  }
  // Comparing one byte is enough because the groups are 0 to 4 and the integer's low byte comes
  // first.
  for (const TABSRecordID& id : ReadAll(index))
    if (store_.records[id][static_cast<size_t>(fields_[2].BufferOffset)] == 2) group2.push_back(id);
  ASSERT_EQ(group2.size(), 120u);
  std::vector<uint8_t> key = MakeRecord({0, std::nullopt, 2});
  // The final 1 limits the bound to the group column, so the NULL name in the key is ignored and
  // every name in group 2 matches.
  TABSIndexBound bound{sckEqual, key.data(), 1};
  auto state = index.CreateScanState();
  std::vector<TABSRecordID> got;
  TABSRecordID id;
  for (bool restart = true; index.ScanNext(kTestSession, restart, *state, id, nullptr, &bound, &bound, true);
       restart = false)
    got.push_back(id);
  EXPECT_EQ(got, group2);
  EXPECT_NEAR(static_cast<double>(index.EstimateRange(kTestSession, &bound, &bound, 600)), 120.0, 60.0);
}

TEST_F(BTreeFixture, WideTextPrefixesTieByFullValue) {
  // The new field must be in the layout before any record is made, because records are sized from
  // it.
  AddField("wide", aftWideString, 10);
  fields_.ComputeLayout();
  auto def = MakeDef({"wide:4"});
  TABSBTreeRecordIndex index(&pm_, &fields_, def.get(), &store_);
  index.CreateIndex(kTestSession, false);
  ASSERT_TRUE(index.KeyLayout().Columns()[0].IsPrefix);
  const std::vector<std::u16string> values{u"abd", u"ab", u"abc", u"a", u"abcd", u"b"};
  std::map<std::u16string, TABSRecordID> ids;
  for (const std::u16string& v : values) {
    TABSRecordID id = Store({1, "x", 1});
    // MakeRecord fills only the first three fields, so the wide text is written straight into the
    // stored record, with its terminating zero, before the index sees it.
    std::vector<uint8_t>& record = store_.records[id];
    std::memcpy(record.data() + fields_[3].BufferOffset, v.c_str(), (v.size() + 1) * 2);
    index.InsertRecord(kTestSession, id, record.data());
    ids[v] = id;
  }
  // The map sorts by the full strings: a, ab, abc, abcd, abd, b. The index must agree although it
  // keeps only a prefix of each.
  std::vector<TABSRecordID> expected;
  for (const auto& [value, id] : ids) expected.push_back(id);
  EXPECT_EQ(ReadAll(index), expected);
  EXPECT_EQ(index.CheckIntegrity(kTestSession), 6);
  // Removes exactly one of several entries whose values begin alike.
  index.DeleteRecord(kTestSession, ids[u"abc"], Record(ids[u"abc"]));
  EXPECT_EQ(index.EntryCount(kTestSession), 5);
}

TEST(KeyPath, ComparesLevelByLevelAndGivesAnApproximatePosition) {
  TABSKeyPath a, b, shallow;
  // Each push adds one level from the root down: the page, the position in it and the page's entry
  // count.
  a.Push(5, 1, 4);
  a.Push(9, 2, 10);
  b.Push(5, 1, 4);
  b.Push(9, 7, 10);
  shallow.Push(5, 3, 4);
  // Both paths take entry 1 of page 5, so the next level decides: 2 is before 7.
  EXPECT_EQ(a.Compare(b), -1);
  EXPECT_EQ(b.Compare(a), 1);
  EXPECT_EQ(a.Compare(a), 0);
  // Position 1 of 4, then 2 of 10, gives 12 / 40 = 0.3 of the way through the tree.
  EXPECT_DOUBLE_EQ(a.ApproximatePosition(), (1 * 10 + 2) / 40.0);
  // Paths of different depth cannot come from the same tree, so comparing them is an error even
  // though the first level already differs.
  EXPECT_THAT(CatchEngineError([&] { (void)a.Compare(shallow); }).what(), HasSubstr("Invalid index key path"));
  TABSKeyPath other;
  other.Push(5, 1, 4);
  // The same entry of page 5 cannot lead to both page 8 and page 9, so this pair is refused as
  // well.
  other.Push(8, 2, 10);
  EXPECT_THAT(CatchEngineError([&] { (void)a.Compare(other); }).what(), HasSubstr("Invalid index key path"));
  TABSKeyPath empty;
  EXPECT_THAT(CatchEngineError([&] { (void)empty.ApproximatePosition(); }).what(),
              HasSubstr("Index error: invalid position"));
}

}  // namespace
}  // namespace tarvelon
