// Helpers of the component tests: a real database in a scratch folder with
// one table of items, scripted dialogs, and the values of a table's column.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../storage/StorageTestSupport.h"
#include "components/ABSComponentDialogs.h"
#include "components/ABSDataSet.h"
#include "components/ABSDatabase.h"
#include "components/ABSLocalSession.h"

namespace tarvelon::testing {

// Makes a new database file (password "pw", extents of 16 pages) known to
// session as name, and connects the session to it.
inline void CreateScratchDatabase(TABSLocalSession& session, const std::string& name, const std::string& file) {
  session.DatabaseName = name;
  session.DatabaseFileName = file;
  session.Password.Password = "pw";
  session.ExtentPageCount = 16;
  session.CreateDatabase();
  session.SetConnected(true);
}

inline void AddIndexDef(TABSIndexDefs& defs, const std::string& name, const std::vector<std::string>& columns,
                        bool primary, bool unique) {
  TABSIndexDef& def = *defs.AddDef();
  def.Name = name;
  def.Primary = primary;
  def.Unique = unique || primary;
  std::vector<std::string> none(columns.size());
  def.SetColumns(columns, none, none);
}

// The message of the failure f raises (any engine or dataset error), "no
// error" when it raises none.
template <class F>
std::string FailureOf(F&& f) {
  try {
    std::forward<F>(f)();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "no error";
}

// Dialogs that answer from a script and record what they were shown.
class ScriptedDialogs : public IABSComponentDialogs {
 public:
  ScriptedDialogs() { SetComponentDialogs(this); }
  ~ScriptedDialogs() override { SetComponentDialogs(nullptr); }

  std::vector<std::string> Passwords;  // answers in turn; none left: Cancel
  bool ConfirmAnswer = false;
  int CancelAtProgress = -1;  // Progress answers false from this call on
  std::vector<std::string> Shown;  // "password", "confirm: <text>", "inform", "warn: <text>", "progress <caption>/<text>"
  std::vector<int> Percents;

  bool AskPassword(std::string& password) override {
    Shown.push_back("password");
    if (Passwords.empty()) return false;
    password = Passwords.front();
    Passwords.erase(Passwords.begin());
    return true;
  }
  bool Confirm(const std::string& text) override {
    Shown.push_back("confirm: " + text);
    return ConfirmAnswer;
  }
  void Inform(const std::string&) override { Shown.push_back("inform"); }
  void Warn(const std::string& text) override { Shown.push_back("warn: " + text); }
  void BeginProgress(const std::string& caption, const std::string& text) override {
    Shown.push_back("progress " + caption + "/" + text);
  }
  bool Progress(int percent) override {
    Percents.push_back(percent);
    return CancelAtProgress < 0 || static_cast<int>(Percents.size()) <= CancelAtProgress;
  }
  void EndProgress() override { Shown.push_back("end progress"); }
};

// A database "database" at <scratch>/protocol.abs (password "secret",
// exclusive) holding t_items: ID AUTOINC (primary "PK"), NAME STRING(20)
// (unique "BYNAME"), KIND INTEGER, DOC BLOB; rows (1, "alpha", 1),
// (2, "beta", 2), (3, "gamma", 1).
class ComponentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("protocol.abs");
    Configure(db_);
    db_.CreateDatabase();
    TABSTable t;
    t.SetDatabaseName("database");
    t.SetTableName("t_items");
    t.StoredFieldDefs = {{"ID", ftAutoInc, 0, false},
                         {"NAME", ftString, 20, false},
                         {"KIND", ftInteger, 0, false},
                         {"DOC", ftBlob, 0, false}};
    AddIndexDef(t.StoredIndexDefs, "PK", {"ID"}, true, false);
    AddIndexDef(t.StoredIndexDefs, "BYNAME", {"NAME"}, false, true);
    t.CreateTable();
    t.Open();
    for (auto [name, kind] : std::vector<std::pair<std::string, int>>{{"alpha", 1}, {"beta", 2}, {"gamma", 1}}) {
      t.Append();
      t.FieldByName("NAME").SetAsString(name);
      t.FieldByName("KIND").SetAsInteger(kind);
      t.Post();
    }
    t.Close();
    db_.Close();
  }

  void Configure(TABSDatabase& db, const std::string& name = "database") {
    db.SetDatabaseName(name);
    db.SetDatabaseFileName(path_);
    db.SetPassword("secret");
    db.Exclusive = true;
  }
  void Items(TABSTable& t) {
    t.SetDatabaseName("database");
    t.SetTableName("t_items");
  }
  // The texts of one field down the dataset, joined by commas; the dataset
  // ends on its first record.
  static std::string Column(TDataSet& ds, const std::string& field) {
    std::string s;
    ds.First();
    while (!ds.Eof()) {
      if (!s.empty()) s += ',';
      s += ds.FieldByName(field).AsString();
      ds.Next();
    }
    ds.First();
    return s;
  }

  ScratchDir dir_;
  std::string path_;
  TABSDatabase db_;
};

}  // namespace tarvelon::testing
