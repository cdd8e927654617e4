/*
 * Checks the page indexes against a model, and the record index's behaviour on damaged pages,
 * using a real database file. The first tests apply the same changes to a page index and to a
 * std::map, then compare the two by walking the index in both directions. The damage tests commit
 * a tree of 2000 records, overwrite its pages in place, run checks, walks and updates on the
 * result and roll back. The commit in their setup is what each rollback returns to, so every round
 * starts from the same intact tree.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "btree_support.h"
#include "storage/ABSBTreePageIndex.h"

namespace tarvelon {
namespace {

using ::testing::HasSubstr;
using testing::BTreeFixture;
using testing::CatchEngineError;
using testing::kTestSession;

class PageIndexTest : public BTreeFixture {
 protected:
  uint16_t PageSize() const override { return 512; }

  // Walks the index both ways and compares it with the model.
  void ExpectContents(TABSBTreePageIndex& index, const std::map<int32_t, int32_t>& model) {
    // The model's map iterates by page number, which is also the order the index must give.
    std::vector<std::pair<int32_t, int32_t>> forward, backward, expected(model.begin(), model.end());
    int32_t page;
    uint16_t count;
    for (bool ok = index.FirstPage(kTestSession, page, count); ok; ok = index.NextPage(kTestSession, page, count))
      forward.emplace_back(page, count);
    // Each pair goes in at the front, so a walk from last to first ends up ascending and can be
    // compared with the same expected list.
    for (bool ok = index.LastPage(kTestSession, page, count); ok; ok = index.PriorPage(kTestSession, page, count))
      backward.emplace(backward.begin(), page, count);
    EXPECT_EQ(forward, expected);
    EXPECT_EQ(backward, expected);
    EXPECT_EQ(index.CheckIntegrity(kTestSession), static_cast<int64_t>(model.size()));
  }
};

TEST_F(PageIndexTest, RecordPageCountsFollowAModel) {
  constexpr int32_t kPerPage = 12;
  TABSBTreeRecordPageIndex index(&pm_, -1, kPerPage);
  // The root page number is kept to show later that thousands of changes leave it the same.
  const int32_t root = index.CreateIndex(kTestSession);
  std::map<int32_t, int32_t> model;
  ExpectContents(index, model);
  EXPECT_EQ(index.FindPageWithRoom(kTestSession, 1), -1);

  index.AddToPage(kTestSession, 40, 1);
  model[40] = 1;
  ExpectContents(index, model);
  // Taking away the last record of a page removes its entry; a page with count zero is not listed.
  index.SubtractFromPage(kTestSession, 40, 1);
  model.erase(40);
  ExpectContents(index, model);

  // The fixed seed repeats the same sequence of changes on every run.
  std::mt19937 rng(5);
  for (int i = 0; i < 6000; ++i) {
    // Page numbers run 1, 4, 7 and so on to 8998. Page 2 can therefore never get an entry, which
    // the empty-page check near the end relies on.
    const int32_t page = static_cast<int32_t>(rng() % 3000) * 3 + 1;
    const int32_t have = model.count(page) ? model[page] : 0;
    switch (rng() % 4) {
      case 0: case 1:
        // Adding to a full page raises an error, so the step is skipped when the model already has
        // 12.
        if (have < kPerPage) {
          index.AddToPage(kTestSession, page, 1);
          model[page] = have + 1;
        }
        break;
      case 2:
        if (have > 0) {
          index.SubtractFromPage(kTestSession, page, 1);
          if (have == 1) model.erase(page);
          else model[page] = have - 1;
        }
        break;
      default: {
        // The count ranges from 0 to 12. Zero must remove the entry, and it may also be set for a
        // page that has none.
        const int32_t count = static_cast<int32_t>(rng() % (kPerPage + 1));
        index.SetPageCount(kTestSession, page, count);
        if (count == 0) model.erase(page);
        else model[page] = count;
      }
    }
  }
  ExpectContents(index, model);
  EXPECT_EQ(index.RootPageNo(), root);

  // Holds the records on all earlier pages. With counts 3 and 5, the second page has 3 records
  // before it, and its last record is at position 3 + 5 - 1 = 7 with ordinal 4, both counted from
  // zero.
  int64_t total = 0;
  for (const auto& [page, count] : model) {
    EXPECT_EQ(index.RecordsBeforePage(kTestSession, page), total);
    int32_t found, ordinal;
    ASSERT_TRUE(index.FindRecordPage(kTestSession, total + count - 1, found, ordinal));
    EXPECT_EQ(found, page);
    EXPECT_EQ(ordinal, count - 1);
    total += count;
  }
  int32_t found, ordinal;
  // Positions start at zero, so the total itself is one past the last record.
  EXPECT_FALSE(index.FindRecordPage(kTestSession, total, found, ordinal));
  EXPECT_EQ(index.RecordCount(kTestSession), total);
  // A matching count must pass without an exception; one more than that must report both numbers.
  index.CheckRecordCount(kTestSession, total);
  EXPECT_THAT(CatchEngineError([&] { index.CheckRecordCount(kTestSession, total + 1); }).what(),
              HasSubstr("Invalid table RecordPageIndex or MostUpdated. RecordPageIndex.RecordCount=" +
                        std::to_string(total) + ", MostUpdated.RecordCount=" + std::to_string(total + 1)));

  const int32_t roomy = index.FindPageWithRoom(kTestSession, 1);
  ASSERT_NE(roomy, -1);
  // Which page is offered is left open; it only has to be in the model with fewer than 12 records.
  EXPECT_LT(model.at(roomy), kPerPage);
  for (auto& [page, count] : model) {
    index.SetPageCount(kTestSession, page, kPerPage);
    count = kPerPage;
  }
  EXPECT_EQ(index.FindPageWithRoom(kTestSession, 1), -1);
  EXPECT_THAT(CatchEngineError([&] { index.AddToPage(kTestSession, model.begin()->first, 1); }).what(),
              HasSubstr("Cannot add data item to page. Page is full"));
  // Page 2 was never added, so there is nothing to subtract from.
  EXPECT_THAT(CatchEngineError([&] { index.SubtractFromPage(kTestSession, 2, 1); }).what(),
              HasSubstr("Index error: page is empty"));

  // Emptying keeps an index that can still be walked, while dropping it also gives up the root,
  // after which additions are refused.
  index.EmptyIndex(kTestSession);
  ExpectContents(index, {});
  index.DropIndex(kTestSession);
  EXPECT_EQ(index.RootPageNo(), -1);
  EXPECT_THAT(CatchEngineError([&] { index.AddToPage(kTestSession, 3, 1); }).what(), HasSubstr("Invalid page number"));
}

TEST_F(PageIndexTest, BlobPagesKeepTheirUsedSpace) {
  TABSBTreeBlobPageIndex index(&pm_, -1);
  index.CreateIndex(kTestSession);
  const int32_t data = pm_.PageDataSize();
  // A page without an entry gives -1, which differs from any real amount of used space.
  EXPECT_EQ(index.GetUsedSpace(kTestSession, 9), -1);
  index.AddToPage(kTestSession, 9, 100);
  index.AddToPage(kTestSession, 9, 50);
  EXPECT_EQ(index.GetUsedSpace(kTestSession, 9), 150);
  // With 150 bytes used, a request of data - 153 brings the total to data - 3 and still fits. One
  // byte more is refused, both by the search and by the addition.
  EXPECT_EQ(index.FindPageWithRoom(kTestSession, data - 153), 9);
  EXPECT_EQ(index.FindPageWithRoom(kTestSession, data - 152), -1);
  EXPECT_THAT(CatchEngineError([&] { index.AddToPage(kTestSession, 9, data - 152); }).what(),
              HasSubstr("Cannot add data item to page. Page is full"));
  index.SubtractFromPage(kTestSession, 9, 150);
  EXPECT_EQ(index.GetUsedSpace(kTestSession, 9), -1);
}

// Damaged pages of a record index: each gives an engine error, never a crash
// or an endless walk.
class DamagedTreeTest : public BTreeFixture {
 protected:
  void SetUp() override {
    BTreeFixture::SetUp();
    def_ = MakeDef({"id"});
    index_ = std::make_unique<TABSBTreeRecordIndex>(&pm_, &fields_, def_.get(), &store_);
    index_->CreateIndex(kTestSession, false);
    for (int32_t i = 0; i < 2000; ++i) {
      TABSRecordID id = Store({i, "x", 0});
      index_->InsertRecord(kTestSession, id, Record(id));
    }
    // Makes the intact tree the state that Rollback restores after each damage.
    pm_.Commit(kTestSession);
  }
  // Changes a page of the tree in place.
  void Patch(int32_t pageNo, const std::function<void(TABSBTreePage&)>& change) {
    TABSPageHold hold(pm_.GetPage(kTestSession, pageNo));
    TABSBTreePage page(hold.Page(), kRecordIDSize);
    change(page);
    // The bytes are changed directly in the page buffer, so the page has to be marked as changed
    // by hand.
    hold.Page()->IsDirty = true;
  }
  // Gives the page number of the root's child i; the root must already have split into an inner
  // page.
  int32_t Child(int32_t i) {
    TABSPageHold hold(pm_.GetPage(kTestSession, def_->RootPageNo));
    return TABSBTreePage(hold.Page(), kRecordIDSize).Child(i);
  }

  // Declared before the index, which holds a raw pointer to it, so the definition is destroyed
  // after the index.
  std::unique_ptr<TABSIndexDef> def_;
  std::unique_ptr<TABSBTreeRecordIndex> index_;
};

TEST_F(DamagedTreeTest, ImpossiblePagesRaiseEngineErrors) {
  struct Case {
    const char* title;
    // Runs only when its case is reached, so Child() looks at the tree as restored by the previous
    // rollback.
    std::function<void()> damage;
    const char* message;
  } cases[] = {
      {"entry count beyond the page", [&] { Patch(Child(1), [](TABSBTreePage& p) { p.SetEntryCount(0xFFFF); }); },
       "Index integrity error"},
      {"other key size", [&] { Patch(Child(1), [](TABSBTreePage& p) { PutUInt16LE(p.Data() + 12, 9); }); },
       "Index integrity error"},
      {"child outside the file", [&] { Patch(def_->RootPageNo, [](TABSBTreePage& p) { p.SetChild(1, 999999); }); },
       "Index error: invalid page number"},
      {"sibling loop", [&] {
         // The second child's right link leads back to the first, so following the links would
         // alternate between the two pages forever.
         const int32_t first = Child(0);
         Patch(Child(1), [&](TABSBTreePage& p) { p.SetRightPageNo(first); });
       },
       "Invlaid leaf link"},
      {"keys out of order", [&] {
         Patch(Child(1), [](TABSBTreePage& p) { std::swap_ranges(p.Key(0), p.Key(0) + 5, p.Key(3)); });
       },
       "Index integrity error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Also proves that the previous case's rollback removed its damage.
    ASSERT_EQ(index_->CheckIntegrity(kTestSession), 2000);
    c.damage();
    EXPECT_THAT(CatchEngineError([&] { index_->CheckIntegrity(kTestSession); }).what(), HasSubstr(c.message));
    // A full walk and a search both end, with an error or a result.
    try {
      ReadAll(*index_);
      index_->GetRecNo(kTestSession, store_.records.rbegin()->first, store_.records.rbegin()->second.data());
    } catch (const EABSException&) {
    }
    pm_.Rollback(kTestSession);
  }
}

TEST_F(DamagedTreeTest, RandomlyCorruptedPagesGiveErrorsNotCrashes) {
  std::vector<int32_t> pages{def_->RootPageNo};
  // Goes by position because the list grows while it is read: children of inner pages are appended
  // and visited in turn.
  for (size_t i = 0; i < pages.size(); ++i) {
    TABSPageHold hold(pm_.GetPage(kTestSession, pages[i]));
    TABSBTreePage page(hold.Page(), kRecordIDSize);
    if (!page.IsLeaf())
      for (int32_t e = 0; e < page.EntryCount(); ++e) pages.push_back(page.Child(e));
  }
  ASSERT_GT(pages.size(), 3u);
  std::mt19937 rng(77);
  int errors = 0;
  for (int round = 0; round < 300; ++round) {
    const int32_t pageNo = pages[rng() % pages.size()];
    Patch(pageNo, [&](TABSBTreePage& p) {
      // Odd rounds hit only the page header, even rounds the whole data area. Some bytes land
      // where they change nothing that matters, so not every round has to give an error.
      const uint32_t span = round % 2 ? kBTreeHeaderSize : static_cast<uint32_t>(p.DataSize());
      for (int k = 0; k < 3; ++k) p.Data()[rng() % span] = static_cast<uint8_t>(rng());
    });
    // Counts engine errors only; an exception of another type leaves the lambda and fails the
    // test.
    auto attempt = [&](const std::function<void()>& f) {
      try {
        f();
      } catch (const EABSException&) {
        ++errors;
      }
    };
    attempt([&] { index_->CheckIntegrity(kTestSession); });
    // ReadAll gives up after 2002 entries, so a walk caught in a loop shows up here as more
    // entries than records.
    attempt([&] { EXPECT_LE(ReadAll(*index_).size(), store_.records.size()); });
    // If the deletion throws, the insertion is skipped; the rollback undoes whatever part was
    // done.
    attempt([&] {
      const auto& [id, record] = *std::next(store_.records.begin(), static_cast<long>(rng() % 2000));
      index_->DeleteRecord(kTestSession, id, record.data());
      index_->InsertRecord(kTestSession, id, record.data());
    });
    pm_.Rollback(kTestSession);
  }
  EXPECT_GT(errors, 100);
  EXPECT_EQ(index_->CheckIntegrity(kTestSession), 2000);
}

}  // namespace
}  // namespace tarvelon
