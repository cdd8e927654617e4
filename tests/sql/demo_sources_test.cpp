// The SQL sources of the demo database (data/*.sql) stay valid: every
// statement parses with the engine's statement parser, the tables have the
// columns the program relies on, and every control rule's own SELECT parses.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sql/ABSSQLCommand.h"
#include "sql/ABSSQLDDL.h"
#include "values/ABSCollation.h"

namespace tarvelon {
namespace {

// A source file as the loader hands it to the engine: UTF-8 turned into cp1251.
std::string ReadSource(const std::string& name) {
  std::ifstream in(std::string(TARVELON_SOURCE_DIR) + "/data/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::stringstream text;
  text << in.rdbuf();
  std::string ansi;
  EXPECT_TRUE(TryUtf8ToAnsi(text.str(), ansi)) << name << " is not UTF-8 that cp1251 can hold";
  return ansi;
}

// The statements of one source, each parsed; the lexer outlives them.
struct ParsedSource {
  TABSSQLParams params;
  std::unique_ptr<TABSLexer> lexer;
  std::vector<std::unique_ptr<TABSSQLCommand>> commands;

  explicit ParsedSource(const std::string& name) {
    lexer = std::make_unique<TABSLexer>(ReadSource(name), false, &params);
    while (lexer->NextCommand()) commands.push_back(CreateSQLCommand(*lexer, nullptr));
  }
  template <class T>
  std::vector<T*> All() const {
    std::vector<T*> out;
    for (const auto& c : commands) {
      auto* t = dynamic_cast<T*>(c.get());
      EXPECT_NE(t, nullptr) << "a statement of another kind";
      if (t) out.push_back(t);
    }
    return out;
  }
};

// The constant values of an INSERT's single row, by column name (text of
// the value, "NULL" for NULL).
std::map<std::string, std::string> RowOf(const TABSSQLInsert& insert) {
  std::map<std::string, std::string> row;
  EXPECT_EQ(insert.Rows.size(), 1u);
  if (insert.Rows.size() != 1 || insert.Rows[0].size() != insert.Columns.size()) return row;
  for (size_t i = 0; i < insert.Columns.size(); ++i) {
    const TABSExprNode* node = insert.Rows[0][i]->Root();
    EXPECT_NE(dynamic_cast<const TABSExprNodeConst*>(node), nullptr) << insert.Columns[i] << " is no constant";
    if (!node) continue;
    row[insert.Columns[i]] = node->Value.IsNull() ? "NULL" : node->Value.GetString();
  }
  return row;
}

std::string Columns(const TSQLFieldDefs& defs) {
  std::string out;
  for (int i = 0; i < defs.Count(); ++i) out += (i ? " " : "") + defs.Items(i).Name;
  return out;
}

TEST(DemoSources, SchemaDefinesTheFiveTablesWithTheirKeys) {
  ParsedSource schema("schema.sql");
  struct Expected {
    const char* table;
    const char* columns;
    const char* key;
  };
  const Expected expected[] = {
      {"t_parameter", "PRM_CODE PRM_VALUE", "C_PK$PRM_CODE"},
      {"t_instruction", "INS_ID INS_MSWORD", "C_PK$INS_ID"},
      {"t_kandidate", "KND_ID KND_FULL_NAME KND_VOTE_COUNT KND_ELECTION KND_TVO", "C_PK$KND_ID"},
      {"t_protocol_dvk",
       "PRD_ID PRD_TYPE PRD_BAL_IN PRD_BAL_UNUSED PRD_LIST_VOTER PRD_ADDLIST_VOTER PRD_IN_VOTER PRD_OUT_VOTER "
       "PRD_BAL_VOTER PRD_BAL_NOCALC PRD_VOTER_ELECT PRD_BAL_VOID PRD_TVO_BAL_TOTAL PRD_ISRECALC "
       "PRD_VOTING_INVALID PRD_AKT_BALOVKVD PRD_AKT_BAL PRD_AKT_GETBAL PRD_AKT_VOTER PRD_ELECTION PRD_TVO",
       "C_PK$PRD_ID"},
      {"t_control_list", "CNT_ID CNT_TYPE CNT_RPD CNT_MESSAGE CNT_NAME CNT_SQL CNT_ST CNT_ELECTION CNT_TVO",
       "C_PK$CNT_ID"},
  };
  auto tables = schema.All<TABSDDLCreateTable>();
  ASSERT_EQ(tables.size(), std::size(expected));
  for (size_t i = 0; i < tables.size(); ++i) {
    EXPECT_EQ(tables[i]->Table.TableName, expected[i].table);
    EXPECT_EQ(Columns(tables[i]->FieldDefs), expected[i].columns) << expected[i].table;
    ASSERT_EQ(tables[i]->Constraints.size(), 1u) << expected[i].table;
    EXPECT_TRUE(tables[i]->Constraints[0].Primary);
    EXPECT_EQ(tables[i]->Constraints[0].Name, expected[i].key);
  }
  // The sized columns the program reads by their sizes.
  struct Sized {
    const char* table;
    const char* column;
    TABSAdvancedFieldType type;
    int size;
  };
  const Sized sized[] = {
      {"t_kandidate", "KND_FULL_NAME", aftString, 250},   {"t_protocol_dvk", "PRD_ISRECALC", aftString, 1},
      {"t_protocol_dvk", "PRD_VOTING_INVALID", aftString, 1}, {"t_control_list", "CNT_TYPE", aftString, 1},
      {"t_control_list", "CNT_MESSAGE", aftString, 2000}, {"t_control_list", "CNT_NAME", aftString, 500},
      {"t_control_list", "CNT_SQL", aftString, 1000},     {"t_control_list", "CNT_ST", aftString, 1},
  };
  for (const auto& s : sized) {
    for (auto* t : tables) {
      if (t->Table.TableName != s.table) continue;
      const TSQLFieldDef* def = t->FieldDefs.Find(s.column);
      ASSERT_NE(def, nullptr) << s.column;
      EXPECT_EQ(def->FieldType, s.type) << s.column;
      EXPECT_EQ(def->Size.value_or(0), s.size) << s.column;
    }
  }
  EXPECT_EQ(tables[1]->FieldDefs.Items(1).FieldType, aftBlob) << "INS_MSWORD";
}

TEST(DemoSources, DataHoldsTheParametersAndTheEmptyProtocol) {
  ParsedSource data("data.sql");
  std::map<std::string, std::string> parameters;
  std::vector<std::map<std::string, std::string>> protocols;
  for (auto* insert : data.All<TABSSQLInsert>()) {
    auto row = RowOf(*insert);
    if (insert->Table.TableName == "t_parameter") parameters[row["PRM_CODE"]] = row["PRM_VALUE"];
    if (insert->Table.TableName == "t_protocol_dvk") protocols.push_back(row);
  }
  EXPECT_EQ(parameters["VER"], "1");
  EXPECT_GT(std::stoi(parameters["ELECT"]), 0);
  EXPECT_EQ(AnsiToUtf8(parameters["HELP"]), "Інструкція користувача.odt");
  EXPECT_FALSE(parameters["ABOUT"].empty());
  ASSERT_EQ(protocols.size(), 1u);
  auto& p = protocols[0];
  EXPECT_EQ(p["PRD_TYPE"], "1");
  EXPECT_EQ(p["PRD_ISRECALC"], "F");
  EXPECT_EQ(p["PRD_VOTING_INVALID"], "F");
  for (const char* figure : {"PRD_BAL_IN", "PRD_BAL_UNUSED", "PRD_LIST_VOTER", "PRD_ADDLIST_VOTER", "PRD_IN_VOTER",
                             "PRD_OUT_VOTER", "PRD_BAL_VOTER", "PRD_BAL_NOCALC", "PRD_VOTER_ELECT", "PRD_BAL_VOID",
                             "PRD_TVO_BAL_TOTAL", "PRD_AKT_BALOVKVD", "PRD_AKT_BAL", "PRD_AKT_GETBAL", "PRD_AKT_VOTER"})
    EXPECT_EQ(p[figure], "0") << figure;
}

TEST(DemoSources, EveryControlRuleIsOneSelectWithItsMessage) {
  ParsedSource rules("control_rules.sql");
  auto inserts = rules.All<TABSSQLInsert>();
  // Errors first, then warnings, numbered in order.
  const std::string types = "EEEEEEEEEWWWWWWW";
  ASSERT_EQ(inserts.size(), types.size());
  for (size_t i = 0; i < inserts.size(); ++i) {
    EXPECT_EQ(inserts[i]->Table.TableName, "t_control_list");
    auto row = RowOf(*inserts[i]);
    const std::string id = std::to_string(i + 1);
    EXPECT_EQ(row["CNT_ID"], id);
    EXPECT_EQ(row["CNT_TYPE"], types.substr(i, 1)) << id;
    EXPECT_EQ(row["CNT_ST"], "A") << id;
    // The sizes of t_control_list, counted in cp1251 bytes.
    EXPECT_LE(row["CNT_MESSAGE"].size(), 2000u) << id;
    EXPECT_LE(row["CNT_NAME"].size(), 500u) << id;
    EXPECT_LE(row["CNT_SQL"].size(), 1000u) << id;
    EXPECT_NE(AnsiToUtf8(row["CNT_MESSAGE"]).find("п."), std::string::npos) << id << " names no item";

    TABSSQLParams none;
    TABSLexer lexer(row["CNT_SQL"], false, &none);
    ASSERT_TRUE(lexer.NextCommand()) << id;
    auto command = CreateSQLCommand(lexer, nullptr);
    EXPECT_NE(dynamic_cast<TABSSQLUnion*>(command.get()), nullptr) << id << " is no SELECT";
    EXPECT_FALSE(lexer.NextCommand()) << id << " holds more than one statement";
  }
}

}  // namespace
}  // namespace tarvelon
