// TOP over ORDER BY gives the same rows whether its selection is kept in
// memory or, beyond the limit, sorted and cut in a temporary table: the
// window of the sorted rows, ties in the order the table is read.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../storage/StorageTestSupport.h"
#include "components/ABSLocalSQLProcessor.h"
#include "components/ABSLocalSession.h"
#include "sql/ABSSQLExecutor.h"

namespace tarvelon {
namespace {

using tarvelon::testing::ScratchDir;

struct Row {
  int32_t id, grp, val;
  std::string name;
};

class TopSelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_.DatabaseName = "topsel";
    session_.DatabaseFileName = dir_.File("t.abs");
    session_.Password.Password = "pw";
    session_.CreateDatabase();
    session_.SetConnected(true);
    processor_ = std::make_unique<TABSLocalSQLProcessor>(session_);
    processor_->ExecSQL("CREATE TABLE t (id INTEGER, name VARCHAR(20), grp INTEGER, val INTEGER)");
    session_.StartTransaction();
    for (int32_t i = 0; i < 400; ++i) {
      // Many ties on grp and on name; some NULL values of val.
      Row r{i, i % 7, (i * 37) % 101, "n" + std::to_string((i * 13) % 50)};
      rows_.push_back(r);
      const std::string val = i % 23 == 0 ? "NULL" : std::to_string(r.val);
      processor_->ExecSQL("INSERT INTO t VALUES (" + std::to_string(r.id) + ", '" + r.name + "', " +
                          std::to_string(r.grp) + ", " + val + ")");
    }
    session_.Commit(false);
  }
  void TearDown() override {
    SetTopSelectionLimit(0);
    processor_.reset();
  }

  // The first column of every row of the result.
  std::vector<int64_t> Ids(const std::string& sql) {
    TABSCursor* cursor = processor_->ExecSQL(sql);
    std::vector<int64_t> ids;
    TABSVariant cell;
    cursor->First();
    while (cursor->GetRecord(grmNext) == grOK) {
      processor_->ResultValue(0, cell);
      ids.push_back(cell.GetLargeInt());
    }
    return ids;
  }

  ScratchDir dir_;
  TABSLocalSession session_;
  std::unique_ptr<TABSLocalSQLProcessor> processor_;
  std::vector<Row> rows_;
};

TEST_F(TopSelectionTest, TheWindowIsTheSameInMemoryAndThroughATemporaryTable) {
  auto byGrpThenValDesc = [](const Row& a, const Row& b) {
    if (a.grp != b.grp) return a.grp < b.grp;
    const bool an = a.id % 23 == 0, bn = b.id % 23 == 0;  // NULL sorts first, last when descending
    if (an != bn) return bn;
    return !an && a.val > b.val;
  };
  auto byName = [](const Row& a, const Row& b) { return a.name < b.name; };
  auto byNameDesc = [](const Row& a, const Row& b) { return a.name > b.name; };
  struct Case {
    std::string sql;
    bool (*before)(const Row&, const Row&);
    int64_t first, count;
  };
  const std::vector<Case> cases = {
      {"SELECT TOP 30 id FROM t ORDER BY grp, val DESC", +byGrpThenValDesc, 1, 30},
      {"SELECT TOP 25, 40 id, val FROM t ORDER BY grp, val DESC", +byGrpThenValDesc, 40, 25},
      {"SELECT TOP 60 id FROM t ORDER BY name", +byName, 1, 60},
      {"SELECT TOP 17, 9 id, grp FROM t ORDER BY name DESC", +byNameDesc, 9, 17},
      {"SELECT TOP 500 id FROM t ORDER BY name", +byName, 1, 500},
  };
  for (const Case& c : cases) {
    std::vector<Row> sorted = rows_;
    std::stable_sort(sorted.begin(), sorted.end(), c.before);
    std::vector<int64_t> expected;
    for (int64_t i = c.first - 1; i < c.first - 1 + c.count && i < static_cast<int64_t>(sorted.size()); ++i)
      expected.push_back(sorted[static_cast<size_t>(i)].id);
    SetTopSelectionLimit(0);
    EXPECT_EQ(Ids(c.sql), expected) << c.sql << " (in memory)";
    SetTopSelectionLimit(5);
    EXPECT_EQ(Ids(c.sql), expected) << c.sql << " (temporary table)";
  }
}

TEST_F(TopSelectionTest, AComputedSortColumnAndAFilterGiveTheSameWindowBothWays) {
  const std::string sql = "SELECT TOP 20, 3 id, val * 2 AS d FROM t WHERE val > 10 ORDER BY d DESC, id";
  SetTopSelectionLimit(0);
  const std::vector<int64_t> inMemory = Ids(sql);
  SetTopSelectionLimit(5);
  EXPECT_EQ(Ids(sql), inMemory);
  std::vector<Row> kept;
  for (const Row& r : rows_)
    if (r.id % 23 != 0 && r.val > 10) kept.push_back(r);
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Row& a, const Row& b) { return a.val != b.val ? a.val > b.val : a.id < b.id; });
  std::vector<int64_t> expected;
  for (size_t i = 2; i < 22; ++i) expected.push_back(kept[i].id);
  EXPECT_EQ(inMemory, expected);
}

}  // namespace
}  // namespace tarvelon
