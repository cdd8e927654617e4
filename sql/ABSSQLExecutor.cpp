#include "sql/ABSSQLExecutor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "support/ABSException.h"
#include "support/ABSMemoryManager.h"
#include "values/ABSAggregates.h"
#include "values/ABSCollation.h"
#include "values/ABSContainers.h"

namespace tarvelon {

namespace {

// TOP over ORDER BY up to this many rows is selected in memory.
constexpr int64_t kMaxTopRows = 100000;
std::atomic<int64_t> topSelectionLimit{kMaxTopRows};

// Whether keep rows of these columns may be selected in memory: not more
// than the limit, and not more than a tenth of the available memory, the
// share a temporary table takes before it goes to its file.
bool TopFitsInMemory(int64_t keep, const std::vector<TABSFieldLink>& links) {
  if (keep > topSelectionLimit.load(std::memory_order_relaxed)) return false;
  int64_t rowBytes = 64;
  for (const auto& l : links) rowBytes += static_cast<int64_t>(sizeof(TABSVariant)) + std::max<int32_t>(l.Size, 8);
  const int64_t available = MemoryManager().GetAvailableMemory();
  return available > 0 && keep <= available / 10 / rowBytes;
}

// The memory that rows held in memory take, against the share they may
// have before they go to a temporary table: an eighth of the available
// memory, never less than 16 MB. Under that floor the memory manager is
// never asked, so small results cost nothing extra.
class THeldMemory {
 public:
  void Add(const TABSVariant& cell) {
    bytes_ += static_cast<int64_t>(sizeof(TABSVariant)) +
              (cell.DataSize() > TABSVariant::kInlineSize ? cell.DataSize() : 0);
  }
  bool Over() {
    constexpr int64_t kFloor = int64_t{16} << 20;
    if (bytes_ < kFloor) return false;
    if (limit_ == 0) limit_ = std::max<int64_t>(MemoryManager().GetAvailableMemory() / 8, kFloor);
    return bytes_ >= limit_;
  }
  // Starts counting again; the share stays as it was found.
  void Restart() { bytes_ = 0; }

 private:
  int64_t bytes_ = 0, limit_ = 0;
};

std::unique_ptr<TABSExpression> CloneExpr(const TABSExpression* e) {
  if (!e || !e->Root()) return nullptr;
  auto copy = std::make_unique<TABSExpression>();
  copy->Query = e->Query;
  copy->InMemory = e->InMemory;
  copy->SetRoot(e->Root()->Clone());
  return copy;
}

// The outer context of a nested query: the row of the query that runs it
// and, behind it, that query's own outer context, so that a subquery may
// name a column of any enclosing level (the nearest level having the name
// wins). Both sources outlive the chain.
class TABSOuterChain : public TABSExprFieldSource {
 public:
  TABSOuterChain(TABSExprFieldSource* nearSource, TABSExprFieldSource* farSource)
      : near_(nearSource), far_(farSource) {}
  // The level that has the column, its layout in layout; null when none has.
  TABSExprFieldSource* Resolve(std::string_view tableName, std::string_view fieldName,
                               TABSExprFieldLayout& layout) const;
  bool FindField(std::string_view tableName, std::string_view fieldName, TABSExprFieldLayout& layout) const override {
    return Resolve(tableName, fieldName, layout) != nullptr;
  }
  // Reads by the names of the layout, from the level that has them.
  bool ReadField(const TABSExprFieldLayout& layout, const uint8_t*, TABSVariant& cell) const override {
    TABSExprFieldLayout found;
    TABSExprFieldSource* source = Resolve(layout.TableName, layout.FieldName, found);
    return source && source->ReadField(found, source->CurrentRecord(), cell);
  }

 private:
  TABSExprFieldSource* near_;
  TABSExprFieldSource* far_;
};

// The source of an outer context that has the column (a level of a chain).
TABSExprFieldSource* ResolveOuter(TABSExprFieldSource* outer, std::string_view tableName, std::string_view fieldName,
                                  TABSExprFieldLayout& layout) {
  if (!outer) return nullptr;
  if (const auto* chain = dynamic_cast<const TABSOuterChain*>(outer))
    return chain->Resolve(tableName, fieldName, layout);
  return outer->FindField(tableName, fieldName, layout) ? outer : nullptr;
}

TABSExprFieldSource* TABSOuterChain::Resolve(std::string_view tableName, std::string_view fieldName,
                                             TABSExprFieldLayout& layout) const {
  if (TABSExprFieldSource* s = ResolveOuter(near_, tableName, fieldName, layout)) return s;
  return ResolveOuter(far_, tableName, fieldName, layout);
}

// The outer context that a query's own row gives its subqueries: the row,
// then the query's own outer context (enclosing, may be null).
struct RowContext {
  RowContext(TABSExprFieldSource* own, TABSExprFieldSource* enclosing)
      : chain(own, enclosing), own_(own), enclosing_(enclosing) {}
  TABSExprFieldSource* Get() { return enclosing_ ? static_cast<TABSExprFieldSource*>(&chain) : own_; }
  TABSOuterChain chain;
  TABSExprFieldSource* own_;
  TABSExprFieldSource* enclosing_;
};

// Binds the fields of node to local (falling back to outer, the enclosing
// queries' rows); with aggInput, the arguments of aggregate functions bind
// to it instead.
void BindNode(TABSExprNode* node, TABSExprFieldSource* local, TABSExprFieldSource* aggInput,
              TABSExprFieldSource* outer) {
  if (node->AsSubquery()) return;
  if (aggInput && dynamic_cast<TABSExprNodeAggregated*>(node)) {
    for (auto& child : node->Children) BindNode(child.get(), aggInput, nullptr, outer);
    return;
  }
  if (auto* field = dynamic_cast<TABSExprNodeField*>(node)) {
    TABSExprFieldLayout layout;
    if (local && local->FindField(field->TableName, field->FieldName, layout)) {
      field->Bind(layout, false);
      field->Cursor = nullptr;
      field->RecordBuffer = nullptr;
      // A cursor's record buffer is read in place.
      if (local->CurrentRecord()) {
        field->Cursor = local;
        field->RelOperator = nullptr;
      } else {
        field->RelOperator = local;
      }
      return;
    } else if (TABSExprFieldSource* level = ResolveOuter(outer, field->TableName, field->FieldName, layout)) {
      field->Bind(layout, true);
      field->RelOperator = level;
    } else {
      throw EABSException::CreateFmt(30905, "Field '%s' not found", {field->FullName()});
    }
    field->Cursor = nullptr;
    field->RecordBuffer = nullptr;
    return;
  }
  for (auto& child : node->Children) BindNode(child.get(), local, aggInput, outer);
}

void BindExpr(TABSExpression& e, TABSExprFieldSource* local, TABSExprFieldSource* aggInput,
              TABSExprFieldSource* outer) {
  if (!e.Root()) return;
  BindNode(e.Root(), local, aggInput, outer);
  e.Prepare();
}

// Binds a condition whose conjuncts could not all be placed on the
// operators below. At the top of a statement (no outer context) a column
// that nothing provides makes the condition not applicable: code and
// message are raised instead of the unknown field; nested, the unknown
// field is reported.
void BindCondition(TABSExpression& e, TABSExprFieldSource* local, TABSExprFieldSource* aggInput,
                   TABSExprFieldSource* outer, int32_t code, const char* message) {
  if (!e.Root()) return;
  try {
    BindNode(e.Root(), local, aggInput, outer);
  } catch (const EABSException& error) {
    if (outer || error.NativeError() != 30905) throw;
    throw EABSException(code, message);
  }
  e.Prepare();
}

// Replaces, in the tree held by slot, every field without qualifier that
// names no column of input but the alias of a select-list expression entry
// by a copy of that entry's expression: the column such an entry makes
// before the condition is placed. Entries with aggregates count only when
// withAggregates (HAVING, outside aggregate arguments). Copies are not
// searched again, and subqueries are left as they are.
void SubstituteAliases(std::unique_ptr<TABSExprNode>& slot, const std::vector<TABSSelectListItem>& items,
                       const TABSAO& input, bool withAggregates) {
  if (!slot || slot->AsSubquery()) return;
  if (auto* field = dynamic_cast<TABSExprNodeField*>(slot.get())) {
    if (!field->TableName.empty() || input.FindColumn("", field->FieldName) >= 0) return;
    for (const auto& item : items) {
      if (!item.IsExpression || !item.Expression || !item.Expression->Root() || item.Pseudonym.empty() ||
          !AnsiSameText(item.Pseudonym, field->FieldName))
        continue;
      if (item.Expression->HasAggregate() && !withAggregates) return;
      slot = item.Expression->Root()->Clone();
      return;
    }
    return;
  }
  const bool aggregateArguments = dynamic_cast<TABSExprNodeAggregated*>(slot.get()) != nullptr;
  for (auto& child : slot->Children) SubstituteAliases(child, items, input, withAggregates && !aggregateArguments);
}

void SubstituteAliases(TABSExpression& condition, const std::vector<TABSSelectListItem>& items, const TABSAO& input,
                       bool withAggregates) {
  if (!condition.Root()) return;
  std::unique_ptr<TABSExprNode> root = condition.TakeRoot();
  SubstituteAliases(root, items, input, withAggregates);
  condition.SetRoot(std::move(root));
}

// Takes the conjuncts of condition for which wanted holds out of it; they
// are returned joined with AND (null when there are none).
template <typename Wanted>
std::unique_ptr<TABSExpression> TakeConjuncts(TABSExpression& condition, Wanted wanted) {
  TABSExprNode* root = condition.Root();
  if (!root) return nullptr;
  std::vector<std::unique_ptr<TABSExprNode>> taken;
  if (root->Operator == opAND && dynamic_cast<TABSExprNodeBoolean*>(root)) {
    auto& parts = root->Children;
    for (auto it = parts.begin(); it != parts.end();) {
      if (wanted(**it)) {
        taken.push_back(std::move(*it));
        it = parts.erase(it);
      } else {
        ++it;
      }
    }
    if (parts.empty()) {
      condition.SetRoot(nullptr);
    } else if (parts.size() == 1) {
      std::unique_ptr<TABSExprNode> only = std::move(parts.front());
      condition.SetRoot(std::move(only));
    }
  } else if (wanted(*root)) {
    taken.push_back(condition.TakeRoot());
  }
  if (taken.empty()) return nullptr;
  auto result = std::make_unique<TABSExpression>();
  result->Query = condition.Query;
  result->InMemory = condition.InMemory;
  if (taken.size() == 1) {
    result->SetRoot(std::move(taken.front()));
  } else {
    auto node = std::make_unique<TABSExprNodeBoolean>(opAND);
    for (auto& t : taken) node->AddChild(std::move(t));
    result->SetRoot(std::move(node));
  }
  return result;
}

bool IsAllDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Sets cell to the field's value; NULL clears it. A missing value (nullptr)
// raises "Value is Null".
void AssignField(TABSCursor& cursor, int32_t fieldNo, const TABSVariant* value) {
  if (!value) throw EABSException(30359, "Value is Null");
  TABSVariant copy;
  copy.Assign(*value, true);
  WriteFieldValue(cursor, fieldNo, copy);
}

// An operator that shows a copy of one row of another's columns: the group
// being output by a grouping.
class TABSAORow : public TABSAO {
 public:
  explicit TABSAORow(const TABSAO& of) {
    Fields = of.Fields;
    Values.resize(Fields.size());
  }
  void First() override {}
  bool Next() override { return false; }
  void Read(int32_t column, TABSVariant& cell) override { cell.Assign(Values.at(static_cast<size_t>(column)), false); }
  std::vector<TABSVariant> Values;
};

// The integer value of a cell of an integer type; false for NULL and for
// cells of other types.
bool IntegerKeyOf(const TABSVariant& cell, int64_t& key) {
  if (cell.IsNull()) return false;
  const void* d = cell.Data();
  switch (cell.BaseType()) {
    case bftShortInt: { int8_t v; std::memcpy(&v, d, 1); key = v; return true; }
    case bftSmallInt: { int16_t v; std::memcpy(&v, d, 2); key = v; return true; }
    case bftInteger: { int32_t v; std::memcpy(&v, d, 4); key = v; return true; }
    case bftLargeInt: { int64_t v; std::memcpy(&v, d, 8); key = v; return true; }
    case bftByte: { uint8_t v; std::memcpy(&v, d, 1); key = v; return true; }
    case bftWord: { uint16_t v; std::memcpy(&v, d, 2); key = v; return true; }
    case bftCardinal: { uint32_t v; std::memcpy(&v, d, 4); key = v; return true; }
    default: return false;
  }
}

// A join of two operators. One input (for inner and cross joins the
// smaller; for outer joins the side not kept) is held in memory, indexed on
// the join keys; the other is streamed as the join is read, and each of its
// rows is matched with the run of held rows with equal keys (NULL keys never
// match) or, without keys, with every held row. The joined rows are
// produced as they are read, in the streamed side's order.
//
// A held side larger than the join's memory limit (JoinMemoryRowLimit rows,
// or an eighth of the available memory) goes to a temporary table instead
// and is joined a chunk of that size at a time, the streamed side read
// again for every chunk; an outer join's unmatched streamed rows then come
// after all matches, in one more pass. With temporary files disabled the
// held side stays in memory whatever its size.
class TABSAOJoin : public TABSAO {
 public:
  TABSAOJoin(TABSSQLConnection& connection, std::unique_ptr<TABSAO> left, std::unique_ptr<TABSAO> right,
             TABSJoinType type, std::unique_ptr<TABSExpression> on, std::vector<std::pair<int32_t, int32_t>> keys)
      : connection_(connection),
        left_(std::move(left)),
        right_(std::move(right)),
        type_(type),
        on_(std::move(on)),
        keys_(std::move(keys)) {
    for (const auto& f : left_->Fields) Fields.push_back(f);
    for (const auto& f : right_->Fields) Fields.push_back(f);
    nl_ = static_cast<int32_t>(left_->Fields.size());
    // Display names made unique: x, x_1, x_2 ...
    std::set<std::string> used;
    for (auto& f : Fields) {
      const std::string base = f.DisplayName.empty() ? f.Name : f.DisplayName;
      std::string name = base;
      for (int n = 1; used.count(AnsiUpperCase(name)); ++n) name = base + "_" + std::to_string(n);
      used.insert(AnsiUpperCase(name));
      f.DisplayName = name;
    }
  }
  bool IsOuterJoin() const override { return type_ == jtLeft || type_ == jtRight || type_ == jtFull; }
  TABSExprJoinTarget* LeftInput() override { return left_.get(); }
  TABSExprJoinTarget* RightInput() override { return right_.get(); }

  void Open(TABSExprFieldSource* outer) override {
    left_->Open(outer);
    right_->Open(outer);
    TakeKeys(on_.get());
    if (!IsOuterJoin()) TakeKeys(Condition.get());
    if (on_ && on_->IsEmpty()) on_.reset();
    if (Condition && Condition->IsEmpty()) Condition.reset();
    if (on_) BindExpr(*on_, this, nullptr, outer);
    if (Condition) BindExpr(*Condition, this, nullptr, outer);
    Prepare();
  }
  void First() override {
    if (spill_ && chunkNo_ != 0) {
      spill_->First();
      pending_ = false;
      chunkNo_ = -1;
      FillChunk(*spill_);
      IndexChunk();
    }
    stream_->First();
    haveLastRun_ = false;
    phase_ = 0;
    haveStream_ = false;
    memNext_ = 0;
    streamNo_ = 0;
    std::fill(memMatched_.begin(), memMatched_.end(), false);
    std::fill(streamMatched_.begin(), streamMatched_.end(), false);
  }
  bool Next() override {
    while (true) {
      switch (phase_) {
        case 0:  // the streamed rows against the held chunk
          if (!haveStream_) {
            if (!stream_->Next()) {
              phase_ = 1;
              continue;
            }
            haveStream_ = true;
            matched_ = false;
            Candidates();
          }
          streamNull_ = false;
          memNull_ = false;
          while (next_ < end_) {
            memCur_ = order_[next_++];
            if (!Matches()) continue;
            if (!matched_ && spill_ && keepStream_) MarkStreamMatched();
            matched_ = true;
            if (keepMem_) memMatched_[memCur_] = true;
            if (Kept()) return true;
          }
          haveStream_ = false;
          ++streamNo_;
          if (!matched_ && keepStream_ && !spill_) {
            memNull_ = true;
            if (Kept()) return true;
          }
          continue;
        case 1:  // the held rows of the chunk that nothing matched
          if (keepMem_) {
            while (memNext_ < chunkRows_) {
              const size_t i = memNext_++;
              if (memMatched_[i]) continue;
              memCur_ = i;
              memNull_ = false;
              streamNull_ = true;
              if (Kept()) return true;
            }
          }
          if (spill_ && moreChunks_) {
            FillChunk(*spill_);
            IndexChunk();
            stream_->First();
            streamNo_ = 0;
            memNext_ = 0;
            haveLastRun_ = false;
            phase_ = 0;
            continue;
          }
          if (!(spill_ && keepStream_)) {
            phase_ = 3;
            return false;
          }
          stream_->First();
          streamNo_ = 0;
          phase_ = 2;
          continue;
        case 2:  // with a spilled held side: the streamed rows nothing matched
          while (stream_->Next()) {
            const int64_t n = streamNo_++;
            if (n < static_cast<int64_t>(streamMatched_.size()) && streamMatched_[static_cast<size_t>(n)]) continue;
            memNull_ = true;
            streamNull_ = false;
            if (Kept()) return true;
          }
          phase_ = 3;
          return false;
        default:
          return false;
      }
    }
  }
  void Read(int32_t column, TABSVariant& cell) override {
    const int side = column < nl_ ? 0 : 1;
    const int32_t col = side ? column - nl_ : column;
    if (side == memSide_) {
      if (memNull_) {
        cell.SetNull();
      } else {
        cell.Assign(cells_[memCur_ * width_ + static_cast<size_t>(col)], false);
      }
    } else if (streamNull_) {
      cell.SetNull();
    } else {
      stream_->Read(col, cell);
    }
  }

 private:
  void TakeKeys(TABSExpression* condition) {
    if (!condition || !condition->Root()) return;
    std::vector<std::pair<std::string, std::string>> a, b;
    condition->ExtractJoinKeys(left_.get(), right_.get(), a, b);
    for (size_t i = 0; i < a.size(); ++i) {
      int32_t l = left_->FindColumn(a[i].first, a[i].second), r = right_->FindColumn(b[i].first, b[i].second);
      if (l < 0 || r < 0) {
        l = left_->FindColumn(b[i].first, b[i].second);
        r = right_->FindColumn(a[i].first, a[i].second);
      }
      if (l < 0 || r < 0)
        throw EABSException::CreateFmt(
            30913, "Invalid field for join operation. Table name = '%s', FieldName = '%s', i = %d, FieldExists = %d",
            {a[i].first, a[i].second, static_cast<int32_t>(i), 0});
      keys_.emplace_back(l, r);
    }
  }

  bool Matches() {
    if (on_ && !on_->GetBoolean()) return false;
    if (!IsOuterJoin() && Condition && !Condition->GetBoolean()) return false;
    return true;
  }
  // A WHERE condition placed on an outer join filters the joined rows.
  bool Kept() { return !IsOuterJoin() || !Condition || Condition->GetBoolean(); }
  void MarkStreamMatched() {
    const size_t n = static_cast<size_t>(streamNo_);
    if (streamMatched_.size() <= n) streamMatched_.resize(n + 1, false);
    streamMatched_[n] = true;
  }
  const TABSVariant& HeldKey(size_t row, size_t k) const { return cells_[row * width_ + static_cast<size_t>(memKeys_[k])]; }
  int CompareHeld(size_t a, size_t b) const {
    for (size_t k = 0; k < memKeys_.size(); ++k) {
      const int r = HeldKey(a, k).Compare(HeldKey(b, k));
      if (r != cmpEqual) return r == cmpLess ? -1 : 1;
    }
    return 0;
  }
  static uint64_t Slot(int64_t key, int shift) {
    return (static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> shift;
  }
  // The run of held rows that the current streamed row may match. A
  // streamed row with the keys of the one before takes the same run.
  void Candidates() {
    next_ = 0;
    end_ = order_.size();
    if (keys_.empty()) return;
    if (integerKey_) {
      TABSVariant& key = streamKeys_[0];
      stream_->Read(streamKeyCols_[0], key);
      int64_t k = 0;
      if (key.IsNull()) {
        end_ = 0;
        return;
      }
      if (IntegerKeyOf(key, k)) {
        end_ = 0;
        const uint64_t mask = runs_.size() - 1;
        for (uint64_t i = Slot(k, shift_);; i = (i + 1) & mask) {
          const TABSJoinRun& run = runs_[i];
          if (run.End == 0) return;
          if (run.Key == k) {
            next_ = run.Begin;
            end_ = run.End;
            return;
          }
        }
      }
      // A key of another type is searched by comparison.
      SearchRun(true);
      return;
    }
    SearchRun(false);
  }
  // Binary search of the held rows for the streamed keys (read already
  // into streamKeys_ when haveFirst).
  void SearchRun(bool haveFirst) {
    bool same = haveLastRun_;
    for (size_t k = 0; k < keys_.size(); ++k) {
      TABSVariant& key = streamKeys_[k];
      if (!(haveFirst && k == 0)) stream_->Read(streamKeyCols_[k], key);
      if (key.IsNull()) {
        end_ = 0;
        haveLastRun_ = false;
        return;
      }
      if (same && key.Compare(lastKeys_[k]) != cmpEqual) same = false;
    }
    if (same) {
      next_ = lastRun_.first;
      end_ = lastRun_.second;
      return;
    }
    // Compares a held row with the streamed keys.
    auto compareToKeys = [&](size_t row) {
      for (size_t k = 0; k < keys_.size(); ++k) {
        const int r = HeldKey(row, k).Compare(streamKeys_[k]);
        if (r != cmpEqual) return r == cmpLess ? -1 : 1;
      }
      return 0;
    };
    const auto lo = std::partition_point(order_.begin(), order_.end(), [&](size_t row) { return compareToKeys(row) < 0; });
    const auto hi = std::partition_point(lo, order_.end(), [&](size_t row) { return compareToKeys(row) == 0; });
    next_ = static_cast<size_t>(lo - order_.begin());
    end_ = static_cast<size_t>(hi - order_.begin());
    for (size_t k = 0; k < keys_.size(); ++k) lastKeys_[k].Assign(streamKeys_[k], true);
    lastRun_ = {next_, end_};
    haveLastRun_ = true;
  }

  void Prepare() {
    // Which side is held.
    if (type_ == jtLeft || type_ == jtFull) {
      memSide_ = 1;
    } else if (type_ == jtRight) {
      memSide_ = 0;
    } else {
      memSide_ = right_->RecordCount() <= left_->RecordCount() ? 1 : 0;
    }
    TABSAO* held = memSide_ ? right_.get() : left_.get();
    stream_ = memSide_ ? left_.get() : right_.get();
    keepStream_ = type_ == jtFull || (type_ == jtLeft && memSide_ == 1) || (type_ == jtRight && memSide_ == 0);
    keepMem_ = type_ == jtFull;
    width_ = held->Fields.size();
    for (const auto& k : keys_) {
      memKeys_.push_back(memSide_ ? k.second : k.first);
      streamKeyCols_.push_back(memSide_ ? k.first : k.second);
    }
    streamKeys_.resize(keys_.size());
    lastKeys_.resize(keys_.size());
    limited_ = !connection_.TempFilesDisabled();
    rowLimit_ = std::max<int64_t>(JoinMemoryRowLimit(), 1);
    held->First();
    FillChunk(*held);
    if (moreChunks_) {
      // Too large to hold: every held row goes to a temporary table, which
      // is then read a chunk at a time.
      spill_ = std::make_unique<TABSAOTemporary>(connection_, held->Fields, false);
      std::vector<TABSVariant> row(width_);
      for (size_t r = 0; r < chunkRows_; ++r) {
        for (size_t i = 0; i < width_; ++i) row[i].Assign(cells_[r * width_ + i], false);
        spill_->Append(row);
      }
      bool more = pending_;
      while (more) {
        for (size_t i = 0; i < width_; ++i) {
          held->Read(static_cast<int32_t>(i), cell_);
          row[i].Assign(cell_, true);
        }
        spill_->Append(row);
        more = held->Next();
      }
      NoteJoinSpilled();
      spill_->First();
      pending_ = false;
      chunkNo_ = -1;
      FillChunk(*spill_);
    }
    IndexChunk();
    // The held operator is read no more.
    held->First();
  }
  // Reads the next chunk of held rows from `from`: up to the limits, or
  // every row when the join may not spill. moreChunks_ tells whether rows
  // remain; the first of them is then `from`'s current row (pending_).
  void FillChunk(TABSAO& from) {
    ++chunkNo_;
    chunkRows_ = 0;
    heldMemory_.Restart();
    bool have = pending_ || from.Next();
    pending_ = false;
    while (have) {
      const size_t base = chunkRows_ * width_;
      if (cells_.size() < base + width_) cells_.resize(std::max(base + width_, cells_.size() * 3 / 2));
      for (size_t i = 0; i < width_; ++i) {
        from.Read(static_cast<int32_t>(i), cell_);
        TABSVariant& held = cells_[base + i];
        held.Assign(cell_, true);
        heldMemory_.Add(held);
      }
      ++chunkRows_;
      if (limited_ && (static_cast<int64_t>(chunkRows_) >= rowLimit_ || heldMemory_.Over())) {
        pending_ = from.Next();
        moreChunks_ = pending_;
        return;
      }
      have = from.Next();
    }
    moreChunks_ = false;
  }
  // Orders the chunk's rows with keys on their keys (rows with a NULL key
  // are left out) and, for one integer key, makes the table of its runs.
  void IndexChunk() {
    order_.clear();
    for (size_t r = 0; r < chunkRows_; ++r) {
      bool hasNull = false;
      for (size_t k = 0; k < memKeys_.size(); ++k)
        if (HeldKey(r, k).IsNull()) hasNull = true;
      if (!hasNull) order_.push_back(r);
    }
    memMatched_.assign(chunkRows_, false);
    haveLastRun_ = false;
    integerKey_ = false;
    if (keys_.empty()) return;
    if (keys_.size() == 1) {
      integerKey_ = true;
      intKeys_.resize(chunkRows_);
      for (size_t r : order_)
        if (!IntegerKeyOf(HeldKey(r, 0), intKeys_[r])) integerKey_ = false;
    }
    if (!integerKey_) {
      std::stable_sort(order_.begin(), order_.end(), [&](size_t a, size_t b) { return CompareHeld(a, b) < 0; });
      return;
    }
    std::stable_sort(order_.begin(), order_.end(), [&](size_t a, size_t b) { return intKeys_[a] < intKeys_[b]; });
    size_t distinct = 0;
    for (size_t i = 0; i < order_.size(); ++i)
      if (i == 0 || intKeys_[order_[i]] != intKeys_[order_[i - 1]]) ++distinct;
    size_t size = 8;
    shift_ = 61;
    while (size < distinct * 2) {
      size <<= 1;
      --shift_;
    }
    runs_.assign(size, TABSJoinRun{});
    for (size_t i = 0; i < order_.size();) {
      const int64_t key = intKeys_[order_[i]];
      size_t j = i + 1;
      while (j < order_.size() && intKeys_[order_[j]] == key) ++j;
      uint64_t slot = Slot(key, shift_);
      while (runs_[slot].End != 0) slot = (slot + 1) & (size - 1);
      runs_[slot] = TABSJoinRun{key, i, j};
      i = j;
    }
  }

  struct TABSJoinRun {
    int64_t Key = 0;
    size_t Begin = 0, End = 0;  // End 0: an empty slot
  };

  TABSSQLConnection& connection_;
  std::unique_ptr<TABSAO> left_, right_;
  TABSJoinType type_;
  std::unique_ptr<TABSExpression> on_;
  std::vector<std::pair<int32_t, int32_t>> keys_;
  int32_t nl_ = 0;
  int memSide_ = 1;
  TABSAO* stream_ = nullptr;
  bool keepStream_ = false, keepMem_ = false;
  // The held chunk: chunkRows_ rows of width_ cells.
  size_t width_ = 0, chunkRows_ = 0;
  std::vector<TABSVariant> cells_;
  std::vector<int32_t> memKeys_, streamKeyCols_;
  std::vector<size_t> order_;
  std::vector<bool> memMatched_;
  bool integerKey_ = false;
  std::vector<int64_t> intKeys_;
  std::vector<TABSJoinRun> runs_;
  int shift_ = 61;
  std::vector<TABSVariant> streamKeys_, lastKeys_;
  std::pair<size_t, size_t> lastRun_{0, 0};
  bool haveLastRun_ = false;
  // Spilling.
  bool limited_ = true;
  int64_t rowLimit_ = 0;
  THeldMemory heldMemory_;
  std::unique_ptr<TABSAOTemporary> spill_;
  bool pending_ = false, moreChunks_ = false;
  int64_t chunkNo_ = -1;
  std::vector<bool> streamMatched_;
  int64_t streamNo_ = 0;
  // Reading.
  TABSVariant cell_;
  int phase_ = 0;
  bool haveStream_ = false, matched_ = false;
  size_t next_ = 0, end_ = 0, memNext_ = 0;
  size_t memCur_ = 0;
  bool memNull_ = false, streamNull_ = false;
};

std::atomic<size_t> subqueryMemoryRows{TABSSQLExecutor::kDefaultSubqueryMemoryRows};
std::atomic<int64_t> subquerySpillCount{0};
void NoteSubquerySpilled() { subquerySpillCount.fetch_add(1, std::memory_order_relaxed); }

// The rows of a subquery: the first of them in memory, up to a number of
// rows and a share of the available memory, and the rest in a temporary
// table (which goes to a temporary file as it grows) unless the connection
// disables temporary files. Rows are read by number; reading them in order,
// as every use does, moves the temporary table's cursor a row at a time.
class TABSSubqueryRows : public TABSExprSubqueryResult {
 public:
  TABSSubqueryRows(TABSSQLConnection& connection, std::vector<TABSFieldLink> links, int64_t rowLimit)
      : connection_(connection), links_(std::move(links)), width_(links_.size()) {
    limited_ = !connection_.TempFilesDisabled();
    rowLimit_ = std::max<int64_t>(rowLimit, 1);
    for (const auto& link : links_) types_.push_back(link.DataType);
  }
  int FieldCount() const override { return static_cast<int>(width_); }
  int64_t RowCount() const override { return memRows_ + spillRows_; }
  void GetValue(int64_t row, int field, TABSVariant& cell) const override {
    if (row < 0 || row >= RowCount() || field < 0 || static_cast<size_t>(field) >= width_)
      throw std::out_of_range("subquery row or field");
    if (row < memRows_) {
      cell.Assign(cells_[static_cast<size_t>(row) * width_ + static_cast<size_t>(field)], true);
      return;
    }
    const int64_t wanted = row - memRows_;
    if (wanted < spillPos_) {
      spill_->First();
      spillPos_ = -1;
    }
    while (spillPos_ < wanted) {
      spill_->Next();
      ++spillPos_;
    }
    spill_->Read(field, cell);
  }
  TABSAdvancedFieldType FieldType(int field) const override { return types_.at(static_cast<size_t>(field)); }

  // Takes the row's values (they may be converted when the row spills).
  void Add(std::vector<TABSVariant>& row) {
    if (!spill_) {
      for (size_t i = 0; i < width_; ++i) {
        cells_.emplace_back();
        cells_.back().Assign(row[i], true);
        heldMemory_.Add(row[i]);
      }
      ++memRows_;
      if (limited_ && (memRows_ >= rowLimit_ || heldMemory_.Over())) {
        spill_ = std::make_unique<TABSAOTemporary>(connection_, links_, false);
        NoteSubquerySpilled();
      }
      return;
    }
    spill_->Append(row);
    ++spillRows_;
  }
  // Ends the adding; the spilled rows are then read from their start.
  void Done() {
    if (spill_) spill_->First();
    spillPos_ = -1;
  }

 private:
  TABSSQLConnection& connection_;
  std::vector<TABSFieldLink> links_;
  size_t width_;
  std::vector<TABSAdvancedFieldType> types_;
  bool limited_ = true;
  int64_t rowLimit_ = 0;
  THeldMemory heldMemory_;
  // The rows in memory: memRows_ rows of width_ cells.
  std::vector<TABSVariant> cells_;
  int64_t memRows_ = 0;
  std::unique_ptr<TABSAOTemporary> spill_;
  int64_t spillRows_ = 0;
  mutable int64_t spillPos_ = -1;  // the spilled row the table's cursor is on
};

// Rows of a set operation sorted on all their columns (two NULLs equal,
// NULL first, as TABSVariant::Compare orders them): held in memory up to a
// number of rows, and past it written out in sorted runs to temporary
// tables (which go to temporary files as they grow) and merged when read.
class TABSSortedRows {
 public:
  TABSSortedRows(TABSSQLConnection& connection, const std::vector<TABSFieldLink>& links, size_t memoryRows)
      : connection_(connection), links_(links), limit_(std::max<size_t>(memoryRows, 1)) {}
  // Takes the row's values (the vector is left empty).
  void Add(std::vector<TABSVariant>& row) {
    buffer_.push_back(std::move(row));
    row.clear();
    if (buffer_.size() >= limit_) Spill();
  }
  // Ends the adding; rows are then read in order by Next.
  void Sort() {
    if (!runs_.empty()) {
      if (!buffer_.empty()) Spill();
      for (auto& run : runs_) {
        run.table->First();
        Advance(run);
      }
    } else {
      std::stable_sort(buffer_.begin(), buffer_.end(), [](const auto& a, const auto& b) { return Compare(a, b) < 0; });
    }
    next_ = 0;
  }
  // The next row in order, or null at the end; valid until the next call.
  const std::vector<TABSVariant>* Next() {
    if (runs_.empty()) return next_ < buffer_.size() ? &buffer_[next_++] : nullptr;
    if (current_) Advance(*current_);
    current_ = nullptr;
    for (auto& run : runs_)
      if (run.has && (!current_ || Compare(run.row, current_->row) < 0)) current_ = &run;
    return current_ ? &current_->row : nullptr;
  }
  size_t RunCount() const { return runs_.size(); }
  static int Compare(const std::vector<TABSVariant>& a, const std::vector<TABSVariant>& b) {
    for (size_t i = 0; i < a.size(); ++i) {
      const int r = a[i].Compare(b[i]);
      if (r != cmpEqual) return r == cmpLess ? -1 : 1;
    }
    return 0;
  }

 private:
  struct Run {
    std::unique_ptr<TABSAOTemporary> table;
    std::vector<TABSVariant> row;
    bool has = false;
  };
  void Spill() {
    std::stable_sort(buffer_.begin(), buffer_.end(), [](const auto& a, const auto& b) { return Compare(a, b) < 0; });
    Run run;
    run.table = std::make_unique<TABSAOTemporary>(connection_, links_, false);
    for (auto& row : buffer_) run.table->Append(row);
    buffer_.clear();
    runs_.push_back(std::move(run));
  }
  void Advance(Run& run) {
    run.has = run.table->Next();
    if (!run.has) return;
    run.row.resize(links_.size());
    TABSVariant cell;
    for (size_t i = 0; i < links_.size(); ++i) {
      run.table->Read(static_cast<int32_t>(i), cell);
      run.row[i].Assign(cell, true);
    }
  }
  TABSSQLConnection& connection_;
  std::vector<TABSFieldLink> links_;
  size_t limit_;
  std::vector<std::vector<TABSVariant>> buffer_;
  std::vector<Run> runs_;
  Run* current_ = nullptr;
  size_t next_ = 0;
};

// One output column being computed.
struct TABSOutColumn {
  TABSFieldLink Link;
  int32_t Source = -1;  // column of the input, or -1 for Expr
  std::unique_ptr<TABSExpression> Expr;
};

std::vector<TABSFieldLink> LinksOf(const std::vector<TABSOutColumn>& outs) {
  std::vector<TABSFieldLink> links;
  for (const auto& o : outs) links.push_back(o.Link);
  return links;
}

// Keeps the outer context for the time of a scope.
struct OuterScope {
  OuterScope(TABSExprFieldSource*& slot, TABSExprFieldSource* value) : slot_(slot), saved_(slot) { slot = value; }
  ~OuterScope() { slot_ = saved_; }
  TABSExprFieldSource*& slot_;
  TABSExprFieldSource* saved_;
};

bool SameRow(TABSAO& op, const std::vector<TABSVariant>& previous, int32_t count, TABSVariant& cell) {
  for (int32_t i = 0; i < count; ++i) {
    op.Read(i, cell);
    if (cell.Compare(previous[static_cast<size_t>(i)]) != cmpEqual) return false;
  }
  return true;
}

// A select-list qualifier over a single base table must be its name or
// alias: "Invalid table name in reference" (30930) otherwise.
void CheckQualifier(const TABSAO& input, const std::string& qualifier) {
  if (qualifier.empty() || !input.IsBaseTable() || input.Fields.empty()) return;
  const TABSFieldLink& f = input.Fields.front();
  if (AnsiSameText(f.TableName, qualifier) || AnsiSameText(f.Alias, qualifier)) return;
  throw EABSException::CreateFmt(
      30930, "Invalid table name in reference. Table name = %s, table alias = %s, tname = %s",
      {f.TableName, f.Alias, qualifier});
}

// Whether Finish writes the rows again into a table of its own.
bool FinishCopies(bool distinct, int64_t topCount, bool topDone) { return distinct || (topCount >= 0 && !topDone); }

// Distinct rows, ORDER BY and TOP applied to a computed result. The last
// table it fills is the in-memory table *into when given (see
// TABSAOTemporary).
std::unique_ptr<TABSAOTemporary> Finish(TABSSQLConnection& connection, std::unique_ptr<TABSAOTemporary> result,
                                        bool distinct, const std::vector<int32_t>& order,
                                        const std::vector<bool>& descending, int64_t topCount, int64_t firstRow,
                                        bool topDone, const std::string* into = nullptr) {
  TABSVariant cell;
  const int32_t visible = static_cast<int32_t>(
      std::count_if(result->Fields.begin(), result->Fields.end(), [](const TABSFieldLink& f) { return !f.Hidden; }));
  const size_t width = result->Fields.size();
  if (distinct) {
    std::vector<int32_t> all;
    for (int32_t i = 0; i < visible; ++i) all.push_back(i);
    if (!all.empty()) result->SortBy(all, {});
    auto unique = std::make_unique<TABSAOTemporary>(connection, result->Fields, true,
                                                    FinishCopies(false, topCount, topDone) ? nullptr : into);
    std::vector<TABSVariant> previous(width), row(width);
    bool any = false;
    result->First();
    while (result->Next()) {
      if (any && SameRow(*result, previous, visible, cell)) continue;
      for (size_t i = 0; i < width; ++i) {
        result->Read(static_cast<int32_t>(i), cell);
        previous[i].Assign(cell, true);
        row[i].Assign(cell, true);
      }
      any = true;
      unique->Append(row);
    }
    result = std::move(unique);
  }
  if (!order.empty()) result->SortBy(order, descending);
  if (topCount >= 0 && !topDone) {
    const int64_t first = firstRow < 1 ? 1 : firstRow;
    auto window = std::make_unique<TABSAOTemporary>(connection, result->Fields, true, into);
    std::vector<TABSVariant> row(width);
    int64_t j = 0, written = 0;
    result->First();
    while (written < topCount && result->Next()) {
      if (++j < first) continue;
      for (size_t i = 0; i < width; ++i) {
        result->Read(static_cast<int32_t>(i), cell);
        row[i].Assign(cell, true);
      }
      window->Append(row);
      ++written;
    }
    result = std::move(window);
    if (!order.empty()) result->SortBy(order, descending);
  }
  result->First();
  return result;
}

// Resolves ORDER BY against the output columns, adding hidden columns of
// the input (input may be null) for names the output does not show.
void ResolveOrder(const std::vector<TABSSortItem>& orderBy, std::vector<TABSOutColumn>& outs, TABSAO* input,
                  std::vector<int32_t>& order, std::vector<bool>& descending) {
  const int32_t visible = static_cast<int32_t>(outs.size());
  for (const auto& sort : orderBy) {
    int32_t found = -1;
    if (sort.TableName.empty() && IsAllDigits(sort.FieldName)) {
      const int64_t n = std::stoll(sort.FieldName.substr(0, 9));
      if (n < 1 || n > visible)
        throw EABSException::CreateFmt(30904, "Invalid field number in ORDER BY clause: %d",
                                       {static_cast<int32_t>(n)});
      found = static_cast<int32_t>(n - 1);
    }
    for (size_t i = 0; found < 0 && i < outs.size(); ++i) {
      const TABSFieldLink& l = outs[i].Link;
      if (!AnsiSameText(l.DisplayName, sort.FieldName) && !AnsiSameText(l.Name, sort.FieldName)) continue;
      if (!sort.TableName.empty() && !AnsiSameText(l.TableName, sort.TableName) && !AnsiSameText(l.Alias, sort.TableName))
        continue;
      found = static_cast<int32_t>(i);
    }
    if (found < 0 && input) {
      const int32_t col = input->FindColumn(sort.TableName, sort.FieldName);
      if (col >= 0) {
        TABSOutColumn hidden;
        hidden.Link = input->Fields[static_cast<size_t>(col)];
        hidden.Link.DisplayName = "ORDER$" + std::to_string(outs.size());
        hidden.Link.Hidden = true;
        hidden.Source = col;
        outs.push_back(std::move(hidden));
        found = static_cast<int32_t>(outs.size() - 1);
      }
    }
    if (found < 0) {
      const std::string name = sort.TableName.empty() ? sort.FieldName : sort.TableName + "." + sort.FieldName;
      throw EABSException::CreateFmt(30903, "Column '%s' from ORDER BY clause not found", {name});
    }
    order.push_back(found);
    descending.push_back(sort.Descending);
  }
}

}  // namespace

void SetTopSelectionLimit(int64_t rows) { topSelectionLimit.store(rows > 0 ? rows : kMaxTopRows); }

// ---------------------------------------------------------------------------
// SELECT

namespace {
std::atomic<size_t> setOperationMemoryRows{TABSSQLExecutor::kDefaultSetOperationMemoryRows};
}  // namespace

size_t TABSSQLExecutor::SubqueryMemoryRows() { return subqueryMemoryRows.load(); }

void TABSSQLExecutor::SetSubqueryMemoryRows(size_t rows) {
  subqueryMemoryRows.store(rows ? rows : kDefaultSubqueryMemoryRows);
}

int64_t TABSSQLExecutor::SubquerySpillCount() { return subquerySpillCount.load(std::memory_order_relaxed); }

size_t TABSSQLExecutor::SetOperationMemoryRows() { return setOperationMemoryRows.load(); }

void TABSSQLExecutor::SetSetOperationMemoryRows(size_t rows) {
  setOperationMemoryRows.store(rows ? rows : kDefaultSetOperationMemoryRows);
}

std::unique_ptr<TABSExprSubqueryResult> TABSSQLExecutor::RunSubquery(TABSSQLUnion& subquery) {
  bool readOnly = true;
  std::unique_ptr<TABSAO> root = RunQuery(subquery, false, readOnly);
  std::vector<int32_t> visible;
  std::vector<TABSFieldLink> links;
  for (size_t i = 0; i < root->Fields.size(); ++i) {
    if (root->Fields[i].Hidden) continue;
    visible.push_back(static_cast<int32_t>(i));
    links.push_back(root->Fields[i]);
  }
  auto rows = std::make_unique<TABSSubqueryRows>(connection_, std::move(links),
                                                 static_cast<int64_t>(SubqueryMemoryRows()));
  TABSVariant cell;
  std::vector<TABSVariant> row(visible.size());
  root->First();
  while (root->Next()) {
    for (size_t i = 0; i < visible.size(); ++i) {
      root->Read(visible[i], cell);
      row[i].Assign(cell, true);
    }
    rows->Add(row);
  }
  rows->Done();
  return rows;
}

namespace {

// Collects the field references of a tree; false when it holds a subquery.
bool CollectFields(const TABSExprNode* node, std::vector<const TABSExprNodeField*>& fields) {
  if (!node) return true;
  if (const_cast<TABSExprNode*>(node)->AsSubquery()) return false;
  if (const auto* f = dynamic_cast<const TABSExprNodeField*>(node)) fields.push_back(f);
  for (const auto& child : node->Children)
    if (!CollectFields(child.get(), fields)) return false;
  return true;
}

// Collects the field references of a tree, passing over nested subqueries.
void CollectOwnFields(const TABSExprNode* node, std::vector<const TABSExprNodeField*>& fields) {
  if (!node || const_cast<TABSExprNode*>(node)->AsSubquery()) return;
  if (const auto* f = dynamic_cast<const TABSExprNodeField*>(node)) fields.push_back(f);
  for (const auto& child : node->Children) CollectOwnFields(child.get(), fields);
}

// The qualifier by which a column is known in every scope: its table's
// alias, or the table's name when it has none.
const std::string& OwnQualifier(const TABSFieldLink& f) { return f.Alias.empty() ? f.TableName : f.Alias; }

}  // namespace

std::vector<std::string> TABSSQLExecutor::OuterQualifiers(const TABSSQLSelect& select) const {
  std::vector<std::string> result;
  if (!outer_) return result;
  // The qualifiers that name a FROM item of the block by its alias (or by
  // its name when it has none), and the names of its tables that have
  // another alias.
  std::vector<std::string> own, shadowable;
  std::vector<const TABSExprNodeField*> fields;
  std::vector<const TABSTableReference*> refs;
  for (const auto& ref : select.From) refs.push_back(ref.get());
  while (!refs.empty()) {
    const TABSTableReference* ref = refs.back();
    refs.pop_back();
    if (ref->Kind == trkJoin) {
      refs.push_back(ref->Left.get());
      refs.push_back(ref->Right.get());
      if (ref->OnCondition) CollectOwnFields(ref->OnCondition->Root(), fields);
      continue;
    }
    if (ref->Kind == trkTable && !ref->Alias.empty() && !AnsiSameText(ref->Alias, ref->TableName))
      shadowable.push_back(AnsiUpperCase(ref->TableName));
    own.push_back(AnsiUpperCase(ref->Alias.empty() ? ref->TableName : ref->Alias));
  }
  if (shadowable.empty()) return result;
  for (const auto& item : select.SelectList)
    if (item.Expression) CollectOwnFields(item.Expression->Root(), fields);
  if (select.Where) CollectOwnFields(select.Where->Root(), fields);
  if (select.Having) CollectOwnFields(select.Having->Root(), fields);
  for (const auto* f : fields) {
    if (f->TableName.empty()) continue;
    const std::string q = AnsiUpperCase(f->TableName);
    if (std::find(own.begin(), own.end(), q) != own.end()) continue;
    if (std::find(shadowable.begin(), shadowable.end(), q) == shadowable.end()) continue;
    if (std::find(result.begin(), result.end(), q) != result.end()) continue;
    // The enclosing query must know the qualifier as its own, not by a
    // table name it has aliased too.
    TABSExprFieldLayout layout;
    TABSExprFieldSource* level = ResolveOuter(outer_, f->TableName, f->FieldName, layout);
    if (!level) continue;
    const auto* outerOperator = dynamic_cast<const TABSAO*>(level);
    if (outerOperator && std::none_of(outerOperator->Fields.begin(), outerOperator->Fields.end(),
                                      [&](const TABSFieldLink& l) { return AnsiSameText(OwnQualifier(l), q); }))
      continue;
    result.push_back(q);
  }
  return result;
}

bool TABSSQLExecutor::IsUncorrelated(const TABSSQLUnion& subquery) {
  try {
    TABSSQLSelect* block = subquery.SingleSelect();
    if (!block) return false;
    struct Table {
      std::string name, alias;
      std::vector<std::string> fields;  // upper case
    };
    std::vector<Table> tables;
    std::vector<const TABSTableReference*> refs;
    for (const auto& ref : block->From) refs.push_back(ref.get());
    std::vector<const TABSExprNodeField*> fields;
    while (!refs.empty()) {
      const TABSTableReference* ref = refs.back();
      refs.pop_back();
      if (ref->Kind == trkJoin) {
        refs.push_back(ref->Left.get());
        refs.push_back(ref->Right.get());
        if (ref->OnCondition && !CollectFields(ref->OnCondition->Root(), fields)) return false;
        continue;
      }
      if (ref->Kind != trkTable || !ref->DatabaseFileName.empty()) return false;
      Table t;
      t.name = ref->TableName;
      t.alias = ref->Alias;
      std::unique_ptr<TABSSQLTable> open = connection_.OpenTable(ref->TableName, ref->InMemory || inMemory_);
      const TABSFieldDefs& defs = open->Cursor().FieldDefs;
      for (int32_t i = 0; i < defs.Count(); ++i) t.fields.push_back(AnsiUpperCase(defs[i].Name));
      tables.push_back(std::move(t));
    }
    for (const auto& item : block->SelectList)
      if (item.Expression && !CollectFields(item.Expression->Root(), fields)) return false;
    if (block->Where && !CollectFields(block->Where->Root(), fields)) return false;
    if (block->Having && !CollectFields(block->Having->Root(), fields)) return false;
    auto known = [&](const std::string& table, const std::string& field) {
      for (const Table& t : tables) {
        // A table with an alias is its own by that alias; by its name it
        // may be a table of the enclosing query.
        if (!table.empty() && !AnsiSameText(table, t.alias.empty() ? t.name : t.alias)) continue;
        if (std::find(t.fields.begin(), t.fields.end(), AnsiUpperCase(field)) != t.fields.end()) return true;
      }
      // An alias of the select list.
      if (table.empty())
        for (const auto& item : block->SelectList)
          if (!item.Pseudonym.empty() && AnsiSameText(item.Pseudonym, field)) return true;
      return false;
    };
    for (const auto* f : fields)
      if (!known(f->TableName, f->FieldName)) return false;
    for (const auto& item : block->SelectList)
      if (!item.IsExpression && !item.AllFields && !known(item.TableName, item.FieldName)) return false;
    return true;
  } catch (const EABSException&) {
    return false;  // the run will tell what is wrong
  }
}

std::unique_ptr<TABSAO> TABSSQLExecutor::RunQuery(TABSSQLUnion& query, bool live, bool& readOnly) {
  if (!query.Root) throw EABSException(30145, "Blank SQL command");
  readOnly = true;
  // INTO MEMORY IMMEDIATE: the last stage of the statement's one block
  // writes its rows straight into the target, which then is the result,
  // live when asked (a result that keeps a sort column it does not show is
  // copied into the target, and is read-only).
  const bool memory = query.IntoInMemory || inMemory_;
  immediate_ = query.HasInto && query.IntoImmediate && memory && query.IntoDatabaseName.empty()
                   ? &query.IntoTableName
                   : nullptr;
  std::unique_ptr<TABSAO> root;
  if (query.Root->Operation == soLeaf) {
    TABSSQLSelect& block = *query.Root->Select;
    const auto& order = !query.OrderBy.empty() ? query.OrderBy : block.OrderBy;
    root = RunSelect(block, live, readOnly, order);
  } else {
    root = RunNode(*query.Root, false, readOnly, nullptr);
    if (!query.OrderBy.empty()) {
      auto* temp = dynamic_cast<TABSAOTemporary*>(root.get());
      std::vector<TABSOutColumn> outs;
      for (const auto& f : root->Fields) {
        TABSOutColumn o;
        o.Link = f;
        outs.push_back(std::move(o));
      }
      std::vector<int32_t> order;
      std::vector<bool> descending;
      ResolveOrder(query.OrderBy, outs, nullptr, order, descending);
      if (temp) temp->SortBy(order, descending);
    }
  }
  immediate_ = nullptr;
  const auto* temporary = dynamic_cast<const TABSAOTemporary*>(root.get());
  if (query.HasInto && !(temporary && temporary->IntoTable)) CopyInto(*root, query);
  // The in-memory target that the rows were written into is a table like
  // any other: a live request may edit it.
  if (live && temporary && temporary->IntoTable) readOnly = false;
  // A live result keeps reading its table after the read lock is gone.
  if (auto* table = dynamic_cast<TABSAOTable*>(root.get())) table->ReleaseLock();
  root->First();
  return root;
}

std::unique_ptr<TABSAO> TABSSQLExecutor::RunNode(TABSQueryExprNode& node, bool live, bool& readOnly,
                                                 const std::vector<TABSSortItem>* orderBy) {
  if (node.Operation == soLeaf) {
    static const std::vector<TABSSortItem> none;
    return RunSelect(*node.Select, false, readOnly, node.Select->OrderBy.empty() ? none : node.Select->OrderBy);
  }
  std::unique_ptr<TABSAO> left = RunNode(*node.Left, false, readOnly, nullptr);
  std::unique_ptr<TABSAO> right = RunNode(*node.Right, false, readOnly, nullptr);
  readOnly = true;
  auto visibleOf = [](TABSAO& op) {
    std::vector<int32_t> v;
    for (size_t i = 0; i < op.Fields.size(); ++i)
      if (!op.Fields[i].Hidden) v.push_back(static_cast<int32_t>(i));
    return v;
  };
  std::vector<int32_t> lv = visibleOf(*left), rv = visibleOf(*right);
  if (node.Corresponding) {
    // The columns of both sides with the same names (or those listed), in
    // the left side's order.
    std::vector<int32_t> l2, r2;
    for (int32_t li : lv) {
      const std::string& name = left->Fields[static_cast<size_t>(li)].DisplayName;
      if (!node.CorrespondingBy.empty() &&
          std::none_of(node.CorrespondingBy.begin(), node.CorrespondingBy.end(),
                       [&](const std::string& n) { return AnsiSameText(n, name); }))
        continue;
      for (int32_t ri : rv)
        if (AnsiSameText(right->Fields[static_cast<size_t>(ri)].DisplayName, name)) {
          l2.push_back(li);
          r2.push_back(ri);
          break;
        }
    }
    if (l2.empty()) throw EABSException::CreateFmt(30914, "Empty field list, item count = %d", {0});
    lv = l2;
    rv = r2;
  }
  if (lv.size() != rv.size())
    throw EABSException::CreateFmt(30906, "Error - different list lengths. L1 = %d, L2 = %d",
                                   {static_cast<int32_t>(lv.size()), static_cast<int32_t>(rv.size())});
  std::vector<TABSFieldLink> links;
  for (int32_t i : lv) {
    TABSFieldLink l = left->Fields[static_cast<size_t>(i)];
    l.Name = l.DisplayName.empty() ? l.Name : l.DisplayName;
    l.DisplayName = l.Name;
    l.TableName.clear();
    l.Alias.clear();
    links.push_back(l);
  }
  // Text columns wide enough for both sides.
  for (size_t i = 0; i < links.size(); ++i) {
    const TABSFieldLink& r = right->Fields[static_cast<size_t>(rv[i])];
    if (IsTextFieldType(links[i].DataType) && IsTextFieldType(r.DataType)) links[i].Size = std::max(links[i].Size, r.Size);
    if (IsIntegerBaseType(BaseTypeOf(links[i].DataType)) && IsRealBaseType(BaseTypeOf(r.DataType)))
      links[i].DataType = r.DataType;
  }
  const size_t width = links.size();
  auto readRow = [&](TABSAO& op, const std::vector<int32_t>& cols, std::vector<TABSVariant>& row) {
    TABSVariant cell;
    for (size_t i = 0; i < cols.size(); ++i) {
      op.Read(cols[i], cell);
      row[i].Assign(cell, true);
    }
  };
  auto out = std::make_unique<TABSAOTemporary>(connection_, links, true);
  std::vector<TABSVariant> row(width);
  if (node.Operation == soUnion) {
    for (auto* side : {left.get(), right.get()}) {
      const auto& cols = side == left.get() ? lv : rv;
      side->First();
      while (side->Next()) {
        readRow(*side, cols, row);
        std::vector<TABSVariant> copy(width);
        for (size_t i = 0; i < width; ++i) copy[i].Assign(row[i], true);
        out->Append(copy);
      }
    }
    if (!node.All) out = Finish(connection_, std::move(out), true, {}, {}, -1, -1, true);
  } else if (node.Operation == soIntersect || node.Operation == soExcept) {
    // Both sides sorted and merged: a left row is kept when an equal right
    // row exists (INTERSECT) or none does (EXCEPT).
    const size_t limit = SetOperationMemoryRows();
    TABSSortedRows lefts(connection_, links, limit), rights(connection_, links, limit);
    for (auto [side, cols, sorted] : {std::tuple{left.get(), &lv, &lefts}, std::tuple{right.get(), &rv, &rights}}) {
      side->First();
      while (side->Next()) {
        row.resize(width);
        readRow(*side, *cols, row);
        sorted->Add(row);
      }
      sorted->Sort();
    }
    const std::vector<TABSVariant>* r = rights.Next();
    while (const std::vector<TABSVariant>* l = lefts.Next()) {
      while (r && TABSSortedRows::Compare(*r, *l) < 0) r = rights.Next();
      const bool found = r && TABSSortedRows::Compare(*r, *l) == 0;
      if (found != (node.Operation == soIntersect)) continue;
      row.resize(width);
      for (size_t i = 0; i < width; ++i) row[i].Assign((*l)[i], true);
      out->Append(row);
    }
    if (!node.All) out = Finish(connection_, std::move(out), true, {}, {}, -1, -1, true);
  } else {
    throw EABSException::CreateFmt(30915, "Invalid union type = %d", {static_cast<int32_t>(node.Operation)});
  }
  out->First();
  return out;
}

std::unique_ptr<TABSAO> TABSSQLExecutor::OpenBaseTable(const std::string& databaseFile, const std::string& password,
                                                       const std::string& name, const std::string& alias,
                                                       bool inMemory) {
  std::unique_ptr<TABSSQLTable> table;
  try {
    table = databaseFile.empty() ? connection_.OpenTable(name, inMemory || inMemory_)
                                 : connection_.OpenExternalTable(databaseFile, password, name);
  } catch (const EABSException& e) {
    throw EABSException::CreateFmt(30928, "Error on opening table \"%s\" (InMemory = %d) in SQL query: %s",
                                   {name, static_cast<int32_t>(inMemory || inMemory_), e.Message()});
  }
  auto op = std::make_unique<TABSAOTable>(std::move(table), name, alias);
  op->ReadOnlyThroughOperator = true;
  op->LockForReading();
  return op;
}

std::unique_ptr<TABSAO> TABSSQLExecutor::BuildReference(TABSTableReference& ref) {
  switch (ref.Kind) {
    case trkTable: {
      std::unique_ptr<TABSAO> op =
          OpenBaseTable(ref.DatabaseFileName, ref.Password, ref.TableName, ref.Alias, ref.InMemory);
      if (!ref.Alias.empty() &&
          std::find(aliasOnly_.begin(), aliasOnly_.end(), AnsiUpperCase(ref.TableName)) != aliasOnly_.end())
        for (auto& f : op->Fields) f.TableName = ref.Alias;
      return op;
    }
    case trkDerived: {
      bool readOnly = true;
      std::unique_ptr<TABSAO> op = RunQuery(*ref.Derived, false, readOnly);
      for (auto& f : op->Fields) {
        if (!f.DisplayName.empty()) f.Name = f.DisplayName;
        f.TableName = ref.Alias;
        f.Alias = ref.Alias;
      }
      return op;
    }
    case trkJoin: {
      std::unique_ptr<TABSAO> left = BuildReference(*ref.Left);
      std::unique_ptr<TABSAO> right = BuildReference(*ref.Right);
      std::vector<std::pair<int32_t, int32_t>> keys;
      auto keyOf = [&](const std::string& name) {
        const int32_t l = left->FindColumn("", name), r = right->FindColumn("", name);
        if (l < 0 || r < 0)
          throw EABSException::CreateFmt(
              30913, "Invalid field for join operation. Table name = '%s', FieldName = '%s', i = %d, FieldExists = %d",
              {l < 0 ? std::string("left") : std::string("right"), name, static_cast<int32_t>(keys.size()), 0});
        keys.emplace_back(l, r);
      };
      for (const auto& name : ref.UsingFields) keyOf(name);
      if (ref.Natural && ref.UsingFields.empty())
        for (const auto& f : left->Fields)
          if (right->FindColumn("", f.Name) >= 0) keyOf(f.Name);
      TABSJoinType type = ref.JoinType;
      std::unique_ptr<TABSExpression> on = CloneExpr(ref.OnCondition.get());
      const bool outerJoin = type == jtLeft || type == jtRight || type == jtFull;
      // An outer join keeps its ON condition for matching; an inner join's
      // is pushed down like WHERE.
      auto join = std::make_unique<TABSAOJoin>(connection_, std::move(left), std::move(right), type,
                                               outerJoin ? std::move(on) : nullptr, std::move(keys));
      if (on) {
        on->DistributeToJoins(join.get(), nullptr, false, true, nullptr);
        // Parts naming the enclosing query's row are tested on the joined
        // pairs, where that row is at hand.
        if (!on->IsEmpty() && outer_) on->DistributeToJoins(join.get(), nullptr, false, false, outer_);
        if (!on->IsEmpty()) throw EABSException(30916, "ON condition for JOIN is not applicable");
      }
      return join;
    }
  }
  return nullptr;
}

std::unique_ptr<TABSAO> TABSSQLExecutor::RunSelect(TABSSQLSelect& select, bool live, bool& readOnly,
                                                   const std::vector<TABSSortItem>& orderBy) {
  readOnly = true;
  // The INTO MEMORY IMMEDIATE target that this block's last stage fills;
  // blocks run meanwhile (derived tables, subqueries) have none.
  const std::string* into = immediate_;
  immediate_ = nullptr;
  // The outer context this block runs in (null at the top of a statement):
  // its expressions fall back to it, and its subqueries see the block's own
  // row before it.
  TABSExprFieldSource* const enclosing = outer_;
  // FROM: the items joined left-deep. In a subquery, a table that has an
  // alias is not known by its name where the name belongs to the
  // enclosing query (so `s.t` beside `FROM s AS x` is the outer row's).
  std::unique_ptr<TABSAO> source;
  std::vector<std::string> aliasOnly = OuterQualifiers(select);
  for (auto& ref : select.From) {
    std::swap(aliasOnly_, aliasOnly);
    std::unique_ptr<TABSAO> op;
    try {
      op = BuildReference(*ref);
    } catch (...) {
      std::swap(aliasOnly_, aliasOnly);
      throw;
    }
    std::swap(aliasOnly_, aliasOnly);
    if (!source) {
      source = std::move(op);
    } else {
      source = std::make_unique<TABSAOJoin>(connection_, std::move(source), std::move(op), jtCross, nullptr,
                                            std::vector<std::pair<int32_t, int32_t>>{});
    }
  }
  if (!source) throw EABSException(30917, "Nil pointer occured");
  std::unique_ptr<TABSExpression> where = CloneExpr(select.Where.get());
  // Over one table, computed entries of the select list are columns that
  // WHERE may name by their aliases.
  if (where && !select.AllColumns && select.From.size() == 1 && select.From.front()->Kind == trkTable)
    SubstituteAliases(*where, select.SelectList, *source, false);
  // Conjuncts with aggregate functions test the groups of an aggregate
  // query, as HAVING does; a query without groups has nowhere to place them.
  std::unique_ptr<TABSExpression> whereAggregates =
      where ? TakeConjuncts(*where, [](const TABSExprNode& n) { return n.HasAggregate(); }) : nullptr;
  if (where && where->IsEmpty()) where.reset();

  bool aggregate = !select.GroupBy.empty();
  bool computed = false;
  if (!select.AllColumns)
    for (const auto& item : select.SelectList) {
      if (item.IsExpression && item.Expression && item.Expression->HasAggregate()) aggregate = true;
      if (item.IsExpression) computed = true;
    }
  if (whereAggregates && !aggregate) throw EABSException(30931, "Search condition is not applicable");

  // HAVING: the conjuncts without aggregates that the rows below answer
  // (columns of the FROM items or of an enclosing query, no subquery) are
  // placed below the grouping, with WHERE; the rest test the groups. A
  // query without groups has nowhere to place the rest.
  std::unique_ptr<TABSExpression> having = CloneExpr(select.Having.get());
  if (having) {
    if (!select.AllColumns && select.From.size() == 1 && select.From.front()->Kind == trkTable)
      SubstituteAliases(*having, select.SelectList, *source, false);
    auto answeredBelow = [&](const TABSExprNode& n) {
      std::vector<const TABSExprNodeField*> fields;
      if (n.HasAggregate() || !CollectFields(&n, fields)) return false;
      TABSExprFieldLayout layout;
      for (const auto* f : fields)
        if (source->FindColumn(f->TableName, f->FieldName) < 0 &&
            !ResolveOuter(enclosing, f->TableName, f->FieldName, layout))
          return false;
      return true;
    };
    if (std::unique_ptr<TABSExpression> rows = TakeConjuncts(*having, answeredBelow)) {
      if (where) {
        where->AndWith(*rows);
      } else {
        where = std::move(rows);
      }
    }
    if (having->IsEmpty()) having.reset();
    if (having && !aggregate) throw EABSException(30932, "'Having' condition is not applicable");
  }

  if (where) {
    where->DistributeToJoins(source.get(), nullptr, false, true, nullptr);
    if (where->IsEmpty()) where.reset();
  }
  // Only a live result reads a base table through its cursor.
  if (auto* table = dynamic_cast<TABSAOTable*>(source.get()); table && live) table->ReadOnlyThroughOperator = false;
  source->Open(outer_);
  if (where)
    BindCondition(*where, source->BindingSource(), nullptr, enclosing, 30931, "Search condition is not applicable");

  // A live result: the base table itself, seen through the WHERE filter.
  // With INTO MEMORY IMMEDIATE the target is the result instead, so that
  // its edits are the target's.
  if (live && !into && source->IsBaseTable() && !aggregate && !computed && select.TopRowCount < 0) {
    TABSCursor& cursor = source->ResultTable()->Cursor();
    bool servable = true;
    if (select.Distinct) {
      // One record per distinct value of the shown fields: the cursor reads
      // an index on the sort fields followed by the shown fields not among
      // them (found or created), all of them its distinct key. Sorting by a
      // field not shown leaves the result to the copy.
      std::vector<std::string> shown, fields, desc;
      bool all = select.AllColumns;
      for (const auto& item : select.SelectList) all = all || item.AllFields;
      if (all) {
        for (const auto& f : source->Fields) shown.push_back(f.Name);
      } else {
        for (const auto& item : select.SelectList) {
          const int32_t col = source->FindColumn(item.TableName, item.FieldName);
          if (col < 0) {
            servable = false;
            break;
          }
          shown.push_back(source->Fields[static_cast<size_t>(col)].Name);
        }
      }
      auto listed = [](const std::vector<std::string>& names, const std::string& name) {
        return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return AnsiSameText(n, name); });
      };
      for (const auto& sort : orderBy) {
        const int32_t col = source->FindColumn(sort.TableName, sort.FieldName);
        if (col < 0 || IsAllDigits(sort.FieldName) || !listed(shown, source->Fields[static_cast<size_t>(col)].Name)) {
          servable = false;
          break;
        }
        const std::string& name = source->Fields[static_cast<size_t>(col)].Name;
        if (listed(fields, name)) continue;
        fields.push_back(name);
        if (sort.Descending) desc.push_back(name);
      }
      for (const auto& name : shown)
        if (!listed(fields, name)) fields.push_back(name);
      if (servable && !fields.empty()) {
        cursor.SetIndexByFields(fields, desc);
        cursor.DistinctKeyColumnCount = static_cast<int32_t>(fields.size());
      } else {
        servable = false;
      }
    } else if (!orderBy.empty()) {
      std::vector<std::string> fields, desc;
      for (const auto& sort : orderBy) {
        const int32_t col = source->FindColumn(sort.TableName, sort.FieldName);
        if (col < 0 || IsAllDigits(sort.FieldName)) {
          servable = false;
          break;
        }
        fields.push_back(source->Fields[static_cast<size_t>(col)].Name);
        if (sort.Descending) desc.push_back(fields.back());
      }
      if (servable && cursor.FindIndexByFields(fields, desc)) {
        cursor.SetIndexByFields(fields, desc);
      } else {
        servable = false;
      }
    }
    if (servable) {
      if (where) static_cast<TABSAOTable*>(source.get())->SetResidual(std::move(where), &outer_);
      if (!select.AllColumns) {
        std::vector<std::string> names, aliases;
        for (const auto& item : select.SelectList) {
          if (item.AllFields) {
            names.clear();
            break;
          }
          const int32_t col = source->FindColumn(item.TableName, item.FieldName);
          if (col < 0) {
            CheckQualifier(*source, item.TableName);
            throw EABSException::CreateFmt(30900, "Cannot find field %s", {item.FieldName});
          }
          names.push_back(source->Fields[static_cast<size_t>(col)].Name);
          aliases.push_back(item.Pseudonym.empty() ? item.FieldName : item.Pseudonym);
        }
        if (!names.empty()) {
          std::vector<TABSFieldLink> shown;
          for (size_t i = 0; i < names.size(); ++i) {
            TABSFieldLink l = source->Fields[static_cast<size_t>(source->FindColumn("", names[i]))];
            l.DisplayName = aliases[i];
            shown.push_back(l);
          }
          for (auto& f : source->Fields) f.Hidden = true;
          // Visible columns first, under their aliases; the order of the
          // table's fields stays for reading.
          for (size_t i = 0; i < names.size(); ++i) {
            const int32_t col = source->FindColumn("", names[i]);
            source->Fields[static_cast<size_t>(col)].Hidden = false;
            source->Fields[static_cast<size_t>(col)].DisplayName = aliases[i];
            source->VisibleFields.push_back(col);
          }
          // And a dataset over the cursor shows the same fields.
          cursor.SetProjection(names, aliases);
        }
      }
      readOnly = false;
      source->First();
      return source;
    }
  }

  std::vector<TABSOutColumn> outs;
  auto addField = [&](TABSAO& input, int32_t col, const std::string& display) {
    TABSOutColumn o;
    o.Link = input.Fields[static_cast<size_t>(col)];
    o.Link.DisplayName = display.empty() ? (o.Link.DisplayName.empty() ? o.Link.Name : o.Link.DisplayName) : display;
    o.Link.Hidden = false;
    o.Source = col;
    outs.push_back(std::move(o));
  };
  auto addAll = [&](TABSAO& input, const std::string& qualifier) {
    bool any = false;
    for (size_t i = 0; i < input.Fields.size(); ++i) {
      const TABSFieldLink& f = input.Fields[i];
      if (f.Hidden) continue;
      if (!qualifier.empty() && !AnsiSameText(f.TableName, qualifier) && !AnsiSameText(f.Alias, qualifier)) continue;
      addField(input, static_cast<int32_t>(i), "");
      any = true;
    }
    if (!any) {
      CheckQualifier(input, qualifier);
      throw EABSException::CreateFmt(30900, "Cannot find field %s", {qualifier + ".*"});
    }
  };
  auto addExpression = [&](const TABSSelectListItem& item, TABSExprFieldSource* local,
                           TABSExprFieldSource* aggInput) {
    TABSOutColumn o;
    o.Expr = CloneExpr(item.Expression.get());
    BindExpr(*o.Expr, local, aggInput, enclosing);
    o.Link.Name = item.Pseudonym.empty() ? UniqueName("Expr") : item.Pseudonym;
    o.Link.DisplayName = o.Link.Name;
    o.Link.DataType = o.Expr->GetDataType();
    o.Link.Size = o.Expr->GetDataSize();
    outs.push_back(std::move(o));
  };

  // A bare select-list field that names no column of the block: a column of
  // an enclosing query (a computed column reading its row), else an error;
  // a qualifier that is neither the name nor the alias of a single table
  // raises "Invalid table name in reference".
  auto addUnknownField = [&](const TABSSelectListItem& item, TABSAO& input, TABSExprFieldSource* local) {
    TABSExprFieldLayout layout;
    if (ResolveOuter(enclosing, item.TableName, item.FieldName, layout)) {
      TABSOutColumn o;
      o.Expr = std::make_unique<TABSExpression>();
      o.Expr->InMemory = inMemory_;
      o.Expr->SetRoot(std::make_unique<TABSExprNodeField>(item.TableName, item.FieldName));
      BindExpr(*o.Expr, local, nullptr, enclosing);
      o.Link.Name = item.Pseudonym.empty() ? item.FieldName : item.Pseudonym;
      o.Link.DisplayName = o.Link.Name;
      o.Link.DataType = o.Expr->GetDataType();
      o.Link.Size = o.Expr->GetDataSize();
      outs.push_back(std::move(o));
      return;
    }
    CheckQualifier(input, item.TableName);
    const std::string name = item.TableName.empty() ? item.FieldName : item.TableName + "." + item.FieldName;
    throw EABSException::CreateFmt(30900, "Cannot find field %s", {name});
  };

  std::unique_ptr<TABSAOTemporary> result;
  std::vector<int32_t> order;
  std::vector<bool> descending;
  bool topDone = false;
  TABSVariant cell;

  if (!aggregate) {
    // Subqueries of the select list see the row being read (also while
    // their type is found).
    RowContext rowContext(source.get(), enclosing);
    OuterScope scope(outer_, rowContext.Get());
    if (select.AllColumns) {
      addAll(*source, "");
    } else {
      for (const auto& item : select.SelectList) {
        if (item.AllFields) {
          addAll(*source, item.TableName);
        } else if (!item.IsExpression) {
          const int32_t col = source->FindColumn(item.TableName, item.FieldName);
          if (col < 0) {
            addUnknownField(item, *source, source->BindingSource());
            continue;
          }
          addField(*source, col, item.Pseudonym.empty() ? item.FieldName : item.Pseudonym);
        } else {
          addExpression(item, source->BindingSource(), nullptr);
        }
      }
    }
    ResolveOrder(orderBy, outs, source.get(), order, descending);
    // A column kept only for sorting would become a column of the INTO
    // table: such a result is copied into it instead.
    if (std::any_of(outs.begin(), outs.end(), [](const TABSOutColumn& o) { return o.Link.Hidden; })) into = nullptr;
    const bool stopEarly = select.TopRowCount >= 0 && order.empty() && !select.Distinct;
    result = std::make_unique<TABSAOTemporary>(connection_, LinksOf(outs), true,
                                               FinishCopies(select.Distinct, select.TopRowCount, stopEarly) ? nullptr
                                                                                                            : into);
    const int64_t first = select.TopFirstRow < 1 ? 1 : select.TopFirstRow;
    // TOP over ORDER BY keeps only the rows that can reach the window, the
    // worst of them on top of a heap, so that the sort works on those alone.
    const int64_t keep = select.TopRowCount >= 0 ? first - 1 + select.TopRowCount : -1;
    const bool selectTop = keep >= 0 && !order.empty() && !select.Distinct && TopFitsInMemory(keep, LinksOf(outs));
    struct Kept {
      std::vector<TABSVariant> row;
      int64_t seq;
    };
    auto before = [&](const Kept& a, const Kept& b) {
      for (size_t k = 0; k < order.size(); ++k) {
        const size_t c = static_cast<size_t>(order[k]);
        int r = a.row[c].Compare(b.row[c]);
        if (r == cmpEqual) continue;
        const bool less = r == cmpLess;
        return descending[k] ? !less : less;
      }
      return a.seq < b.seq;
    };
    std::vector<Kept> heap;
    Kept probe{{}, 0};
    std::vector<TABSVariant> row(outs.size());
    int64_t j = 0, written = 0;
    source->First();
    // A row enters a full heap only when it sorts before the worst row kept
    // (a later row never wins a tie): that is decided on the sort columns
    // alone, read where they lie, before the rest of the row is read.
    auto beatsWorst = [&]() {
      const Kept& worst = heap.front();
      for (size_t k = 0; k < order.size(); ++k) {
        const size_t c = static_cast<size_t>(order[k]);
        const TABSVariant* v = &cell;
        if (outs[c].Source >= 0) {
          source->Read(outs[c].Source, cell);
        } else {
          TABSVariant* e = outs[c].Expr->GetValue(true);
          if (e) {
            row[c].Assign(*e, true);
          } else {
            row[c].SetNull();
          }
          v = &row[c];
        }
        const int r = v->Compare(worst.row[c]);
        if (r == cmpEqual) continue;
        const bool less = r == cmpLess;
        return descending[k] ? !less : less;
      }
      return false;
    };
    while (!(stopEarly && written >= select.TopRowCount) && source->Next()) {
      if (where && !where->GetBoolean()) continue;
      if (stopEarly && ++j < first) continue;
      if (selectTop && keep > 0 && static_cast<int64_t>(heap.size()) >= keep && !beatsWorst()) {
        ++written;
        continue;
      }
      for (size_t i = 0; i < outs.size(); ++i) {
        if (outs[i].Source >= 0) {
          source->Read(outs[i].Source, cell);
          row[i].Assign(cell, true);
        } else {
          TABSVariant* v = outs[i].Expr->GetValue(true);
          if (v) {
            row[i].Assign(*v, true);
          } else {
            row[i].SetNull();
          }
        }
      }
      if (selectTop) {
        const bool full = static_cast<int64_t>(heap.size()) >= keep;
        if (keep == 0) continue;
        probe.row.swap(row);
        probe.seq = written++;
        if (full && !before(probe, heap.front())) {
          probe.row.swap(row);
          continue;
        }
        Kept k{std::vector<TABSVariant>(probe.row.size()), probe.seq};
        for (size_t i = 0; i < probe.row.size(); ++i) k.row[i].Assign(probe.row[i], true);
        probe.row.swap(row);
        if (!full) {
          heap.push_back(std::move(k));
          std::push_heap(heap.begin(), heap.end(), before);
        } else {
          std::pop_heap(heap.begin(), heap.end(), before);
          heap.back() = std::move(k);
          std::push_heap(heap.begin(), heap.end(), before);
        }
        continue;
      }
      result->Append(row);
      ++written;
    }
    if (selectTop) {
      // The window: the rows from the first row on.
      std::sort_heap(heap.begin(), heap.end(), before);
      for (size_t i = static_cast<size_t>(first - 1); i < heap.size(); ++i) result->Append(heap[i].row);
    }
    topDone = stopEarly || selectTop;
  } else {
    // A group field naming the alias of a computed, non-aggregate entry of
    // the select list: the entries are computed first, as columns of the input.
    std::vector<const TABSSelectListItem*> computedGroups;
    for (const auto& g : select.GroupBy) {
      if (!g.TableName.empty() || source->FindColumn("", g.FieldName) >= 0) continue;
      for (const auto& item : select.SelectList)
        if (item.IsExpression && item.Expression && !item.Expression->HasAggregate() &&
            AnsiSameText(item.Pseudonym, g.FieldName))
          computedGroups.push_back(&item);
    }
    if (!computedGroups.empty()) {
      std::vector<TABSFieldLink> links = source->Fields;
      std::vector<std::unique_ptr<TABSExpression>> exprs;
      for (const auto* item : computedGroups) {
        auto e = CloneExpr(item->Expression.get());
        BindExpr(*e, source.get(), nullptr, enclosing);
        TABSFieldLink l;
        l.Name = item->Pseudonym;
        l.DisplayName = item->Pseudonym;
        l.DataType = e->GetDataType();
        l.Size = e->GetDataSize();
        links.push_back(l);
        exprs.push_back(std::move(e));
      }
      auto computedInput = std::make_unique<TABSAOTemporary>(connection_, links, false);
      std::vector<TABSVariant> row(links.size());
      const size_t width = source->Fields.size();
      RowContext context(source.get(), enclosing);
      OuterScope scope(outer_, context.Get());
      source->First();
      while (source->Next()) {
        if (where && !where->GetBoolean()) continue;
        for (size_t i = 0; i < width; ++i) {
          source->Read(static_cast<int32_t>(i), cell);
          row[i].Assign(cell, true);
        }
        for (size_t i = 0; i < exprs.size(); ++i) {
          TABSVariant* v = exprs[i]->GetValue(true);
          if (v) {
            row[width + i].Assign(*v, true);
          } else {
            row[width + i].SetNull();
          }
        }
        computedInput->Append(row);
      }
      where.reset();
      source = std::move(computedInput);
    }
    auto isComputedGroup = [&](const TABSSelectListItem& item) {
      return std::find(computedGroups.begin(), computedGroups.end(), &item) != computedGroups.end();
    };
    // Grouping: the input sorted on the group fields, one output row a group.
    std::vector<int32_t> groupCols;
    std::string groupNames;
    for (size_t i = 0; i < select.GroupBy.size(); ++i) {
      const auto& g = select.GroupBy[i];
      const int32_t col = source->FindColumn(g.TableName, g.FieldName);
      if (col < 0)
        throw EABSException::CreateFmt(
            30909, "Invalid field for 'GROUP BY.' Table name = '%s', FieldName = '%s', i = %d, FieldExists = %d",
            {g.TableName, g.FieldName, static_cast<int32_t>(i), 0});
      groupCols.push_back(col);
      if (!groupNames.empty()) groupNames += ";";
      groupNames += g.FieldName;
    }
    std::unique_ptr<TABSAO> input = std::move(source);
    bool whereDone = false;
    if (!groupCols.empty()) {
      auto sorted = std::make_unique<TABSAOTemporary>(connection_, input->Fields, false);
      std::vector<TABSVariant> row(input->Fields.size());
      RowContext context(input.get(), enclosing);
      OuterScope scope(outer_, context.Get());
      input->First();
      while (input->Next()) {
        if (where && !where->GetBoolean()) continue;
        for (size_t i = 0; i < row.size(); ++i) {
          input->Read(static_cast<int32_t>(i), cell);
          row[i].Assign(cell, true);
        }
        sorted->Append(row);
      }
      sorted->SortBy(groupCols, {});
      input = std::move(sorted);
      whereDone = true;
    }
    TABSAORow group(*input);
    RowContext groupContext(&group, enclosing);
    OuterScope groupScope(outer_, groupContext.Get());
    auto inGroup = [&](int32_t col) { return std::find(groupCols.begin(), groupCols.end(), col) != groupCols.end(); };
    auto addGroupField = [&](int32_t col, const std::string& tableName, const std::string& fieldName,
                             const std::string& display) {
      if (!inGroup(col))
        throw EABSException::CreateFmt(30907,
                                       "Field is not included in GROUP BY list. Table name = '%s', Field name = '%s', "
                                       "FieldNo = %d, Found field name = '%s'",
                                       {tableName, fieldName, col, input->Fields[static_cast<size_t>(col)].Name});
      addField(*input, col, display);
    };
    if (select.AllColumns) {
      for (size_t i = 0; i < input->Fields.size(); ++i)
        addGroupField(static_cast<int32_t>(i), "", input->Fields[i].Name, "");
    } else {
      for (const auto& item : select.SelectList) {
        if (item.AllFields) {
          for (size_t i = 0; i < input->Fields.size(); ++i) {
            const auto& f = input->Fields[i];
            if (AnsiSameText(f.TableName, item.TableName) || AnsiSameText(f.Alias, item.TableName))
              addGroupField(static_cast<int32_t>(i), item.TableName, f.Name, "");
          }
        } else if (!item.IsExpression) {
          const int32_t col = input->FindColumn(item.TableName, item.FieldName);
          if (col < 0) {
            addUnknownField(item, *input, &group);
            continue;
          }
          addGroupField(col, item.TableName, item.FieldName, item.Pseudonym.empty() ? item.FieldName : item.Pseudonym);
        } else if (isComputedGroup(item)) {
          addGroupField(input->FindColumn("", item.Pseudonym), "", item.Pseudonym, item.Pseudonym);
        } else {
          // Columns of an enclosing query are constant within a group.
          std::string known = groupNames;
          std::vector<const TABSExprNodeField*> fields;
          CollectOwnFields(item.Expression->Root(), fields);
          TABSExprFieldLayout layout;
          for (const auto* f : fields)
            if (input->FindColumn(f->TableName, f->FieldName) < 0 &&
                ResolveOuter(enclosing, f->TableName, f->FieldName, layout))
              known += (known.empty() ? "" : ";") + f->FieldName;
          if (!item.Expression->HasAggregate() && !item.Expression->RefersOnlyTo(known)) {
            const std::string name = item.Pseudonym.empty() ? std::string("Expr") : item.Pseudonym;
            throw EABSException::CreateFmt(
                30908,
                "Expression (Name=\"%s\", DisplayName=\"%s\") cannot be used with GROUP BY. Possibly expression is "
                "not aggregate, but it uses fields not included into group fields",
                {name, name});
          }
          addExpression(item, &group, input->BindingSource());
        }
      }
    }
    // Group-field outputs read the group's row.
    // The grouped rows have a column for every expression entry of the
    // select list, which HAVING may name by its alias.
    if (having && !select.AllColumns) SubstituteAliases(*having, select.SelectList, *input, true);
    if (whereAggregates) {
      if (having) {
        having->AndWith(*whereAggregates);
      } else {
        having = std::move(whereAggregates);
      }
    }
    if (having)
      BindCondition(*having, &group, input->BindingSource(), enclosing, 30932, "'Having' condition is not applicable");
    ResolveOrder(orderBy, outs, nullptr, order, descending);
    result = std::make_unique<TABSAOTemporary>(
        connection_, LinksOf(outs), true, FinishCopies(select.Distinct, select.TopRowCount, false) ? nullptr : into);
    std::vector<TABSVariant> row(outs.size());
    auto reset = [&]() {
      for (auto& o : outs)
        if (o.Expr) o.Expr->ResetAggregates();
      if (having) having->ResetAggregates();
    };
    auto accumulate = [&]() {
      for (auto& o : outs)
        if (o.Expr) o.Expr->Accumulate();
      if (having) having->Accumulate();
    };
    auto emit = [&]() {
      if (having && !having->GetBoolean()) return;
      for (size_t i = 0; i < outs.size(); ++i) {
        if (outs[i].Source >= 0) {
          row[i].Assign(group.Values[static_cast<size_t>(outs[i].Source)], true);
        } else {
          TABSVariant* v = outs[i].Expr->GetValue(true);
          if (v) {
            row[i].Assign(*v, true);
          } else {
            row[i].SetNull();
          }
        }
      }
      result->Append(row);
    };
    bool countOnly = groupCols.empty() && !where && !having;
    for (const auto& o : outs)
      if (!o.Expr || !o.Expr->IsCountAll()) countOnly = false;
    if (countOnly) {
      reset();
      const int64_t n = input->RecordCount();
      for (auto& o : outs) o.Expr->SetCount(static_cast<int32_t>(n));
      emit();
    } else {
      bool any = false;
      std::vector<TABSVariant> key(groupCols.size());
      // Subqueries of WHERE see the input row, not the group's.
      RowContext inputContext(input.get(), enclosing);
      input->First();
      while (input->Next()) {
        if (!whereDone && where) {
          OuterScope rowScope(outer_, inputContext.Get());
          if (!where->GetBoolean()) continue;
        }
        bool same = any;
        for (size_t k = 0; same && k < groupCols.size(); ++k) {
          input->Read(groupCols[k], cell);
          if (cell.Compare(key[k]) != cmpEqual) same = false;
        }
        if (!same) {
          if (any) emit();
          reset();
          for (size_t i = 0; i < group.Values.size(); ++i) {
            input->Read(static_cast<int32_t>(i), cell);
            group.Values[i].Assign(cell, true);
          }
          for (size_t k = 0; k < groupCols.size(); ++k) key[k].Assign(group.Values[static_cast<size_t>(groupCols[k])], true);
          any = true;
        }
        accumulate();
      }
      if (any) {
        emit();
      } else if (groupCols.empty()) {
        reset();
        for (auto& v : group.Values) v.SetNull();
        emit();
      }
    }
  }
  result = Finish(connection_, std::move(result), select.Distinct, order, descending, select.TopRowCount,
                  select.TopFirstRow, topDone, into);
  bool hidden = false;
  for (const auto& f : result->Fields) hidden = hidden || f.Hidden;
  if (hidden) {
    std::vector<std::string> names;
    for (size_t i = 0; i < result->Fields.size(); ++i)
      if (!result->Fields[i].Hidden) names.push_back(result->FieldName(static_cast<int32_t>(i)));
    result->ResultTable()->Cursor().SetProjection(names, names);
  }
  result->First();
  return result;
}

void TABSSQLExecutor::CopyInto(TABSAO& result, TABSSQLCursorCommand& command) {
  std::string collected;
  TABSFieldDefs fields;
  std::vector<int32_t> cols;
  for (size_t i = 0; i < result.Fields.size(); ++i) {
    const TABSFieldLink& f = result.Fields[i];
    if (f.Hidden) continue;
    TABSFieldDef& def = *fields.AddDef();
    def.Name = f.DisplayName.empty() ? f.Name : f.DisplayName;
    const TABSAdvancedFieldType type = StoredColumnType(f.DataType);
    def.SetDataType(type, IsSizedFieldType(type) ? std::max(f.Size, 1) : 0);
    cols.push_back(static_cast<int32_t>(i));
  }
  const bool memory = command.IntoInMemory || inMemory_;
  std::unique_ptr<TABSSQLTable> target;
  try {
    if (!command.IntoDatabaseName.empty())
      throw EABSException::CreateFmt(30911, "Tables in other database files are not supported: '%s'",
                                     {command.IntoDatabaseName});
    if (connection_.TableExists(command.IntoTableName, memory))
      throw EABSException::CreateFmt(30927, "Table %s already exists", {command.IntoTableName});
    TABSIndexDefs indexes;
    TABSConstraintDefs constraints;
    connection_.TableFor(command.IntoTableName, memory)->Cursor().CreateTable(fields, indexes, constraints);
    target = connection_.OpenTable(command.IntoTableName, memory);
  } catch (const EABSException& e) {
    collected += "Error importing table. Cannot create table due to error: " + e.Message() + "\n";
  }
  if (target) {
    try {
      TABSVariant cell;
      result.First();
      while (result.Next()) {
        target->Append();
        for (size_t i = 0; i < cols.size(); ++i) {
          result.Read(cols[i], cell);
          AssignField(target->Cursor(), static_cast<int32_t>(i), &cell);
        }
        target->Post(true);
      }
    } catch (const EABSException& e) {
      collected += "Error importing table. Cannot copy data due to error: " + e.Message() + "\n";
    }
  }
  if (!collected.empty())
    throw EABSException::CreateFmt(30912, "Error importing table. Cannot copy data due to error: %s\n", {collected});
}

}  // namespace tarvelon
