// Components on a form or data module: loading from the stored form defers
// Connected and Active, AutoSessionName hands its name to the owner's
// components, and design mode builds a missing in-memory table.
#include <gtest/gtest.h>

#include <string>

#include "ComponentTestSupport.h"
#include "components/Component.h"

namespace tarvelon {
namespace {

using testing::ComponentTest;
using testing::FailureOf;

class ComponentOwnerTest : public ComponentTest {
 protected:
  // A database component "database" on path_ held by form_.
  void PutDatabase(TABSDatabase& db) {
    db.SetName("dbMain");
    form_.InsertComponent(db);
    Configure(db);
  }
  TComponentOwner form_;
};

TEST_F(ComponentOwnerTest, ConnectedAndActiveSetWhileLoadingApplyWhenLoadingEnds) {
  TABSDatabase db;
  TABSTable t;
  // The table joins first, yet the database is loaded before it.
  t.SetName("taItems");
  form_.InsertComponent(t);
  form_.BeginLoading();
  PutDatabase(db);
  EXPECT_TRUE(db.Loading()) << "a component that joins a loading owner is loading";
  Items(t);
  t.SetActive(true);
  db.SetConnected(true);
  EXPECT_FALSE(db.Connected());
  EXPECT_FALSE(t.Active());
  form_.EndLoading();
  EXPECT_FALSE(db.Loading());
  EXPECT_TRUE(db.Connected());
  EXPECT_TRUE(t.Active());
  EXPECT_EQ(Column(t, "NAME"), "alpha,beta,gamma");
  t.Close();
  db.Close();

  // A session's Active waits for the end of loading too.
  TABSSession session("Loaded");
  form_.InsertComponent(session);
  form_.BeginLoading();
  session.SetActive(true);
  EXPECT_FALSE(session.Active());
  form_.EndLoading();
  EXPECT_TRUE(session.Active());
  session.SetActive(false);

  // The last value set wins; a component loads on its own as well.
  db.BeginLoading();
  db.SetConnected(true);
  db.SetConnected(false);
  db.EndLoading();
  EXPECT_FALSE(db.Connected());
  db.BeginLoading();
  db.SetConnected(true);
  db.EndLoading();
  EXPECT_TRUE(db.Connected());
}

TEST_F(ComponentOwnerTest, AComponentThatFailsToLoadDoesNotStopTheOthers) {
  TABSDatabase db;
  TABSTable missing, items;
  form_.BeginLoading();
  PutDatabase(db);
  for (TABSTable* t : {&missing, &items}) {
    form_.InsertComponent(*t);
    Items(*t);
    t->SetActive(true);
  }
  missing.SetTableName("t_none");
  db.SetConnected(true);
  EXPECT_NE(FailureOf([&] { form_.EndLoading(); }), "no error");
  EXPECT_TRUE(db.Connected());
  EXPECT_FALSE(missing.Active());
  EXPECT_TRUE(items.Active());
}

TEST_F(ComponentOwnerTest, AutoSessionNamePassesTheNameToTheOwnersComponents) {
  TABSSession session;
  session.SetName("ABSSession1");
  TABSDatabase db;
  TABSTable t;
  form_.InsertComponent(session);
  PutDatabase(db);
  form_.InsertComponent(t);
  Items(t);
  session.SetAutoSessionName(true);
  EXPECT_EQ(session.SessionName(), "ABSSession1_1");
  EXPECT_EQ(db.SessionName(), "ABSSession1_1");
  EXPECT_EQ(t.SessionName(), "ABSSession1_1");
  TABSQuery later;
  form_.InsertComponent(later);
  EXPECT_EQ(later.SessionName(), "ABSSession1_1") << "a component that joins later takes the name";

  t.Open();
  EXPECT_EQ(t.Database(), &db);
  EXPECT_EQ(session.FindDatabase("database"), &db);
  EXPECT_TRUE(session.Active());
  t.Close();
  db.Close();

  TABSSession second;
  EXPECT_EQ(FailureOf([&] { second.SetOwner(&form_); }),
            "Cannot add a session to the form or data-module while session 'ABSSession1_1' has AutoSessionName "
            "enabled");
  EXPECT_EQ(second.Owner(), nullptr);
}

TEST_F(ComponentOwnerTest, AutoSessionNameIsRefusedWithTwoSessionsOrAnOpenComponent) {
  TABSSession a, b;
  form_.InsertComponent(a);
  form_.InsertComponent(b);
  EXPECT_EQ(FailureOf([&] { a.SetAutoSessionName(true); }),
            "Cannot enable AutoSessionName property with more than one session on a form or data-module");
  EXPECT_FALSE(a.AutoSessionName());
  b.SetOwner(nullptr);
  b.SetAutoSessionName(true);
  EXPECT_EQ(FailureOf([&] { b.SetOwner(&form_); }),
            "Cannot enable AutoSessionName property with more than one session on a form or data-module");

  // An open database of the owner in another session cannot follow the name: nothing changes.
  TABSDatabase db;
  PutDatabase(db);
  db.Open();
  EXPECT_EQ(FailureOf([&] { a.SetAutoSessionName(true); }), "Cannot perform this operation on an open database");
  EXPECT_FALSE(a.AutoSessionName());
  EXPECT_EQ(a.SessionName(), "");
  EXPECT_EQ(db.SessionName(), "");
  db.Close();
}

TEST_F(ComponentOwnerTest, DesignModeBuildsAMissingInMemoryTableWhileItIsOpen) {
  TABSTable t;
  t.SetInMemory(true);
  t.SetTableName("t_sketch");
  t.StoredFieldDefs = {{"ID", ftInteger, 0, false}, {"NAME", ftString, 10, false}};
  EXPECT_NE(FailureOf([&] { t.Open(); }), "no error") << "outside design mode the table must exist";
  form_.InsertComponent(t);
  form_.SetDesignMode(true);
  EXPECT_TRUE(t.DesignMode());
  t.Open();
  t.Append();
  t.FieldByName("ID").SetAsInteger(1);
  t.FieldByName("NAME").SetAsString("draft");
  t.Post();
  EXPECT_EQ(Column(t, "NAME"), "draft");
  t.Close();
  form_.SetDesignMode(false);
  EXPECT_NE(FailureOf([&] { t.Open(); }), "no error") << "closing dropped it";
}

}  // namespace
}  // namespace tarvelon
