// Tokenizing is one pass over the text with a small state: whether a token or
// a quoted text is open, whether the current statement has begun, its
// parenthesis depth and the positions the error messages name.
#include "sql/ABSLexer.h"

#include <algorithm>
#include <cstring>

#include "support/ABSException.h"

namespace tarvelon {

std::string_view TokenTypeName(TTokenType type) {
  static constexpr std::string_view kNames[] = {
      "tktNone", "tktString", "tktQuotedString", "tktBracketedString", "tktInt", "tktFloat",
      "tktReservedWord", "tktParameter", "tktLeftParenthesis", "tktRightParenthesis", "tktComma",
      "tktDot"};
  return type <= tktDot ? kNames[type] : std::string_view("unknown");
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

class Tokenizer {
 public:
  Tokenizer(const std::string& text, bool noParams, const TABSSQLParams* params,
            std::vector<TSQLCommand>& commands, std::vector<std::unique_ptr<TABSVariant>>& paramValues,
            std::vector<int>& paramPlaces)
      : s_(text), n_(text.size()), noParams_(noParams), params_(params), commands_(commands),
        paramValues_(paramValues), paramPlaces_(paramPlaces) {}

  void Run() {
    while (pos_ < n_) {
      char c = s_[pos_];
      if (c == ';') {
        EndStatement();
        Step(c);
        continue;
      }
      if (c == '-' && pos_ + 1 < n_ && s_[pos_ + 1] == '-') {
        SkipLineComment();
        continue;
      }
      if (c == '/' && pos_ + 1 < n_ && s_[pos_ + 1] == '*') {
        SkipBlockComment();
        continue;
      }
      if (tokenOpen_ && IsRunChar(c)) {
        // Fast path: the rest of a word or of a number's digits.
        size_t end = pos_ + 1;
        while (end < n_ && IsRunChar(s_[end])) ++end;
        cur_->Text.append(s_, pos_, end - pos_);
        col_ += static_cast<int32_t>(end - pos_);
        prev_ = s_[end - 1];
        pos_ = end;
        continue;
      }
      bool blank = IsBlank(c);
      bool starts = StartsToken(c);
      if (tokenOpen_ && (blank || starts)) FinishToken();
      if (starts) {
        StartToken(c);
        continue;
      }
      if (!blank && tokenOpen_) AppendToOpenToken(c);
      Step(c);
      prev_ = c;
      if (c == ' ') {
        while (pos_ < n_ && s_[pos_] == ' ') {
          ++pos_;
          ++col_;
        }
      }
    }
    EndStatement();
    for (auto& command : commands_) command.TokenCount = static_cast<int32_t>(command.Tokens.size());
  }

 private:
  TToken& Current() { return *cur_; }

  // Characters that always continue the open token without a check: digits
  // in a number, letters, digits and "_" in a word.
  bool IsRunChar(char c) const {
    if (cur_->TokenType == tktInt) return IsDigit(c);
    if (cur_->TokenType != tktString) return false;
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '_';
  }

  // Moves past one character, keeping line and column.
  void Step(char c) {
    ++pos_;
    if (c == '\n') {
      ++line_;
      col_ = 1;
    } else if (c != '\r') {
      ++col_;
    }
  }

  void SkipLineComment() {
    ++line_;
    col_ = 1;
    pos_ += 2;
    while (pos_ < n_ && s_[pos_] != '\n') ++pos_;
    if (pos_ < n_) ++pos_;
  }

  void SkipBlockComment() {
    col_ += 2;
    pos_ += 2;
    while (pos_ < n_) {
      if (s_[pos_] == '*' && pos_ + 1 < n_ && s_[pos_ + 1] == '/') {
        col_ += 2;
        pos_ += 2;
        return;
      }
      Step(s_[pos_]);
    }
  }

  bool StartsToken(char c) const {
    if (IsBlank(c)) return false;
    if (!tokenOpen_) return true;
    switch (c) {
      case '<': case '>': case '=': case '(': case ')': case ',': case '/': case '*':
      case ':': case '?': case '|':
        return true;
      default:
        break;
    }
    TTokenType type = cur_->TokenType;
    if (c == '.') return type != tktInt;
    if (type == tktDot) return !IsDigit(c);
    if (c == '+' || c == '-') {
      if (type == tktInt) return !(prev_ == 'E' || prev_ == 'e');
      if (type == tktString) return true;
    }
    return false;
  }

  void AppendToOpenToken(char c) {
    TToken& token = Current();
    if (token.TokenType == tktInt) {
      if (!(IsDigit(c) || c == '.' || c == 'E' || c == 'e' || c == '+' || c == '-'))
        throw EABSException::CreateFmt(30062, "Invalid numeric symbol '%s' at line %d, column %d",
                                       {std::string(1, c), line_, col_});
    } else if (token.TokenType == tktDot && IsDigit(c)) {
      token.TokenType = tktInt;
    }
    token.Text.push_back(c);
  }

  void StartToken(char c) {
    if (!begun_) {
      commands_.emplace_back();
      begun_ = true;
      depth_ = 0;
    }
    auto& tokens = commands_.back().Tokens;
    if (tokens.empty()) {
      // Room for the statement's tokens at once: about one token in four
      // characters up to the next ";".
      const void* semicolon = std::memchr(s_.data() + pos_, ';', n_ - pos_);
      size_t length = semicolon ? static_cast<const char*>(semicolon) - (s_.data() + pos_) : n_ - pos_;
      tokens.reserve(std::min<size_t>(length / 4 + 8, 4096));
    }
    tokens.emplace_back();
    cur_ = &tokens.back();
    TToken& token = tokens.back();
    token.TokenType = tktString;
    token.Text.assign(1, c);
    token.LineNum = line_;
    token.ColumnNum = col_;
    tokenOpen_ = true;
    backtick_ = false;
    prev_ = c;
    char next = pos_ + 1 < n_ ? s_[pos_ + 1] : '\0';
    switch (c) {
      case '\'':
      case '"':
        token.TokenType = tktQuotedString;
        ReadQuoted(1, c, false);
        return;
      case '[':
        token.TokenType = tktBracketedString;
        ReadQuoted(1, ']', false);
        return;
      case '`':
        backtick_ = true;
        ReadQuoted(1, '`', true);
        return;
      case ':':
        if (next == '\'' || next == '"' || next == '[') {
          ReadQuoted(2, next == '[' ? ']' : next, false);
          return;
        }
        break;
      case '(':
        token.TokenType = tktLeftParenthesis;
        ++depth_;
        openLine_ = line_;
        openCol_ = col_;
        Step(c);
        tokenOpen_ = false;
        return;
      case ')':
        token.TokenType = tktRightParenthesis;
        --depth_;
        closeLine_ = line_;
        closeCol_ = col_;
        Step(c);
        tokenOpen_ = false;
        return;
      case ',':
        token.TokenType = tktComma;
        Step(c);
        tokenOpen_ = false;
        return;
      case '.':
        token.TokenType = tktDot;
        Step(c);
        return;
      default:
        break;
    }
    if (IsDigit(c)) {
      token.TokenType = tktInt;
      Step(c);
      return;
    }
    Step(c);
    if (IsRunChar(c)) {
      // A word: take the rest of its plain characters at once.
      size_t end = pos_;
      while (end < n_ && IsRunChar(s_[end])) ++end;
      token.Text.append(s_, pos_, end - pos_);
      col_ += static_cast<int32_t>(end - pos_);
      if (end > pos_) prev_ = s_[end - 1];
      pos_ = end;
      return;
    }
    switch (c) {
      case '-': case '+': case '*': case '/': case '=':
        FinishToken();
        return;
      case '|':
        if (next == '|') TakeNext();
        FinishToken();
        return;
      case '<':
        if (next == '=' || next == '>') TakeNext();
        FinishToken();
        return;
      case '>':
        if (next == '=') TakeNext();
        FinishToken();
        return;
      default:
        return;
    }
  }

  void TakeNext() {
    char c = s_[pos_];
    Current().Text.push_back(c);
    Step(c);
    prev_ = c;
  }

  // Reads quoted text after its opening characters (openers of them) up to
  // close; a doubled close stands for itself. With backslash set a backslash
  // is dropped and the next character read as it is.
  void ReadQuoted(int openers, char close, bool backslash) {
    TToken& token = Current();
    token.Text.resize(openers == 2 ? 1 : 0);  // keep the ":" of a quoted parameter name
    quoteOpen_ = true;
    quoteLine_ = line_;
    quoteCol_ = col_;
    for (int i = 0; i < openers; ++i) Step(s_[pos_]);
    while (pos_ < n_) {
      char ch = s_[pos_];
      if (backslash && ch == '\\') {
        Step(ch);
        if (pos_ >= n_) break;
        ch = s_[pos_];
        if (ch != close) {
          token.Text.push_back(ch);
          Step(ch);
          continue;
        }
      }
      if (ch == close) {
        if (pos_ + 1 < n_ && s_[pos_ + 1] == close) {
          token.Text.push_back(close);
          Step(ch);
          Step(ch);
          continue;
        }
        Step(ch);
        prev_ = ch;
        quoteOpen_ = false;
        FinishToken();
        return;
      }
      token.Text.push_back(ch);
      Step(ch);
    }
  }

  void FinishToken() {
    if (!tokenOpen_) return;
    tokenOpen_ = false;
    TToken& token = Current();
    if (token.TokenType == tktInt) {
      if (token.Text.find('.') != std::string::npos ||
          token.Text.find_first_of("Ee") != std::string::npos)
        token.TokenType = tktFloat;
      return;
    }
    if (token.TokenType != tktString || backtick_) return;
    if (!noParams_ && !token.Text.empty() && (token.Text[0] == ':' || token.Text[0] == '?')) {
      BindParameter(token);
      return;
    }
    int16_t index = FindReservedWord(token.Text);
    if (index != kReservedWordCount) {
      token.TokenType = tktReservedWord;
      token.ReservedWordIndex = index;
    }
  }

  void BindParameter(TToken& token) {
    const TABSSQLParam* value = nullptr;
    int place = -1;
    if (token.Text[0] == ':') {
      token.Text.erase(0, 1);
      if (params_) value = params_->FindParam(token.Text);
    } else {
      place = positional_;
      if (params_ && positional_ < params_->Count()) value = params_->Items(positional_);
      ++positional_;
      token.Text = "Param" + std::to_string(positional_);
    }
    if (!value)
      throw EABSException::CreateFmt(30358, "Value for parameter '%s' not found", {token.Text});
    token.TokenType = tktParameter;
    paramValues_.push_back(std::make_unique<TABSVariant>());
    token.ParamValue = paramValues_.back().get();
    token.ParamValue->Assign(*value, true);
    paramPlaces_.push_back(place);
  }

  void EndStatement() {
    FinishToken();
    if (begun_) {
      begun_ = false;
      if (depth_ > 0)
        throw EABSException::CreateFmt(30059, "Missing symbol ')' at line %d, column %d",
                                       {openLine_, openCol_});
      if (depth_ < 0)
        throw EABSException::CreateFmt(30060, "Unexpected symbol ')' found at line %d, column %d",
                                       {closeLine_, closeCol_});
      if (quoteOpen_)
        throw EABSException::CreateFmt(30061, "Unterminated string at line %d, column %d",
                                       {quoteLine_, quoteCol_});
    }
    prev_ = ' ';
  }

  const std::string& s_;
  size_t n_;
  bool noParams_;
  const TABSSQLParams* params_;
  std::vector<TSQLCommand>& commands_;
  std::vector<std::unique_ptr<TABSVariant>>& paramValues_;
  size_t pos_ = 0;
  int32_t line_ = 1, col_ = 1;
  bool tokenOpen_ = false, quoteOpen_ = false, begun_ = false, backtick_ = false;
  int32_t depth_ = 0;
  int32_t openLine_ = 0, openCol_ = 0, closeLine_ = 0, closeCol_ = 0, quoteLine_ = 0, quoteCol_ = 0;
  char prev_ = ' ';
  std::vector<int>& paramPlaces_;
  int positional_ = 0;
  TToken* cur_ = nullptr;  // the last token started; valid while a token is open
};

}  // namespace

TABSLexer::TABSLexer(std::string sql, bool noParams, const TABSSQLParams* params)
    : sql_(std::move(sql)), noParams_(noParams), params_(params) {
  Tokenize();
  current_ = -1;
}

void TABSLexer::Tokenize() {
  Tokenizer(sql_, noParams_, params_, commands_, paramValues_, paramPlaces_).Run();
}

bool TABSLexer::Rebind() {
  if (noParams_ || paramPlaces_.size() != paramValues_.size()) return false;
  if (paramTokens_.size() != paramValues_.size()) {
    // Where the markers' tokens are, in the order of their cells.
    paramTokens_.clear();
    for (size_t c = 0; c < commands_.size(); ++c)
      for (size_t t = 0; t < commands_[c].Tokens.size(); ++t) {
        const TToken& token = commands_[c].Tokens[t];
        if (token.TokenType == tktParameter && token.ParamValue) paramTokens_.emplace_back(c, t);
      }
    if (paramTokens_.size() != paramValues_.size()) {
      paramTokens_.clear();
      return false;
    }
  }
  rebound_.resize(paramValues_.size());
  for (size_t cell = 0; cell < paramTokens_.size(); ++cell) {
    const auto [c, t] = paramTokens_[cell];
    if (c >= commands_.size() || t >= commands_[c].Tokens.size()) return false;
    const TToken& token = commands_[c].Tokens[t];
    if (token.TokenType != tktParameter || token.ParamValue != paramValues_[cell].get()) return false;
    const int place = paramPlaces_[cell];
    const TABSVariant* value = nullptr;
    if (params_ && place < 0) value = params_->FindParam(token.Text);
    else if (params_ && place < params_->Count()) value = params_->Items(place);
    if (!value || value->BaseType() != token.ParamValue->BaseType() || value->IsNull() != token.ParamValue->IsNull())
      return false;
    rebound_[cell] = value;
  }
  for (size_t i = 0; i < rebound_.size(); ++i) paramValues_[i]->Assign(*rebound_[i], true);
  return true;
}

bool TABSLexer::ParamsLinked(int32_t command) const {
  if (links_.Fixed(command)) return false;
  for (const TToken& token : commands_.at(static_cast<size_t>(command)).Tokens)
    if (token.TokenType == tktParameter && !links_.Covers(command, token.ParamValue)) return false;
  return true;
}

bool TABSLexer::NextCommand() {
  ++current_;
  return current_ < CommandCount();
}

const TSQLCommand* TABSLexer::CurrentCommand() const {
  if (current_ < 0 || current_ >= CommandCount()) return nullptr;
  return &commands_[static_cast<size_t>(current_)];
}

TSQLCommand* TABSLexer::CurrentCommand() {
  if (current_ < 0 || current_ >= CommandCount()) return nullptr;
  return &commands_[static_cast<size_t>(current_)];
}

const TToken* TABSLexer::PeekToken(int32_t offset) const {
  const TSQLCommand* command = CurrentCommand();
  if (!command) return nullptr;
  int64_t index = static_cast<int64_t>(command->TokenIndex) + offset;
  if (index < 0 || index >= command->TokenCount) return nullptr;
  return &command->Tokens[static_cast<size_t>(index)];
}

bool TABSLexer::GetCurrentToken(TToken& token) const {
  if (const TToken* t = PeekToken(0)) {
    token = *t;
    return true;
  }
  token.TokenType = tktNone;
  return false;
}

bool TABSLexer::LookNextToken(TToken& token) const {
  if (const TToken* t = PeekToken(1)) {
    token = *t;
    return true;
  }
  token.TokenType = tktNone;
  token.Text.clear();
  return false;
}

bool TABSLexer::GetNextToken(TToken& token) {
  bool found = LookNextToken(token);
  if (TSQLCommand* command = CurrentCommand()) ++command->TokenIndex;
  return found;
}

int32_t TABSLexer::GetTokenIndex() const {
  const TSQLCommand* command = CurrentCommand();
  return command ? command->TokenIndex : 0;
}

bool TABSLexer::SetTokenIndex(int32_t index) {
  TSQLCommand* command = CurrentCommand();
  if (!command) return false;
  command->TokenIndex = index;
  return index < command->TokenCount;
}

bool TABSLexer::SetTokenIndex(int32_t index, TToken& token) {
  SetTokenIndex(index);
  return GetCurrentToken(token);
}

void TABSLexer::AddCommand() {
  commands_.emplace_back();
  current_ = CommandCount() - 1;
}

void TABSLexer::AddToken(const TToken& token) {
  TSQLCommand* command = CurrentCommand();
  if (!command) {
    AddCommand();
    command = CurrentCommand();
  }
  command->Tokens.push_back(token);
  if (token.ParamValue) {
    // The copy gets a value cell of this lexer's own, so that it stays valid
    // however long the token's source (another lexer, a caller's copy) lives.
    paramValues_.push_back(std::make_unique<TABSVariant>());
    paramValues_.back()->Assign(*token.ParamValue, true);
    command->Tokens.back().ParamValue = paramValues_.back().get();
  }
  command->TokenCount = static_cast<int32_t>(command->Tokens.size());
  command->TokenIndex = command->TokenCount - 1;
}

bool TABSLexer::IsReservedWord(const TToken& token, int index) {
  return token.TokenType == tktReservedWord &&
         (token.ReservedWordIndex == index || index == kReservedWordCount);
}

}  // namespace tarvelon
