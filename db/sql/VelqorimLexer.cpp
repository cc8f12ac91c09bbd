/*
 * Turns an SQL script into commands split at semicolons, each a list of typed tokens, and then
 * serves them to a parser through a cursor. The lexer's constructor runs the tokenizer over the
 * whole text, so a malformed script or a parameter without a value throws there. The tokenizer
 * writes into the lexer through AddCommand and AddToken, and replaces parameter markers with
 * copies of their values. After construction no command is current: GetNextCommand comes first,
 * GetCurrentToken then reads the command's first token, and GetNextToken the ones after it.
 */
#include "db/sql/VelqorimLexer.h"

#include <utility>

#include "db/support/DAZExcept.h"
#include "platform/rtl/Classes.h"

namespace {

bool IsSeparator(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }
// These characters end an open word or number without a space, so a=b gives three tokens. '+', '-'
// and '.' are left out because they can belong to a number; Run decides on them by the kind of the
// open token.
bool IsDelimiter(char ch) {
  switch (ch) {
    case '>': case '<': case '=': case '(': case ')': case ',': case '/': case '*': case ':': case '?': case '|':
      return true;
    default:
      return false;
  }
}
bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }
// Columns count characters: UTF-8 continuation bytes add none.
bool CountsAsColumn(char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; }

// Folds a to z only, so bytes outside ASCII must match exactly.
bool EqualsIgnoringASCIICase(const String& a, const String& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// The tokenizer's state over one script.
class TTokenizer {
 public:
  // The text, the lexer and the value list are held by reference and must outlive the tokenizer.
  // Params may be null; a parameter marker then raises an error unless NoParams is set.
  TTokenizer(const String& Text, bool NoParams, TVelqorimSQLParams* Params, TVelqorimLexer& Lexer,
             std::vector<std::unique_ptr<TABSVariant>>& ParamValues)
      : s(Text), FNoParams(NoParams), FParams(Params), L(Lexer), FValues(ParamValues) {}

  void Run() {
    const size_t n = s.size();
    while (pos < n) {
      const char ch = s[pos];
      // Semicolons inside quotes or comments do not get here, since those are consumed whole
      // further down.
      if (ch == ';') {
        EndCommand();
        Advance(ch);
        continue;
      }
      if (ch == '-' && pos + 1 < n && s[pos + 1] == '-') {
        EndToken();  // a comment ends the word before it
        // The line break is skipped without Advance, so the new line is counted here by hand.
        line++;
        col = 1;
        while (pos < n && s[pos] != '\n') pos++;
        if (pos < n) pos++;
        continue;
      }
      if (ch == '/' && pos + 1 < n && s[pos + 1] == '*') {
        EndToken();
        const int commentLine = line, commentCol = col;
        col += 2;
        pos += 2;
        while (pos < n && !(s[pos] == '*' && pos + 1 < n && s[pos + 1] == '/')) Advance(s[pos]);
        // A comment left open would silently swallow the rest of the script.
        if (pos >= n)
          throw EABSException(30063, "Unterminated comment at line %d, column %d", {commentLine, commentCol});
        col += 2;
        pos += 2;
        continue;
      }
      // The kind is read before EndToken, which may change it, and only if a token is open, as
      // there may be no last token otherwise.
      const bool open = tokenOpen;
      const TTokenType kind = open ? Tok().TokenType : tktNone;
      // Decides whether ch begins a new token. t.name splits into t, a dot and name, while 1.5
      // stays whole. a-b and 1-5 give three tokens each, but 1e-5 stays one because the sign
      // follows the exponent letter.
      const bool starts = (!open && !IsSeparator(ch)) || (open && IsDelimiter(ch)) ||
                          (open && ch == '.' && kind != tktInt) ||
                          (open && kind == tktDot && !IsDigit(ch) && ch != ' ') ||
                          (open && kind == tktString && (ch == '+' || ch == '-')) ||
                          (open && kind == tktInt && (ch == '+' || ch == '-') && prev != 'E' && prev != 'e');
      // The old token must be closed before StartToken appends the next, because closing is what
      // gives it its final type.
      if (open && (IsSeparator(ch) || starts)) EndToken();
      if (starts) {
        if (!StartToken(ch)) return;  // an unterminated quoted token used up the text
      } else if (open && !IsSeparator(ch)) {
        TToken& t = Tok();
        // A letter straight after a number is an error, not a new word: 12ab fails at column 3.
        if (t.TokenType == tktInt && !IsDigit(ch) && ch != '.' && ch != 'E' && ch != 'e' && ch != '+' && ch != '-')
          throw EABSException(30062, "Invalid numeric symbol '%s' at line %d, column %d",
                              {String(1, ch), line, col});
        // A dot stays open after StartToken for this case: .5 becomes a number here, and EndToken
        // then makes it a float because of the dot.
        if (t.TokenType == tktDot && IsDigit(ch)) t.TokenType = tktInt;
        t.Text += ch;
      }
      Advance(ch);
    }
  }

  // Must follow Run: it closes a last command that has no semicolon and raises the error for a
  // quoted token that Run left open.
  void Finish() { EndCommand(); }

 private:
  // Valid only once a token has been added. The reference must not be kept across another
  // AddToken, which can move the tokens in memory.
  TToken& Tok() { return L.Commands.back().Tokens.back(); }

  // Moves past ch, keeping line and column.
  void Advance(char ch) {
    // A carriage return takes no column, so CR LF counts as a single line break.
    if (ch == '\n') {
      line++;
      col = 1;
    } else if (ch != '\r' && CountsAsColumn(ch)) {
      col++;
    }
    // Run needs the previous character to tell the sign of an exponent from an operator.
    prev = ch;
    pos++;
  }

  void NewCommand() {
    L.AddCommand();
    depth = 0;
    commandOpen = true;
  }

  // Records the current line and column as the token's position, so it has to be called before pos
  // and col move past the first character.
  void Append(TTokenType kind, const String& text) {
    TToken t;
    t.TokenType = kind;
    t.Text = text;
    t.LineNum = line;
    t.ColumnNum = col;
    L.AddToken(std::move(t));
    tokenOpen = true;
    backquoted = false;
  }

  // False when a quoted token runs to the end of the text.
  bool StartToken(char ch) {
    // Commands are created at their first token, so ;; or a script of comments adds no empty
    // command.
    if (!commandOpen) NewCommand();
    const size_t n = s.size();
    const bool quotedParam =
        ch == ':' && pos + 1 < n && (s[pos + 1] == '"' || s[pos + 1] == '\'' || s[pos + 1] == '[');
    if (ch == '\'' || ch == '"' || ch == '[' || ch == '`' || quotedParam) {
      TTokenType kind = ch == '[' ? tktBracketedString : (ch == '`' || quotedParam) ? tktString : tktQuotedString;
      Append(kind, quotedParam ? String(":") : String());
      // Must come after Append, which clears the flag.
      backquoted = ch == '`';
      // Steps onto the quote behind the colon. The colon stays as the first character of the text,
      // which is how EndToken recognizes the parameter.
      if (quotedParam) {
        pos++;
        col++;
      }
      const char open = s[pos];
      const char close = open == '[' ? ']' : open;
      // Stays set if the text ends before the closing character. EndCommand then reports the
      // position saved here, which is where the token began.
      quotedOpen = true;
      quotedLine = Tok().LineNum;
      quotedCol = Tok().ColumnNum;
      size_t p = pos + 1;
      int c = col + 1;
      int ln = line;
      String& text = Tok().Text;
      while (p < n) {
        char x = s[p];
        if (backquoted && x == '\\' && p + 1 < n) {
          p++;
          c++;
          x = s[p];
        }
        if (x == close) {
          // A doubled closing character stands for one: 'it''s' gives it's, and [a]]b] gives a]b.
          if (p + 1 < n && s[p + 1] == close) {
            text += close;
            p += 2;
            c += 2;
            continue;
          }
          quotedOpen = false;
          break;
        }
        text += x;
        if (x == '\n') {
          ln++;
          c = 1;
        } else if (x != '\r' && CountsAsColumn(x)) {
          c++;
        }
        p++;
      }
      if (quotedOpen) {  // the text ended inside it
        pos = n;
        line = ln;
        col = c;
        return false;
      }
      // pos at the closing character, which the main loop passes.
      pos = p;
      line = ln;
      col = c;
      EndToken();
      return true;
    }
    TTokenType kind = tktString;
    if (ch == '(') kind = tktLeftParenthesis;
    else if (ch == ')') kind = tktRightParenthesis;
    else if (ch == '.') kind = tktDot;
    else if (ch == ',') kind = tktComma;
    else if (IsDigit(ch)) kind = tktInt;
    // The cases below close tokens that are already complete. Words, numbers, dots and parameter
    // markers stay open, and Run adds the characters that follow.
    Append(kind, String(1, ch));
    switch (ch) {
      case '(':
        depth++;
        lastOpenLine = line;
        lastOpenCol = col;
        EndToken();
        break;
      case ')':
        depth--;
        lastCloseLine = line;
        lastCloseCol = col;
        EndToken();
        break;
      // A sign is a token of its own, so -5 gives '-' and 5.
      case ',': case '-': case '+': case '*': case '/': case '=':
        EndToken();
        break;
      case '|':
        if (pos + 1 < n && s[pos + 1] == '|') PassNext();
        EndToken();
        break;
      case '<':
        if (pos + 1 < n && (s[pos + 1] == '=' || s[pos + 1] == '>')) PassNext();
        EndToken();
        break;
      case '>':
        if (pos + 1 < n && s[pos + 1] == '=') PassNext();
        EndToken();
        break;
      default:
        break;
    }
    return true;
  }

  // Takes the second character of a pair such as <= or ||. It moves one place only, because Run's
  // Advance passes the other.
  void PassNext() {
    Tok().Text += s[pos + 1];
    pos++;
    col++;
  }

  // Gives the open token its final type: a number with a dot or exponent becomes a float, a marker
  // becomes a parameter, and a plain word may become a reserved word. Does nothing if no token is
  // open.
  void EndToken() {
    if (!tokenOpen) return;
    TToken& t = Tok();
    if (t.TokenType == tktInt && t.Text.find_first_of(".Ee") != String::npos) t.TokenType = tktFloat;
    if (t.TokenType == tktString && !FNoParams && !t.Text.empty() && (t.Text[0] == ':' || t.Text[0] == '?')) {
      const TABSVariant* value = nullptr;
      if (t.Text[0] == ':') {
        t.Text.erase(0, 1);
        if (FParams) value = FParams->GetParamByName(t.Text);
      } else {
        t.Text.clear();
        if (FParams) {
          // Items throws on a bad index, so the count is tested first; the error below can then
          // name the parameter. Question marks are numbered through the whole script, not per
          // command: the second one takes item 1 and is named Param2.
          if (questionMarks < FParams->Count()) value = FParams->Items(questionMarks);
          questionMarks++;
          t.Text = "Param" + std::to_string(questionMarks);
        }
      }
      if (!value) throw EABSException(30358, "Value for parameter '%s' not found", {t.Text});
      auto copy = std::make_unique<TABSVariant>();
      copy->Assign(*value, true);
      t.TokenType = tktParameter;
      // The token holds a plain pointer, and the copy belongs to FValues. As each copy is
      // allocated separately, the pointer stays valid when the list grows.
      t.ParamValue = copy.get();
      FValues.push_back(std::move(copy));
    } else if (t.TokenType == tktString && !backquoted) {
      const int word = FindReservedWord(t.Text);
      if (word >= 0) {
        t.TokenType = tktReservedWord;
        t.ReservedWord = static_cast<TReservedWord>(word);
      }
    }
    tokenOpen = false;
  }

  void EndCommand() {
    EndToken();
    commandOpen = false;
    // Parentheses are weighed once the command is complete. The position given is that of the
    // command's last '(': for ((a) it is column 2.
    if (depth > 0) throw EABSException(30059, "Missing symbol ')' at line %d, column %d", {lastOpenLine, lastOpenCol});
    if (depth < 0)
      throw EABSException(30060, "Unexpected symbol ')' found at line %d, column %d", {lastCloseLine, lastCloseCol});
    depth = 0;
    prev = ' ';
    // Tested after the parentheses, so ('abc is reported as a missing ')' and not as an open
    // string.
    if (quotedOpen)
      throw EABSException(30061, "Unterminated string at line %d, column %d", {quotedLine, quotedCol});
  }

  const String& s;
  bool FNoParams;
  TVelqorimSQLParams* FParams;
  TVelqorimLexer& L;
  std::vector<std::unique_ptr<TABSVariant>>& FValues;
  size_t pos = 0;
  int line = 1, col = 1;
  bool tokenOpen = false, commandOpen = false, backquoted = false;
  int depth = 0;
  int questionMarks = 0;
  char prev = ' ';
  bool quotedOpen = false;
  int quotedLine = 0, quotedCol = 0;
  int lastOpenLine = 0, lastOpenCol = 0, lastCloseLine = 0, lastCloseCol = 0;
};

// Indexed by TTokenType in Test, so the order must match the enum and a new type needs a name
// here.
const char* const TokenTypeNames[] = {"tktNone", "tktString", "tktQuotedString", "tktBracketedString",
                                      "tktInt", "tktFloat", "tktReservedWord", "tktParameter",
                                      "tktLeftParenthesis", "tktRightParenthesis", "tktComma", "tktDot"};

}  // namespace

// The depth is kept in the lexer and so is shared by the nesting objects that refer to it, while
// FLevels counts what this one added. The test comes first, so a refused level changes neither
// count.
void TVelqorimNesting::Enter(const TToken& At) {
  if (FLexer.NestingDepth >= MaxNesting)
    throw EABSException(30520, "SQL command is nested too deeply at line %d, column %d", {At.LineNum, At.ColumnNum});
  FLexer.NestingDepth++;
  FLevels++;
}

// The list owns the new parameter. The returned pointer stays valid while more are added, since
// the list stores pointers and not the objects themselves.
TVelqorimSQLParam* TVelqorimSQLParams::AddCreated() {
  FItems.push_back(std::make_unique<TVelqorimSQLParam>());
  return FItems.back().get();
}

TVelqorimSQLParam* TVelqorimSQLParams::Items(int Index) const {
  if (Index < 0 || Index >= Count()) throw EListError(Format("List index out of bounds (%d)", {Index}));
  return FItems[static_cast<size_t>(Index)].get();
}

// Takes ownership and destroys the parameter held there before, so pointers to it obtained earlier
// become invalid.
void TVelqorimSQLParams::SetItems(int Index, std::unique_ptr<TVelqorimSQLParam> Value) {
  if (Index < 0 || Index >= Count()) throw EListError(Format("List index out of bounds (%d)", {Index}));
  FItems[static_cast<size_t>(Index)] = std::move(Value);
}

// Returns the first match if names repeat, and null if there is none.
TVelqorimSQLParam* TVelqorimSQLParams::GetParamByName(const String& Name) const {
  for (const auto& p : FItems)
    if (EqualsIgnoringASCIICase(p->Name, Name)) return p.get();
  return nullptr;
}

TVelqorimLexer::TVelqorimLexer(const String& SQLScript, bool NoParams, TVelqorimSQLParams* SQLParams)
    : FSQL(SQLScript), FSQLParams(SQLParams), FNoParams(NoParams) {
  Tokenize();
  // AddCommand and AddToken leave the cursors on the last command and its last token. They are
  // reset so that the first GetNextCommand moves to command 0 with its first token current.
  CurrentCommandNo = -1;
  for (auto& c : Commands) c.CurrentTokenNo = 0;
}

void TVelqorimLexer::Tokenize() {
  TTokenizer t(FSQL, FNoParams, FSQLParams, *this, FParamValues);
  t.Run();
  t.Finish();
}

// Null before the first GetNextCommand and after the last command; the cursor methods depend on
// this to report that there is no token.
TSQLCommand* TVelqorimLexer::Current() {
  if (CurrentCommandNo < 0 || CurrentCommandNo >= NumCommands) return nullptr;
  return &Commands[static_cast<size_t>(CurrentCommandNo)];
}
const TSQLCommand* TVelqorimLexer::Current() const {
  if (CurrentCommandNo < 0 || CurrentCommandNo >= NumCommands) return nullptr;
  return &Commands[static_cast<size_t>(CurrentCommandNo)];
}

bool TVelqorimLexer::GetNextCommand() {
  CurrentCommandNo++;
  return CurrentCommandNo < NumCommands;
}

// Steps back one command so that the next GetNextCommand returns to this one: from command 2 the
// number drops to 1, then rises to 2 again.
void TVelqorimLexer::RestartCommand() {
  if (TSQLCommand* c = Current()) c->CurrentTokenNo = 0;
  if (CurrentCommandNo >= 0) CurrentCommandNo--;
}

// On failure only the type is reset; the other fields keep what the caller had in them.
// LookNextToken clears the text as well.
bool TVelqorimLexer::GetCurrentToken(TToken& Token) const {
  const TSQLCommand* c = Current();
  if (!c || c->CurrentTokenNo < 0 || c->CurrentTokenNo >= c->NumTokens) {
    Token.TokenType = tktNone;
    return false;
  }
  Token = c->Tokens[static_cast<size_t>(c->CurrentTokenNo)];
  return true;
}

bool TVelqorimLexer::LookNextToken(TToken& Token) const {
  const TSQLCommand* c = Current();
  if (!c || c->CurrentTokenNo + 1 < 0 || c->CurrentTokenNo + 1 >= c->NumTokens) {
    Token.TokenType = tktNone;
    Token.Text.clear();
    return false;
  }
  Token = c->Tokens[static_cast<size_t>(c->CurrentTokenNo + 1)];
  return true;
}

// Moves on even when nothing follows. With three tokens and the cursor on 2, it returns false and
// leaves the cursor at 3, where GetCurrentToken fails too; further calls stay there.
bool TVelqorimLexer::GetNextToken(TToken& Token) {
  const bool found = LookNextToken(Token);
  if (TSQLCommand* c = Current(); c && c->CurrentTokenNo < c->NumTokens) c->CurrentTokenNo++;
  return found;
}

void TVelqorimLexer::SkipToken() {
  if (TSQLCommand* c = Current(); c && c->CurrentTokenNo < c->NumTokens) c->CurrentTokenNo++;
}

// TokenTypes is a set of bits, one per token type. The cursor stops on the match, passing over the
// tokens between. Without a match it stays on the last token, unlike GetNextToken, which steps
// past it.
bool TVelqorimLexer::GetNextSpecifiedToken(TToken& Token, TTokenTypes TokenTypes) {
  bool found;
  while ((found = LookNextToken(Token))) {
    if (TSQLCommand* c = Current()) c->CurrentTokenNo++;
    if (TokenTypes & TokenTypeBit(Token.TokenType)) break;
  }
  return found;
}

// Gives 0 both for the first token and when no command is current.
int TVelqorimLexer::GetCurrentTokenNo() const {
  const TSQLCommand* c = Current();
  return c ? c->CurrentTokenNo : 0;
}

// Stores the number unchecked and leaves the range test to GetCurrentToken, whose result tells
// whether a token is there.
bool TVelqorimLexer::SetCurrentTokenNo(int TokenNo, TToken& Token) {
  if (TSQLCommand* c = Current()) c->CurrentTokenNo = TokenNo;
  return GetCurrentToken(Token);
}

bool TVelqorimLexer::SetCurrentTokenNo(int TokenNo) {
  TSQLCommand* c = Current();
  if (!c) return false;
  c->CurrentTokenNo = TokenNo;
  return TokenNo < c->NumTokens;
}

// Makes the new command current, so that the tokens added next go into it.
void TVelqorimLexer::AddCommand() {
  Commands.emplace_back();
  NumCommands = static_cast<int32_t>(Commands.size());
  CurrentCommandNo = NumCommands - 1;
}

// The copy is a temporary, so this calls the moving overload below and not itself.
void TVelqorimLexer::AddToken(const TToken& Token) { AddToken(TToken(Token)); }

// Adds to the current command, so one must be current unless the list is empty. While tokenizing
// that is the last command, which is where Tok looks.
void TVelqorimLexer::AddToken(TToken&& Token) {
  if (Commands.empty()) AddCommand();
  TSQLCommand& c = *Current();
  // A statement's tokens are seldom more: they are not moved again and again as they come.
  if (c.Tokens.empty()) c.Tokens.reserve(16);
  c.Tokens.push_back(std::move(Token));
  // NumTokens has to follow the list's size, as the cursor methods take their bounds from it.
  c.NumTokens = static_cast<int32_t>(c.Tokens.size());
  c.CurrentTokenNo = c.NumTokens - 1;
}

String TVelqorimLexer::Test(bool bShowDetails) const {
  const String br = "\r\n";
  String out = "Number of commands: " + std::to_string(NumCommands);
  for (int i = 0; i < NumCommands; ++i) {
    out += br + "Command #" + std::to_string(i + 1) + ":" + br;
    for (const TToken& t : Commands[static_cast<size_t>(i)].Tokens) {
      out += t.Text + br;
      if (!bShowDetails) continue;
      out += String("Type = ") + TokenTypeNames[t.TokenType] + br;
      out += t.ReservedWord == rwNone ? String("ReservedWord = None")
                                      : String("ReservedWord = ") + ABSReservedWords[t.ReservedWord];
      out += br + "Line = " + std::to_string(t.LineNum) + br + "Column = " + std::to_string(t.ColumnNum) + br + br;
    }
  }
  return out;
}

// Passing rwNone as Word asks whether the token is a reserved word at all, whichever it is.
bool IsReservedWord(const TToken& Token, TReservedWord Word) {
  return Token.TokenType == tktReservedWord && (Token.ReservedWord == Word || Word == rwNone);
}

// EndToken takes a negative result to mean that the text is not a reserved word.
int FindReservedWord(const String& Text) { return ReservedWordNumber(Text); }
