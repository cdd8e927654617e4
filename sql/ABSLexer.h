// The SQL lexer. One pass, made when the lexer is created, turns an SQL text
// into statements (split at ";"), each a list of tokens with their line and
// column. Comments are dropped, reserved words recognised, and every parameter
// marker (":name", ":"quoted name"", "?") replaced by a copy of the
// parameter's value. Every lexical error is raised by the constructor, before
// any statement of the text runs; the parsers then walk the tokens of one
// statement at a time.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sql/ABSReservedWords.h"
#include "sql/ABSSQLParams.h"
#include "values/ABSExprNodes.h"

namespace tarvelon {

enum TTokenType : uint8_t {
  tktNone = 0,            // no token: reading past the end
  tktString = 1,          // a word: name, operator or any other run of characters
  tktQuotedString = 2,    // text in single or double quotes
  tktBracketedString = 3, // a name in square brackets
  tktInt = 4,
  tktFloat = 5,
  tktReservedWord = 6,
  tktParameter = 7,
  tktLeftParenthesis = 8,
  tktRightParenthesis = 9,
  tktComma = 10,
  tktDot = 11,
};

// The name of a token type as written in code ("tktString" ...).
std::string_view TokenTypeName(TTokenType type);

struct TToken {
  TTokenType TokenType = tktNone;
  int16_t ReservedWordIndex = kReservedWordCount;
  // Quoted or bracketed: the text between the delimiters, doubled delimiters
  // reduced; parameter: its name without the colon (ParamN for "?");
  // otherwise the characters as written.
  std::string Text;
  // A parameter token's copy of the parameter's value, owned by the lexer
  // that made the token and freed when it is destroyed (copies of the token
  // point at the same value); null otherwise.
  TABSVariant* ParamValue = nullptr;
  int32_t LineNum = 0;    // 1-based position of the first character
  int32_t ColumnNum = 0;  // (of the opening quote for quoted text)
};

struct TSQLCommand {
  std::vector<TToken> Tokens;
  int32_t TokenCount = 0;
  int32_t TokenIndex = 0;
};

class TABSLexer {
 public:
  // Tokenizes sql. With noParams set, ":" and "?" words stay plain words;
  // otherwise markers take their values from params (which may be null: then
  // every marker fails). Raises EABSException on a lexical error.
  TABSLexer(std::string sql, bool noParams, const TABSSQLParams* params);
  TABSLexer(const TABSLexer&) = delete;
  TABSLexer& operator=(const TABSLexer&) = delete;

  const std::string& SQL() const { return sql_; }
  bool NoParams() const { return noParams_; }
  int32_t CommandCount() const { return static_cast<int32_t>(commands_.size()); }
  int32_t CurrentCommandIndex() const { return current_; }
  TSQLCommand& Command(int32_t index) { return commands_.at(static_cast<size_t>(index)); }

  // Makes the next statement current; false when there is none.
  bool NextCommand();

  // Copies the token at the current index; false (TokenType tktNone) past the end.
  bool GetCurrentToken(TToken& token) const;
  // Copies the token after the current one without moving; when there is none
  // sets TokenType to tktNone and clears Text, leaving the other fields.
  bool LookNextToken(TToken& token) const;
  // LookNextToken, then advances the index (also when there was no token).
  bool GetNextToken(TToken& token);

  int32_t GetTokenIndex() const;
  // Sets the index; true when it is below the token count.
  bool SetTokenIndex(int32_t index);
  // Sets the index, then GetCurrentToken.
  bool SetTokenIndex(int32_t index, TToken& token);

  // Appends an empty statement and makes it current.
  void AddCommand();
  // Appends a copy of token to the current statement and makes it current.
  // A parameter token's value is copied into a cell owned by this lexer.
  void AddToken(const TToken& token);

  // The token at the current index of the current statement, or nullptr: a
  // view for parsers that need not copy.
  const TToken* PeekToken(int32_t offset = 0) const;

  // True when token is a reserved word and its index is index, or index is
  // kReservedWordCount (any reserved word).
  static bool IsReservedWord(const TToken& token, int index);

  // The constants the parsers made from this lexer's parameter values.
  TABSExprParamLinks& ParamLinks() { return links_; }
  // Whether every parameter marker of statement command reached its
  // statement only as linked constants (so that new values can be given to
  // the parsed statement); false when a value decided the parse.
  bool ParamsLinked(int32_t command) const;
  // Copies the parameters' current values (from the list the lexer was
  // made with, by name or position) into the markers' cells. False, with
  // nothing changed, when a parameter is missing or its value differs in
  // type or NULL-ness from the one the text was parsed with.
  bool Rebind();

 private:
  const TSQLCommand* CurrentCommand() const;
  TSQLCommand* CurrentCommand();
  void Tokenize();

  std::string sql_;
  bool noParams_;
  const TABSSQLParams* params_;
  std::vector<TSQLCommand> commands_;
  std::vector<std::unique_ptr<TABSVariant>> paramValues_;  // the tokens' ParamValue cells
  std::vector<int> paramPlaces_;  // of each tokenized marker's cell: its position ("?"), -1 by name
  TABSExprParamLinks links_;
  std::vector<std::pair<size_t, size_t>> paramTokens_;  // Rebind's markers by cell: statement, token
  std::vector<const TABSVariant*> rebound_;     // Rebind's new values, by cell
  int32_t current_ = -1;
};

}  // namespace tarvelon
