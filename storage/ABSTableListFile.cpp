#include "storage/ABSTableListFile.h"

#include <cstring>

#include "storage/ABSDatabaseHeader.h"
#include "storage/ABSLittleEndian.h"
#include "storage/ABSSystemDirectory.h"
#include "support/ABSException.h"
#include "support/ABSFormat.h"
#include "support/ABSMemoryManager.h"

namespace tarvelon {
namespace {

inline char FoldChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string_view CutName(std::string_view name) {
  return name.size() > TABSTableListFile::kMaxNameLength ? name.substr(0, TABSTableListFile::kMaxNameLength)
                                                         : name;
}

}  // namespace

std::string FoldTableName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = FoldChar(c);
  return folded;
}

size_t TABSTableListFile::FoldHash::operator()(std::string_view name) const {
  // FNV-1a over the folded bytes.
  uint64_t h = 1469598103934665603ull;
  for (char c : name) {
    h ^= static_cast<uint8_t>(FoldChar(c));
    h *= 1099511628211ull;
  }
  return static_cast<size_t>(h);
}

bool TABSTableListFile::FoldEqual::operator()(std::string_view a, std::string_view b) const {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldChar(a[i]) != FoldChar(b[i])) return false;
  return true;
}

TABSTableListFile::TABSTableListFile(TABSPageManager& pageManager) : file_(pageManager, ptTableList) {}

int32_t TABSTableListFile::CreateList() {
  if (file_.IsOpened()) throw EABSException(10576, "Table list file already opened.");
  file_.CreateFile(kSystemSessionID);
  entries_.clear();
  index_.clear();
  return file_.StartPageNo();
}

void TABSTableListFile::OpenList(int32_t startPageNo) {
  if (file_.IsOpened()) throw EABSException(10577, "Table list file already opened.");
  file_.OpenFile(startPageNo);
}

void TABSTableListFile::CloseList() {
  file_.CloseFile();
  entries_.clear();
  index_.clear();
}

void TABSTableListFile::CheckEntry(const TABSTableListEntry& e) const {
  const struct {
    const char* what;
    int32_t pageNo;
  } starts[] = {{"metadata", e.MetadataStartPageNo},
                {"most-updated", e.MostUpdatedStartPageNo},
                {"locks", e.LocksStartPageNo}};
  for (const auto& s : starts) {
    if (s.pageNo == -1) continue;
    if (s.pageNo == kSystemDirectoryPageNo || !IsPlausibleInternalFilePage(file_.PageManager(), s.pageNo))
      throw EABSException::CreateFmt(10578,
                                     "Invalid table list entry of table '%s': %s file start page %d. "
                                     "TotalPageCount=%d. Probably database is corrupted and needs repair.",
                                     {EscapeUnprintable(e.Name), s.what, s.pageNo,
                                      KnownDatabasePageCount(file_.PageManager(), s.pageNo)});
  }
}

void TABSTableListFile::Reindex() {
  index_.clear();
  index_.reserve(entries_.size());
  for (size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].Name, static_cast<int32_t>(i));
}

void TABSTableListFile::LoadList() {
  // Cached pages are checked against the file: another process may have
  // changed the catalogue (single-user databases skip the check).
  const int32_t size = file_.GetLogicalSize(kSystemSessionID, true);
  const int32_t count = size / kEntrySize;
  TABSBuffer bytes(static_cast<uint64_t>(count) * kEntrySize);
  file_.ReadFile(kSystemSessionID, bytes.data(), true, count * kEntrySize);
  std::vector<TABSTableListEntry> entries;
  entries.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* at = bytes.data() + static_cast<size_t>(i) * kEntrySize;
    TABSTableListEntry e;
    e.Name.assign(reinterpret_cast<const char*>(at + 1), at[0]);
    e.TableID = GetInt32LE(at + 256);
    e.MetadataStartPageNo = GetInt32LE(at + 260);
    e.MostUpdatedStartPageNo = GetInt32LE(at + 264);
    e.LocksStartPageNo = GetInt32LE(at + 268);
    CheckEntry(e);
    entries.push_back(std::move(e));
  }
  entries_ = std::move(entries);
  Reindex();
}

void TABSTableListFile::SaveList() {
  const size_t size = entries_.size() * kEntrySize;
  TABSBuffer bytes(size, true);
  for (size_t i = 0; i < entries_.size(); ++i) {
    uint8_t* at = bytes.data() + i * kEntrySize;
    const TABSTableListEntry& e = entries_[i];
    std::string_view name = CutName(e.Name);
    at[0] = static_cast<uint8_t>(name.size());
    std::memcpy(at + 1, name.data(), name.size());
    PutInt32LE(at + 256, e.TableID);
    PutInt32LE(at + 260, e.MetadataStartPageNo);
    PutInt32LE(at + 264, e.MostUpdatedStartPageNo);
    PutInt32LE(at + 268, e.LocksStartPageNo);
  }
  file_.WriteFile(kSystemSessionID, bytes.data(), 0, 0, static_cast<int32_t>(size));
}

void TABSTableListFile::SaveOrRestore(std::vector<TABSTableListEntry>& previous) {
  try {
    SaveList();
  } catch (...) {
    entries_ = std::move(previous);
    Reindex();
    throw;
  }
}

const TABSTableListEntry* TABSTableListFile::FindTable(std::string_view name) const {
  auto it = index_.find(CutName(name));
  return it == index_.end() ? nullptr : &entries_[static_cast<size_t>(it->second)];
}

const TABSTableListEntry& TABSTableListFile::GetTable(std::string_view name) const {
  const TABSTableListEntry* e = FindTable(name);
  if (!e) throw EABSException::CreateFmt(10579, "Table '%s' not exists.", {name});
  return *e;
}

void TABSTableListFile::AddTable(int32_t tableID, std::string_view name, int32_t metadataStartPageNo,
                                 int32_t mostUpdatedStartPageNo, int32_t locksStartPageNo) {
  if (FindTable(name)) throw EABSException::CreateFmt(10580, "Cannot create table. Table '%s' already exists", {name});
  TABSTableListEntry e;
  e.Name = std::string(CutName(name));
  e.TableID = tableID;
  e.MetadataStartPageNo = metadataStartPageNo;
  e.MostUpdatedStartPageNo = mostUpdatedStartPageNo;
  e.LocksStartPageNo = locksStartPageNo;
  CheckEntry(e);
  std::vector<TABSTableListEntry> previous = entries_;
  entries_.push_back(std::move(e));
  index_.emplace(entries_.back().Name, static_cast<int32_t>(entries_.size() - 1));
  SaveOrRestore(previous);
}

void TABSTableListFile::DeleteTable(std::string_view name) {
  auto it = index_.find(CutName(name));
  if (it == index_.end()) throw EABSException::CreateFmt(10581, "Table '%s' not exists.", {name});
  std::vector<TABSTableListEntry> previous = entries_;
  entries_.erase(entries_.begin() + it->second);
  Reindex();
  SaveOrRestore(previous);
}

void TABSTableListFile::RenameTable(std::string_view oldName, std::string_view newName) {
  auto it = index_.find(CutName(oldName));
  if (it == index_.end()) throw EABSException::CreateFmt(10582, "Table '%s' not exists.", {oldName});
  const TABSTableListEntry* other = FindTable(newName);
  if (other && other != &entries_[static_cast<size_t>(it->second)])
    throw EABSException::CreateFmt(10583, "Cannot rename table. Table '%s' already exists", {newName});
  std::vector<TABSTableListEntry> previous = entries_;
  entries_[static_cast<size_t>(it->second)].Name = std::string(CutName(newName));
  Reindex();
  SaveOrRestore(previous);
}

void TABSTableListFile::GetTableNames(std::vector<std::string>& list) {
  LoadList();
  list.clear();
  for (const TABSTableListEntry& e : entries_) list.push_back(e.Name);
}

}  // namespace tarvelon
