#include "storage/ABSTableSearch.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <numeric>

#include "storage/ABSDatabaseData.h"
#include "storage/ABSIndexManager.h"
#include "storage/ABSMemoryDatabaseData.h"
#include "storage/ABSRecordManager.h"
#include "storage/ABSTableData.h"
#include "support/ABSException.h"
#include "values/ABSExpression.h"
#include "values/ABSRecordLayout.h"

namespace tarvelon {

// ---------------------------------------------------------------------------
// TABSRecordBitmap

void TABSRecordBitmap::Assign(std::vector<TABSRecordID> ids, int64_t stamp) {
  ids_ = std::move(ids);
  ordinals_.clear();
  ordinals_.reserve(ids_.size());
  for (size_t i = 0; i < ids_.size(); ++i) ordinals_.emplace(KeyOf(ids_[i]), static_cast<int64_t>(i));
  Stamp = stamp;
}

int64_t TABSRecordBitmap::PositionOf(const TABSRecordID& id) const {
  const auto it = ordinals_.find(KeyOf(id));
  return it == ordinals_.end() ? -1 : it->second;
}

// ---------------------------------------------------------------------------
// The search

namespace {

struct IndexCondition {
  int32_t IndexID = -1;
  int Kind = sckEqual;
  int32_t Columns = -1;
  std::vector<uint8_t> Key;  // a record buffer holding the bound values
  int Expression = -1;       // the expression it was derived from, -1: none
  int Derived = -1;          // its position among that expression's derived conditions

  TABSIndexBound Bound() const { return TABSIndexBound{Kind, Key.data(), Columns}; }
};

enum class Merge { Both, KeepFirst, KeepSecond, Empty };

// The intersection of two conditions on one index (see the header).
Merge Combine(TABSBTreeRecordIndex& index, const IndexCondition& a, const IndexCondition& b) {
  auto compare = [&](const IndexCondition& x, const IndexCondition& y, int32_t columns) {
    return index.CompareRecordKeys(x.Key.data(), y.Key.data(), columns);
  };
  const bool aEqual = a.Kind == sckEqual;
  const bool bEqual = b.Kind == sckEqual;
  if (aEqual && bEqual) {
    const bool aWider = a.Columns < 0 || (b.Columns >= 0 && a.Columns >= b.Columns);
    const IndexCondition& narrow = aWider ? b : a;
    if (compare(a, b, narrow.Columns) != 0) return Merge::Empty;
    return aWider ? Merge::KeepFirst : Merge::KeepSecond;
  }
  if (aEqual || bEqual) {
    const IndexCondition& equality = aEqual ? a : b;
    const IndexCondition& bound = aEqual ? b : a;
    const bool covers = equality.Columns < 0 || (bound.Columns >= 0 && equality.Columns >= bound.Columns);
    if (!covers) return Merge::Both;
    if (!TABSBTreeRecordIndex::SatisfiesKind(compare(equality, bound, bound.Columns), bound.Kind)) return Merge::Empty;
    return aEqual ? Merge::KeepFirst : Merge::KeepSecond;
  }
  if (a.Columns != b.Columns) return Merge::Both;
  const int aSide = TABSBTreeRecordIndex::BoundDirection(a.Kind);
  const int bSide = TABSBTreeRecordIndex::BoundDirection(b.Kind);
  const int c = compare(a, b, a.Columns);
  if (aSide == bSide) {
    if (c == 0) {
      const bool aStrict = a.Kind == sckAfter || a.Kind == sckBefore;
      const bool bStrict = b.Kind == sckAfter || b.Kind == sckBefore;
      return aStrict || !bStrict ? Merge::KeepFirst : Merge::KeepSecond;
    }
    // A lower bound is tighter with the greater key, an upper one with the smaller.
    const bool aTighter = aSide < 0 ? c > 0 : c < 0;
    return aTighter ? Merge::KeepFirst : Merge::KeepSecond;
  }
  const IndexCondition& lower = aSide < 0 ? a : b;
  const IndexCondition& upper = aSide < 0 ? b : a;
  const int order = compare(lower, upper, a.Columns);
  if (order > 0 || (order == 0 && (lower.Kind == sckAfter || upper.Kind == sckBefore))) return Merge::Empty;
  return Merge::Both;
}

// Writes value into the named field of a record buffer; false when there is
// no such field or the value cannot take the field's type.
bool PutKeyValue(const TABSFieldDefs& fields, uint8_t* record, const std::string& name, const TABSVariant& value) {
  const int32_t no = fields.IndexOf(name);
  if (no < 0) return false;
  const TABSFieldDef& def = fields[no];
  if (value.IsNull()) {
    SetNullBit(record, no, true);
    return true;
  }
  try {
    TABSVariant cell;
    cell.Assign(value, true);
    cell.ConvertTo(def.BaseFieldType);
    uint8_t* place = record + def.BufferOffset;
    std::memset(place, 0, static_cast<size_t>(def.DataSize));
    SetNullBit(record, no, !cell.GetData(place, def.DataSize));
  } catch (const EABSException&) {
    return false;
  }
  return true;
}

}  // namespace

struct TABSTableSearch::Plan {
  std::vector<IndexCondition> Conditions;
  std::vector<TABSExpression*> Expressions;
  std::vector<std::vector<TABSExprSearchCondition>> Derived;  // one list an expression
  bool Empty = false;
  int Drive = -1;
  int Drive2 = -1;
  bool UniqueEquality = false;

  // Takes the conjuncts behind the conditions at i and j out of their
  // expressions (put back by Reattach).
  void Detach(int i, int j) { ForSources(i, j, &TABSExpression::DetachConditionNodes); }
  void Reattach(int i, int j) { ForSources(i, j, &TABSExpression::ReattachConditionNodes); }
  void ForSources(int i, int j,
                  void (TABSExpression::*step)(std::vector<TABSExprSearchCondition>&, int, int)) {
    for (int k : {i, j}) {
      if (k < 0 || Conditions[static_cast<size_t>(k)].Expression < 0) continue;
      const IndexCondition& c = Conditions[static_cast<size_t>(k)];
      const size_t e = static_cast<size_t>(c.Expression);
      (Expressions[e]->*step)(Derived[e], c.Derived, -1);
    }
  }
  bool ExpressionsConsumed() const {
    for (TABSExpression* e : Expressions)
      if (!e->IsEmpty()) return false;
    return true;
  }
};

namespace {

// Puts the driving conjuncts back whatever happens.
struct DetachGuard {
  DetachGuard(TABSTableSearch::Plan* plan, int i, int j) : plan_(plan), i_(i), j_(j) {}
  ~DetachGuard() {
    if (plan_) plan_->Reattach(i_, j_);
  }
  DetachGuard(const DetachGuard&) = delete;
  DetachGuard& operator=(const DetachGuard&) = delete;
  TABSTableSearch::Plan* plan_;
  int i_, j_;
};

}  // namespace

int64_t TABSTableSearch::ChangeCounter(TABSTableCursor& cursor) const {
  if (dynamic_cast<TABSDiskTableData*>(&table_)) return table_.RecordManager().ChangeCounter();
  if (auto* memory = dynamic_cast<TABSMemoryTableData*>(&table_)) return memory->MemoryRecords().ChangeCounter();
  // Temporary records are only ever appended: their number tells a change.
  return table_.GetRecordCount(cursor);
}

int64_t TABSTableSearch::StoredCount(TABSTableCursor& cursor) const {
  if (dynamic_cast<TABSDiskTableData*>(&table_)) return table_.RecordManager().RecordCount();
  return table_.GetRecordCount(cursor);
}

bool TABSTableSearch::ReadRecord(TABSTableCursor& cursor, const TABSRecordID& id, uint8_t* buffer) {
  std::lock_guard guard(table_.Database().CriticalSection());
  return table_.ReadStoredRecord(cursor.SessionID, id, buffer);
}

bool TABSTableSearch::InRange(TABSSearchCursor& cursor, const uint8_t* record) {
  if (!cursor.HasRange()) return true;
  std::lock_guard guard(table_.Database().CriticalSection());
  TABSBTreeRecordIndex& index = table_.IndexManager().GetIndex(cursor.CurrentIndexID);
  if (cursor.RangeStartKey) {
    const int c = index.CompareRecordKeys(record, cursor.RangeStartKey, cursor.RangeStartKeyColumns);
    if (cursor.RangeStartExcluded ? c <= 0 : c < 0) return false;
  }
  if (cursor.RangeEndKey) {
    const int c = index.CompareRecordKeys(record, cursor.RangeEndKey, cursor.RangeEndKeyColumns);
    if (cursor.RangeEndExcluded ? c >= 0 : c > 0) return false;
  }
  return true;
}

bool TABSTableSearch::Passes(TABSSearchCursor& cursor, const uint8_t* record) {
  if (!InRange(cursor, record)) return false;
  for (TABSExpression* e : {cursor.FilterExpression, cursor.SecondFilterExpression}) {
    if (!e || e->IsEmpty()) continue;
    e->SetRecordBuffer(record);
    if (!e->GetBoolean()) return false;
  }
  return !cursor.RecordFilter || cursor.RecordFilter(record);
}

bool TABSTableSearch::Search(TABSSearchCursor& cursor, bool forward, bool fromStart, TABSExpression* expression,
                             const uint8_t* key, int keyKind, int32_t keyColumns, bool collect,
                             std::vector<TABSRecordID>* found) {
  std::lock_guard guard(table_.Database().CriticalSection());
  const int32_t session = cursor.SessionID;
  const TABSFieldDefs& fields = table_.FieldManager().FieldDefs();
  const size_t recordSize = static_cast<size_t>(fields.RecordBufferSize());
  TABSBaseIndexManager& indexes = table_.IndexManager();
  const bool hasCurrent = !fromStart && cursor.HasCurrentRecord();
  const TABSRecordID currentID{cursor.Position.RecordPageNo, cursor.Position.RecordSlot};
  std::vector<uint8_t> current(recordSize);
  if (hasCurrent && !table_.ReadStoredRecord(session, currentID, current.data()))
    std::memcpy(current.data(), cursor.CurrentRecordBuffer, recordSize);  // gone: continue from its values

  // 1. The conditions.
  Plan plan;
  auto keyCondition = [&](int32_t indexID, int kind, const uint8_t* bound, int32_t columns) {
    IndexCondition c;
    c.IndexID = indexID;
    c.Kind = kind;
    c.Columns = columns;
    c.Key.assign(bound, bound + recordSize);
    plan.Conditions.push_back(std::move(c));
  };
  if (key) keyCondition(cursor.CurrentIndexID, keyKind, key, keyColumns);
  for (TABSExpression* e : {expression, cursor.FilterExpression, cursor.SecondFilterExpression})
    if (e && !e->IsEmpty()) plan.Expressions.push_back(e);
  if (cursor.HasRange()) {
    if (cursor.RangeStartKey)
      keyCondition(cursor.CurrentIndexID, cursor.RangeStartExcluded ? sckAfter : sckAfterOrEqual,
                   cursor.RangeStartKey, cursor.RangeStartKeyColumns);
    if (cursor.RangeEndKey)
      keyCondition(cursor.CurrentIndexID, cursor.RangeEndExcluded ? sckBefore : sckBeforeOrEqual,
                   cursor.RangeEndKey, cursor.RangeEndKeyColumns);
  }
  if (hasCurrent && cursor.CurrentIndexID != -1 && cursor.DistinctKeyColumnCount > 0)
    keyCondition(cursor.CurrentIndexID, forward ? sckAfter : sckBefore, current.data(),
                 cursor.DistinctKeyColumnCount);

  // 2. Index conditions derived from the expressions.
  const TABSIndexDefs& defs = indexes.IndexDefs();
  std::vector<TABSExprIndexDef> usable;
  for (int32_t i = 0; i < defs.Count(); ++i) {
    const TABSIndexDef& def = defs[i];
    if (def.Temporary && def.OwnerID != session) continue;
    TABSExprIndexDef d;
    d.IndexID = def.ObjectID;
    d.Temporary = def.Temporary != 0;
    d.SessionID = def.OwnerID;
    for (const TABSIndexColumn& column : def.Columns)
      d.Columns.push_back(TABSExprIndexColumn{column.FieldName, column.Descending != 0, column.CaseInsensitive != 0});
    if (!d.Columns.empty()) usable.push_back(std::move(d));
  }
  plan.Derived.resize(plan.Expressions.size());
  for (size_t e = 0; e < plan.Expressions.size(); ++e) {
    std::vector<TABSExprSearchCondition>& derived = plan.Derived[e];
    plan.Expressions[e]->FindIndexConditions(usable, derived, session);
    for (size_t k = 0; k < derived.size(); ++k) {
      TABSExprSearchCondition& d = derived[k];
      const auto index = std::find_if(usable.begin(), usable.end(),
                                      [&](const TABSExprIndexDef& u) { return u.IndexID == d.IndexID; });
      if (index == usable.end()) continue;
      if (index->Columns.size() >= 2)
        while (plan.Expressions[e]->ExtendSearchCondition(d, *index)) {
        }
      IndexCondition c;
      c.IndexID = d.IndexID;
      c.Kind = d.Kind;
      c.Columns = d.KeyColumnCount;
      c.Key.assign(recordSize, 0);
      for (int32_t f = 0; f < fields.Count(); ++f) SetNullBit(c.Key.data(), f, true);
      bool ok = d.KeyColumnCount > 0 && static_cast<size_t>(d.KeyColumnCount) <= d.KeyValues.size();
      for (int32_t col = 0; ok && col < d.KeyColumnCount; ++col)
        ok = PutKeyValue(fields, c.Key.data(), index->Columns[static_cast<size_t>(col)].Name,
                         d.KeyValues[static_cast<size_t>(col)]);
      if (!ok) continue;  // the expression answers it instead
      c.Expression = static_cast<int>(e);
      c.Derived = static_cast<int>(k);
      plan.Conditions.push_back(std::move(c));
    }
  }

  // 3. Merge per index, indexes in the order of their first appearance.
  {
    std::vector<int32_t> order;
    for (const IndexCondition& c : plan.Conditions)
      if (std::find(order.begin(), order.end(), c.IndexID) == order.end()) order.push_back(c.IndexID);
    std::vector<IndexCondition> merged;
    for (int32_t id : order) {
      TABSBTreeRecordIndex& index = indexes.GetIndex(id);
      std::vector<IndexCondition> kept;
      for (IndexCondition& c : plan.Conditions) {
        if (c.IndexID != id) continue;
        bool drop = false;
        for (size_t k = 0; k < kept.size() && !drop;) {
          switch (Combine(index, kept[k], c)) {
            case Merge::Empty: return false;  // no record can satisfy both
            case Merge::KeepFirst: drop = true; break;
            case Merge::KeepSecond: kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(k)); break;
            case Merge::Both: ++k; break;
          }
        }
        if (!drop) kept.push_back(std::move(c));
      }
      for (IndexCondition& c : kept) merged.push_back(std::move(c));
    }
    plan.Conditions = std::move(merged);
  }

  // 4. The driving condition or pair.
  const int count = static_cast<int>(plan.Conditions.size());
  auto pairOf = [&](int i) {
    if (i + 1 >= count) return -1;
    const IndexCondition& a = plan.Conditions[static_cast<size_t>(i)];
    const IndexCondition& b = plan.Conditions[static_cast<size_t>(i) + 1];
    if (a.IndexID != b.IndexID) return -1;
    const int sa = TABSBTreeRecordIndex::BoundDirection(a.Kind);
    const int sb = TABSBTreeRecordIndex::BoundDirection(b.Kind);
    return sa != 0 && sb != 0 && sa != sb ? i + 1 : -1;
  };
  for (int i = 0; i < count && plan.Drive < 0; ++i) {
    const IndexCondition& c = plan.Conditions[static_cast<size_t>(i)];
    const TABSIndexDef* def = defs.FindDefByObjectId(c.IndexID);
    if (c.Kind != sckEqual || !def || def->Columns.size() != 1) continue;
    const int32_t fieldNo = fields.IndexOf(def->Columns[0].FieldName);
    const bool autoinc = fieldNo >= 0 && IsAutoIncFieldType(fields[fieldNo].AdvancedFieldType);
    if (def->Unique || def->Primary || autoinc) {
      plan.Drive = i;
      plan.UniqueEquality = true;
    }
  }
  if (plan.Drive < 0 && count == 1 && plan.Conditions[0].IndexID == cursor.CurrentIndexID) plan.Drive = 0;
  if (plan.Drive < 0 && count > 0) {
    const int64_t stored = StoredCount(cursor);
    const double total = static_cast<double>(stored);
    const double pageData = std::max<double>(table_.Database().PageManager().PageDataSize(), 1.0);
    const double recordBytes = static_cast<double>(recordSize);
    double best = total;
    for (int i = 0; i < count; ++i) {
      const int j = pairOf(i);
      const IndexCondition& c = plan.Conditions[static_cast<size_t>(i)];
      TABSBTreeRecordIndex& index = indexes.GetIndex(c.IndexID);
      const TABSIndexBound first = c.Bound();
      const TABSIndexBound* lower = nullptr;
      const TABSIndexBound* upper = nullptr;
      TABSIndexBound second;
      if (c.Kind == sckEqual) {
        lower = upper = &first;
      } else {
        (TABSBTreeRecordIndex::BoundDirection(c.Kind) < 0 ? lower : upper) = &first;
        if (j >= 0) {
          second = plan.Conditions[static_cast<size_t>(j)].Bound();
          (lower ? upper : lower) = &second;
        }
      }
      const double entries = static_cast<double>(index.EstimateRange(session, lower, upper, stored));
      bool othersRemain = count > (j >= 0 ? 2 : 1) || static_cast<bool>(cursor.RecordFilter);
      if (!othersRemain) {
        plan.Detach(i, j);
        DetachGuard put(&plan, i, j);
        othersRemain = !plan.ExpressionsConsumed();
      }
      const bool otherOrder = cursor.CurrentIndexID != -1 && cursor.CurrentIndexID != c.IndexID;
      const double entryBytes = static_cast<double>(index.KeyLayout().KeySize()) + 6.0;
      double cost = entries * entryBytes / pageData;
      if (othersRemain || otherOrder) cost += entries * recordBytes / pageData;
      if (otherOrder) cost += entries * entryBytes / pageData;
      if (cost < best) {
        best = cost;
        plan.Drive = i;
        plan.Drive2 = j;
      }
      if (j >= 0) ++i;
    }
    const double fullScan = cursor.CurrentIndexID == -1 ? total * recordBytes / pageData : total;
    if (plan.Drive >= 0 && fullScan <= best) plan.Drive = plan.Drive2 = -1;
  }

  // Conditions derived from expressions that do not drive are left to their expressions.
  std::vector<const IndexCondition*> tests;
  for (int i = 0; i < count; ++i)
    if (i != plan.Drive && i != plan.Drive2 && plan.Conditions[static_cast<size_t>(i)].Expression < 0)
      tests.push_back(&plan.Conditions[static_cast<size_t>(i)]);
  std::vector<TABSBTreeRecordIndex*> testIndexes;
  for (const IndexCondition* c : tests) testIndexes.push_back(&indexes.GetIndex(c->IndexID));

  plan.Detach(plan.Drive, plan.Drive2);
  DetachGuard put(&plan, plan.Drive, plan.Drive2);

  // 5. The scan.
  std::vector<uint8_t> record(recordSize);
  std::vector<TABSExpression*> evaluated;
  for (TABSExpression* e : plan.Expressions) {
    if (e->IsEmpty()) continue;
    e->SetRecordBuffer(record.data());
    evaluated.push_back(e);
  }
  auto test = [&]() {
    for (size_t t = 0; t < tests.size(); ++t)
      if (!TABSBTreeRecordIndex::SatisfiesKind(testIndexes[t]->CompareRecordKeys(record.data(), tests[t]->Key.data(), tests[t]->Columns),
                     tests[t]->Kind))
        return false;
    for (TABSExpression* e : evaluated)
      if (!e->GetBoolean()) return false;
    return !cursor.RecordFilter || cursor.RecordFilter(record.data());
  };
  auto hit = [&](const TABSRecordID& id) {
    if (collect) {
      found->push_back(id);
      return false;
    }
    std::memcpy(cursor.CurrentRecordBuffer, record.data(), recordSize);
    cursor.SetCurrentRecord(id.PageNo, id.SlotNo);
    return true;
  };

  const int32_t drivingIndex =
      plan.Drive >= 0 ? plan.Conditions[static_cast<size_t>(plan.Drive)].IndexID : cursor.CurrentIndexID;
  if (drivingIndex == -1) {
    // A walk in page order.
    TABSRecordID id = currentID;
    bool more = table_.StepStoredRecord(session, id, !hasCurrent, forward, record.data());
    while (more) {
      if (test() && hit(id)) return true;
      more = table_.StepStoredRecord(session, id, false, forward, record.data());
    }
    return false;
  }

  TABSBTreeRecordIndex& index = indexes.GetIndex(drivingIndex);
  const TABSIndexBound* lower = nullptr;
  const TABSIndexBound* upper = nullptr;
  TABSIndexBound first, second;
  if (plan.Drive >= 0) {
    const IndexCondition& c = plan.Conditions[static_cast<size_t>(plan.Drive)];
    first = c.Bound();
    if (c.Kind == sckEqual) {
      lower = upper = &first;
    } else {
      (TABSBTreeRecordIndex::BoundDirection(c.Kind) < 0 ? lower : upper) = &first;
      if (plan.Drive2 >= 0) {
        second = plan.Conditions[static_cast<size_t>(plan.Drive2)].Bound();
        (lower ? upper : lower) = &second;
      }
    }
  }
  // Visits the range between the bounds (nullptr: open) in the direction.
  auto scan = [&](const TABSIndexBound* low, const TABSIndexBound* high, bool direction,
                  const std::function<bool(const TABSRecordID&)>& visit) {
    auto state = index.CreateScanState();
    TABSRecordID id;
    bool restart = true;
    while (index.ScanNext(session, restart, *state, id, nullptr, low, high, direction)) {
      restart = false;
      if (!table_.ReadStoredRecord(session, id, record.data()))
        throw EABSException::CreateFmt(31404, "Cannot find record position in index %d, RecordID = %d %d",
                                       {drivingIndex, id.PageNo, static_cast<int32_t>(id.SlotNo)});
      if (visit(id)) return true;
    }
    return false;
  };

  if (drivingIndex == cursor.CurrentIndexID) {
    // The cursor's own order: continue from the current record's key.
    const TABSIndexBound*& near = forward ? lower : upper;
    TABSIndexBound start{forward ? sckAfterOrEqual : sckBeforeOrEqual, current.data(), -1};
    bool skipEqual = false;
    if (hasCurrent &&
        (!near || TABSBTreeRecordIndex::SatisfiesKind(index.CompareRecordKeys(current.data(), near->RecordBuffer, near->Columns), near->Kind))) {
      near = &start;
      skipEqual = true;
    }
    return scan(lower, upper, forward, [&](const TABSRecordID& id) {
      if (skipEqual && index.CompareRecordKeys(record.data(), current.data()) == 0) {
        const int c = CompareRecordIDs(id, currentID);
        if (forward ? c <= 0 : c >= 0) return false;
      }
      return test() && hit(id);
    });
  }

  // Another order than the driving index's: the whole range, the nearest
  // passing record kept.
  TABSBTreeRecordIndex* order = cursor.CurrentIndexID == -1 ? nullptr : &indexes.GetIndex(cursor.CurrentIndexID);
  auto before = [&](const uint8_t* a, const TABSRecordID& aID, const uint8_t* b, const TABSRecordID& bID) {
    if (order) {
      const int c = order->CompareRecordKeys(a, b);
      if (c != 0) return c < 0;
    }
    return CompareRecordIDs(aID, bID) < 0;
  };
  // Reading a filtered cursor on: every passing record is gathered in one
  // pass and kept as the cursor's list, so that the next reads do not scan
  // the range again.
  const bool keepList = !collect && !expression && !key && cursor.DistinctKeyColumnCount == 0 && !plan.UniqueEquality;
  const bool gather = collect || keepList;
  std::vector<TABSRecordID> ids;
  std::vector<uint8_t> kept;  // the gathered records, when an index orders them
  bool have = false;
  TABSRecordID bestID;
  std::vector<uint8_t> best(recordSize);
  scan(lower, upper, true, [&](const TABSRecordID& id) {
    if (!test()) return false;
    if (gather) {
      ids.push_back(id);
      if (order) kept.insert(kept.end(), record.begin(), record.end());
      return false;
    }
    if (hasCurrent && (forward ? !before(current.data(), currentID, record.data(), id)
                               : !before(record.data(), id, current.data(), currentID)))
      return false;
    if (!have || (forward ? before(record.data(), id, best.data(), bestID) : before(best.data(), bestID, record.data(), id))) {
      have = true;
      bestID = id;
      best = record;
    }
    return plan.UniqueEquality;
  });
  if (gather) {
    std::vector<size_t> sorted(ids.size());
    std::iota(sorted.begin(), sorted.end(), size_t{0});
    auto recordOf = [&](size_t i) { return order ? kept.data() + i * recordSize : nullptr; };
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](size_t a, size_t b) { return before(recordOf(a), ids[a], recordOf(b), ids[b]); });
    std::vector<TABSRecordID> list;
    list.reserve(sorted.size());
    for (size_t i : sorted) list.push_back(ids[i]);
    if (collect) {
      found->insert(found->end(), list.begin(), list.end());
      return false;
    }
    // The nearest record of the list in the read direction.
    int64_t at = -1;
    const int64_t n = static_cast<int64_t>(list.size());
    if (!hasCurrent) {
      at = forward ? 0 : n - 1;
    } else if (forward) {
      for (int64_t k = 0; k < n && at < 0; ++k) {
        const size_t i = sorted[static_cast<size_t>(k)];
        if (before(current.data(), currentID, recordOf(i), ids[i])) at = k;
      }
    } else {
      for (int64_t k = n - 1; k >= 0 && at < 0; --k) {
        const size_t i = sorted[static_cast<size_t>(k)];
        if (before(recordOf(i), ids[i], current.data(), currentID)) at = k;
      }
    }
    cursor.Bitmap.Assign(std::move(list), ChangeCounter(cursor));
    if (at < 0 || at >= n) return false;
    const TABSRecordID id = cursor.Bitmap.At(at);
    if (!table_.ReadStoredRecord(session, id, record.data())) return false;
    return hit(id);
  }
  if (!have) return false;
  record = best;
  return hit(bestID);
}

void TABSTableSearch::Build(TABSSearchCursor& cursor) {
  std::lock_guard guard(table_.Database().CriticalSection());
  std::vector<TABSRecordID> ids;
  Search(cursor, true, true, nullptr, nullptr, 0, 0, true, &ids);
  if (cursor.CurrentIndexID != -1 && cursor.DistinctKeyColumnCount > 0)
    table_.IndexManager().GetIndex(cursor.CurrentIndexID).RemoveDuplicates(cursor.SessionID, ids,
                                                                          cursor.DistinctKeyColumnCount);
  cursor.Bitmap.Assign(std::move(ids), ChangeCounter(cursor));
}

TABSGetRecordResult TABSTableSearch::GetRecord(TABSSearchCursor& cursor, TABSGetRecordMode mode) {
  if (!cursor.IsFiltered()) return table_.GetRecord(cursor, mode);
  std::lock_guard guard(table_.Database().CriticalSection());
  const TABSRecordID currentID{cursor.Position.RecordPageNo, cursor.Position.RecordSlot};
  if (mode == grmCurrent) {
    if (!cursor.HasCurrentRecord() || !table_.ReadStoredRecord(cursor.SessionID, currentID, cursor.CurrentRecordBuffer))
      return grError;
    return Passes(cursor, cursor.CurrentRecordBuffer) ? grOK : grError;
  }
  const bool forward = mode == grmNext;
  if (cursor.Position.AfterLast && forward) return grEOF;
  if (cursor.Position.BeforeFirst && !forward) return grBOF;
  const bool fromStart = !cursor.HasCurrentRecord();
  auto reached = [&]() {
    if (forward) cursor.SetAfterLast();
    else cursor.SetBeforeFirst();
    return forward ? grEOF : grBOF;
  };
  if (cursor.Bitmap.IsBuilt(ChangeCounter(cursor))) {
    const int64_t n = cursor.Bitmap.Count();
    int64_t position = -2;
    if (fromStart) {
      position = forward ? 0 : n - 1;
    } else {
      const int64_t at = cursor.Bitmap.PositionOf(currentID);
      if (at >= 0) position = forward ? at + 1 : at - 1;
    }
    if (position != -2) {
      if (position < 0 || position >= n) return reached();
      const TABSRecordID id = cursor.Bitmap.At(position);
      if (table_.ReadStoredRecord(cursor.SessionID, id, cursor.CurrentRecordBuffer)) {
        cursor.SetCurrentRecord(id.PageNo, id.SlotNo);
        return grOK;
      }
    }
  }
  if (Search(cursor, forward, fromStart, nullptr, nullptr, 0, 0, false, nullptr)) return grOK;
  return reached();
}

namespace {

// Saves the cursor's position and record, and puts them back unless kept.
class PositionKeeper {
 public:
  PositionKeeper(TABSTableCursor& cursor, size_t recordSize)
      : cursor_(cursor), position_(cursor.Position),
        record_(cursor.CurrentRecordBuffer, cursor.CurrentRecordBuffer + recordSize) {}
  ~PositionKeeper() {
    if (keep_) return;
    cursor_.Position = position_;
    std::copy(record_.begin(), record_.end(), cursor_.CurrentRecordBuffer);
  }
  PositionKeeper(const PositionKeeper&) = delete;
  PositionKeeper& operator=(const PositionKeeper&) = delete;
  bool Keep(bool found) {
    keep_ = found;
    return found;
  }

 private:
  TABSTableCursor& cursor_;
  TABSCursorPosition position_;
  std::vector<uint8_t> record_;
  bool keep_ = false;
};

}  // namespace

bool TABSTableSearch::LocateRecord(TABSSearchCursor& cursor, TABSExpression* expression) {
  if (!expression) throw EABSException(31401, "Nil pointer occured");
  std::lock_guard guard(table_.Database().CriticalSection());
  PositionKeeper keeper(cursor, static_cast<size_t>(table_.FieldManager().FieldDefs().RecordBufferSize()));
  return keeper.Keep(Search(cursor, true, true, expression, nullptr, 0, 0, false, nullptr));
}

bool TABSTableSearch::FindKey(TABSSearchCursor& cursor, int kind, const uint8_t* key, int32_t columns) {
  if (cursor.CurrentIndexID == -1)
    throw EABSException(31402,
                        "No active index is set for Key search. Set Table.IndexName to the index on search fields.");
  std::lock_guard guard(table_.Database().CriticalSection());
  PositionKeeper keeper(cursor, static_cast<size_t>(table_.FieldManager().FieldDefs().RecordBufferSize()));
  return keeper.Keep(Search(cursor, true, true, nullptr, key, kind, columns, false, nullptr));
}

int64_t TABSTableSearch::GetRecordCount(TABSSearchCursor& cursor) {
  // The table's own count first: in multi-user mode it refreshes the header.
  const int64_t all = table_.GetRecordCount(cursor);
  if (!cursor.IsFiltered()) return all;
  std::lock_guard guard(table_.Database().CriticalSection());
  if (!cursor.Bitmap.IsBuilt(ChangeCounter(cursor))) Build(cursor);
  return cursor.Bitmap.Count();
}

int64_t TABSTableSearch::GetRecordNo(TABSSearchCursor& cursor) {
  if (!cursor.IsFiltered()) return table_.GetRecordNo(cursor);
  if (!cursor.HasCurrentRecord()) return -1;
  std::lock_guard guard(table_.Database().CriticalSection());
  if (!cursor.Bitmap.IsBuilt(ChangeCounter(cursor))) Build(cursor);
  const int64_t at = cursor.Bitmap.PositionOf(TABSRecordID{cursor.Position.RecordPageNo, cursor.Position.RecordSlot});
  return at < 0 ? -1 : at + 1;
}

void TABSTableSearch::SetRecordNo(TABSSearchCursor& cursor, int64_t recordNo) {
  if (!cursor.IsFiltered()) {
    table_.SetRecordNo(cursor, recordNo);
    return;
  }
  std::lock_guard guard(table_.Database().CriticalSection());
  if (!cursor.Bitmap.IsBuilt(ChangeCounter(cursor))) Build(cursor);
  const int64_t n = cursor.Bitmap.Count();
  if (n == 0 || recordNo < 1) throw EABSException(31403, "Record not found");
  const TABSRecordID id = cursor.Bitmap.At(std::min(recordNo, n) - 1);
  if (!table_.ReadStoredRecord(cursor.SessionID, id, cursor.CurrentRecordBuffer))
    throw EABSException(31405, "Record not found");
  cursor.SetCurrentRecord(id.PageNo, id.SlotNo);
}

}  // namespace tarvelon
