/*
 * Runs SQL text through TABSLexer and compares tokens, errors and cursor state with literal
 * expectations. For the token tables, Lex builds a lexer over the whole text, Dump steps through
 * its statements and tokens writing them as text, and the test compares that text with the
 * expected one. Building the lexer already does the lexical work, so the error table needs no more
 * than the constructor. A newly built lexer has no current statement, so NextCommand comes before
 * the first token is read.
 */
#include "sql/ABSLexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ABSException.h"
#include "tests/EngineErrors.h"

namespace tarvelon {
namespace {

// One line per token: "statement line:column type [reserved-word index] text".
std::string Dump(TABSLexer& lexer) {
  std::string out;
  int statement = 0;
  while (lexer.NextCommand()) {
    TToken token;
    // GetCurrentToken takes the first token without moving the cursor and GetNextToken moves on by
    // one; starting with GetNextToken would skip token 0. Both give false when no token is left.
    for (bool ok = lexer.GetCurrentToken(token); ok; ok = lexer.GetNextToken(token)) {
      if (token.TokenType == tktNone) break;
      out += std::to_string(statement) + " " + std::to_string(token.LineNum) + ":" +
             std::to_string(token.ColumnNum) + " " + std::string(TokenTypeName(token.TokenType));
      if (token.TokenType == tktReservedWord) out += " #" + std::to_string(token.ReservedWordIndex);
      out += " " + token.Text + "\n";
    }
    ++statement;
  }
  return out;
}

// With noParams true, a colon word such as :PRM_CODE and a ? stay plain tktString tokens and no
// list is needed. A test of parameters passes false and its own list.
std::string Lex(const std::string& sql, bool noParams = true, const TABSSQLParams* params = nullptr) {
  TABSLexer lexer(sql, noParams, params);
  return Dump(lexer);
}

struct LexCase {
  const char* sql;
  const char* tokens;
};

// Line and column count through the whole text and do not restart at a statement: in "SELECT 1;
// SELECT 2;" the second SELECT is in statement 1 but at column 11. Operators are read from the
// left, so <= and <> are one token each, while =< gives = and then <.
TEST(Lexer, TokenizesTable) {
  const LexCase cases[] = {
      {"SELECT 1; SELECT 2;",
       "0 1:1 tktReservedWord #179 SELECT\n0 1:8 tktInt 1\n"
       "1 1:11 tktReservedWord #179 SELECT\n1 1:18 tktInt 2\n"},
      {";", ""},
      {";;  \n ;", ""},
      {"-- only a comment\n/* and a block */", ""},
      {"'a;b' [c;d] `e;f` -- g;h\n /* i;j */ x",
       "0 1:1 tktQuotedString a;b\n0 1:7 tktBracketedString c;d\n0 1:13 tktString e;f\n"
       "0 2:12 tktString x\n"},
      // comments do not end the word being read
      {"a-- note\nb", "0 1:1 tktString ab\n"},
      {"a/* note */b", "0 1:1 tktString ab\n"},
      {"'it''s' \"say \"\"hi\"\"\"",
       "0 1:1 tktQuotedString it's\n0 1:9 tktQuotedString say \"hi\"\n"},
      {"[my name] [SELECT] `SELECT` select",
       "0 1:1 tktBracketedString my name\n0 1:11 tktBracketedString SELECT\n"
       "0 1:20 tktString SELECT\n0 1:29 tktReservedWord #179 select\n"},
      // in a backtick name a backslash takes the next character as read, but a
      // backtick after it still closes the name or, doubled, continues it
      {"`a\\`b` `c``d` `e\\\\f` `g\\``h`",
       "0 1:1 tktString a\n0 1:5 tktString b`\n0 1:8 tktString c`d\n0 1:15 tktString e\\f\n"
       "0 1:22 tktString g`h\n"},
      {"1.5e-3 1+5 1e+5 .5 t.col 7",
       "0 1:1 tktFloat 1.5e-3\n0 1:8 tktInt 1\n0 1:9 tktString +\n0 1:10 tktInt 5\n"
       "0 1:12 tktFloat 1e+5\n0 1:17 tktFloat .5\n0 1:20 tktString t\n0 1:21 tktDot .\n"
       "0 1:22 tktString col\n0 1:26 tktInt 7\n"},
      // a blank after a lone dot only finishes it: blanks never make tokens
      {"t.\tcol t.\r\ncol",
       "0 1:1 tktString t\n0 1:2 tktDot .\n0 1:4 tktString col\n0 1:8 tktString t\n"
       "0 1:9 tktDot .\n0 2:1 tktString col\n"},
      {"a<=b<>c>=d=<e!=f||g|h",
       "0 1:1 tktString a\n0 1:2 tktString <=\n0 1:4 tktString b\n0 1:5 tktString <>\n"
       "0 1:7 tktString c\n0 1:8 tktString >=\n0 1:10 tktString d\n0 1:11 tktString =\n"
       "0 1:12 tktString <\n0 1:13 tktString e!\n0 1:15 tktString =\n0 1:16 tktString f\n"
       "0 1:17 tktString ||\n0 1:19 tktString g\n0 1:20 tktString |\n0 1:21 tktString h\n"},
      {"f(a,b)-c*d/e",
       "0 1:1 tktString f\n0 1:2 tktLeftParenthesis (\n0 1:3 tktString a\n0 1:4 tktComma ,\n"
       "0 1:5 tktString b\n0 1:6 tktRightParenthesis )\n0 1:7 tktString -\n0 1:8 tktString c\n"
       "0 1:9 tktString *\n0 1:10 tktString d\n0 1:11 tktString /\n0 1:12 tktString e\n"},
      // line and column tracking: tabs count one, a carriage return none
      {"a\r\n\tb\n  'x\ny' c",
       "0 1:1 tktString a\n0 2:2 tktString b\n0 3:3 tktQuotedString x\ny\n0 4:4 tktString c\n"},
      {"/* x\ny */ z", "0 2:6 tktString z\n"},
      {"-- unterminated block follows\n a /* never closed ; b", "0 2:2 tktString a\n"},
      // with parameter handling off a colon word stays a word
      {":PRM_CODE ?", "0 1:1 tktString :PRM_CODE\n0 1:11 tktString ?\n"},
      {"WHERE x IS NOT NULL",
       "0 1:1 tktReservedWord #224 WHERE\n0 1:7 tktString x\n0 1:9 tktReservedWord #114 IS\n"
       "0 1:12 tktReservedWord #140 NOT\n0 1:16 tktReservedWord #141 NULL\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Lex(c.sql), c.tokens) << c.sql;
}

struct ErrorCase {
  const char* sql;
  int32_t code;
  const char* message;
};

// The position reported is where the open item starts, not where the text ends: "SELECT (a FROM t"
// names the parenthesis at column 8, and a quoted name after a colon names the colon.
TEST(Lexer, LexicalErrorsTable) {
  const ErrorCase cases[] = {
      {"SELECT (a FROM t", 30059, "Missing symbol ')' at line 1, column 8"},
      {"SELECT a) FROM t", 30060, "Unexpected symbol ')' found at line 1, column 9"},
      {"SELECT 'abc FROM t", 30061, "Unterminated string at line 1, column 8"},
      {"SELECT [abc FROM t", 30061, "Unterminated string at line 1, column 8"},
      {"x = :\"my name", 30061, "Unterminated string at line 1, column 5"},
      {"x = `abc", 30061, "Unterminated string at line 1, column 5"},
      {"SELECT\n  12ab", 30062, "Invalid numeric symbol 'a' at line 2, column 5"},
      {"SELECT 1; SELECT :missing", 30358, "Value for parameter 'missing' not found"},
      {"SELECT ?", 30358, "Value for parameter 'Param1' not found"},
      // the first failing statement raises, the statement ends at ";"
      {"SELECT (1; SELECT 2)", 30059, "Missing symbol ')' at line 1, column 8"},
      // an open parenthesis is reported before an open quoted text
      {"SELECT ('abc", 30059, "Missing symbol ')' at line 1, column 8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    // The constructor raises even when the bad token is in the second statement, as in "SELECT 1;
    // SELECT :missing". Rows with code 30358 need parameter handling on, with a null list in which
    // no value can be found; the other rows switch it off.
    EABSException e = testing::CatchEngineError([&] { TABSLexer lexer(c.sql, c.code != 30358, nullptr); });
    EXPECT_EQ(e.NativeError(), c.code) << c.sql;
    EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
  }
}

// Names match without regard to case, so prm_code serves :PRM_CODE and "my name" serves :[MY
// NAME]. A ? goes by its place among the question marks: the first takes 42 and the second x,
// under the names Param1 and Param2.
TEST(Lexer, ParametersAreBoundByValue) {
  TABSSQLParams params;
  TABSSQLParam* code = params.AddParam();
  code->Name = "prm_code";
  code->SetInteger(42);
  TABSSQLParam* spaced = params.AddParam();
  spaced->Name = "my name";
  spaced->SetString("x");

  const char* sql = "SELECT :PRM_CODE, :\"my name\", :[MY NAME], ?, ?";
  EXPECT_EQ(Lex(sql, false, &params),
            "0 1:1 tktReservedWord #179 SELECT\n0 1:8 tktParameter PRM_CODE\n0 1:17 tktComma ,\n"
            "0 1:19 tktParameter my name\n0 1:29 tktComma ,\n0 1:31 tktParameter MY NAME\n"
            "0 1:41 tktComma ,\n0 1:43 tktParameter Param1\n0 1:44 tktComma ,\n"
            "0 1:46 tktParameter Param2\n");

  TABSLexer lexer(sql, false, &params);
  // values are copied in: later changes to the list do not reach the tokens
  code->SetInteger(7);
  params.Clear();
  ASSERT_TRUE(lexer.NextCommand());
  TToken token;
  // Token indexes start at 0 and count the commas: SELECT is 0, :PRM_CODE 1, the comma after it 2.
  // The five parameters therefore sit at the odd indexes 1 to 9.
  const std::pair<int, const char*> bound[] = {{1, "42"}, {3, "x"}, {5, "x"}, {7, "42"}, {9, "x"}};
  for (auto [index, text] : bound) {
    ASSERT_TRUE(lexer.SetTokenIndex(index, token));
    ASSERT_TRUE(token.ParamValue) << index;
    EXPECT_EQ(token.ParamValue->GetString(), text) << index;
  }
}

TEST(Lexer, CursorInterface) {
  TABSLexer lexer("a b", true, nullptr);
  TToken token;
  EXPECT_FALSE(lexer.GetCurrentToken(token));  // no statement is current yet
  ASSERT_TRUE(lexer.NextCommand());
  EXPECT_TRUE(lexer.GetCurrentToken(token));
  EXPECT_EQ(token.Text, "a");
  EXPECT_TRUE(lexer.LookNextToken(token));
  EXPECT_EQ(token.Text, "b");
  EXPECT_EQ(lexer.GetTokenIndex(), 0);
  EXPECT_TRUE(lexer.GetNextToken(token));
  EXPECT_EQ(lexer.GetTokenIndex(), 1);
  // past the end: the kind and text are cleared, the position kept
  EXPECT_FALSE(lexer.GetNextToken(token));
  EXPECT_EQ(token.TokenType, tktNone);
  EXPECT_EQ(token.Text, "");
  EXPECT_EQ(token.ColumnNum, 3);
  EXPECT_EQ(lexer.GetTokenIndex(), 2);
  EXPECT_FALSE(lexer.GetCurrentToken(token));
  // Index 2 is where the cursor rests after the last of two tokens, but it cannot be asked for: a
  // seek must name an existing token.
  EXPECT_FALSE(lexer.SetTokenIndex(2));
  EXPECT_TRUE(lexer.SetTokenIndex(0, token));
  EXPECT_EQ(token.Text, "a");
  EXPECT_FALSE(lexer.NextCommand());

  // AddCommand appends a statement and makes it current; AddToken appends to that statement and
  // moves the cursor to the new token. That is why z can be read without another NextCommand.
  lexer.AddCommand();
  TToken made;
  made.TokenType = tktString;
  made.Text = "z";
  lexer.AddToken(made);
  EXPECT_EQ(lexer.CommandCount(), 2);
  EXPECT_TRUE(lexer.GetCurrentToken(token));
  EXPECT_EQ(token.Text, "z");

  // a parameter token taken from another lexer keeps its value after that
  // lexer is gone
  {
    TABSSQLParams params;
    params.AddParam()->SetString("kept");
    TABSLexer source("?", false, &params);
    ASSERT_TRUE(source.NextCommand());
    ASSERT_TRUE(source.GetCurrentToken(token));
    lexer.AddToken(token);
  }
  ASSERT_TRUE(lexer.GetCurrentToken(token));
  // The statement already held z at 0, so the added token is at 1. Reading it back replaced the
  // local copy, so the value checked next is the one this lexer holds.
  EXPECT_EQ(lexer.GetTokenIndex(), 1);
  ASSERT_TRUE(token.ParamValue);
  EXPECT_EQ(token.ParamValue->GetString(), "kept");
}

TEST(Lexer, ReservedWordLookup) {
  TToken token;
  token.TokenType = tktReservedWord;
  token.ReservedWordIndex = 179;
  EXPECT_TRUE(TABSLexer::IsReservedWord(token, 179));
  // kReservedWordCount is not the index of a word; passed as the wanted index it matches any
  // reserved word.
  EXPECT_TRUE(TABSLexer::IsReservedWord(token, kReservedWordCount));
  EXPECT_FALSE(TABSLexer::IsReservedWord(token, 194));
  const std::pair<const char*, int> words[] = {
      {"absolute", 0}, {"DEFAULT", 59}, {"END-EXEC", 74}, {"Select", 179}, {"TABLE", 194},
      {"insert", 108}, {"UPDATE", 212}, {"DELETE", 62}, {"TRUNCATE", 266}, {"RNDUP", 291},
      {"PRD_TYPE", 292}, {"", 292}};
  for (auto [word, index] : words) EXPECT_EQ(FindReservedWord(word), index) << word;
  // Each word must lead back to its own index. A word entered twice in the table would give one
  // index for both places and fail here at the other.
  for (int i = 0; i < kReservedWordCount; ++i) EXPECT_EQ(FindReservedWord(ReservedWord(i)), i);
}

TEST(SQLParams, FindParamUpperCasesOnlyAsciiLetters) {
  TABSSQLParams params;
  params.AddParam()->Name = "abc";
  params.AddParam()->Name = "ABC";
  params.AddParam()->Name = "\xE0";  // cp1251 small a: not folded
  EXPECT_EQ(params.FindParam("Abc"), params.Items(0));
  // 0xC0 is the capital of 0xE0 in cp1251. If the lookup folded that pair, it would return
  // Items(2) instead of null.
  EXPECT_EQ(params.FindParam("\xC0"), nullptr);
  EXPECT_EQ(params.FindParam("\xE0"), params.Items(2));
  params.Clear();
  EXPECT_EQ(params.Count(), 0);
}

}  // namespace
}  // namespace tarvelon
