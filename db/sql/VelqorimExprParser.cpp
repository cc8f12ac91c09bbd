// The expression parser: recursive descent over one command's tokens.
//
// Conditions backtrack between a few alternatives; value expressions are
// parsed in one pass and then classified (numeric, date-time or text), so
// that nested parentheses cost linear time instead of one re-parse per
// alternative and level.
#include <cmath>
#include <cstdlib>

#include "db/sql/VelqorimExprUtil.h"
#include "db/support/DAZUnicode.h"

namespace {

// BuildComparison uses this to pick the constant types for which a comparison with a column gives
// up three-valued logic or becomes a NULL test.
bool IsStringOrDateType(TABSBaseFieldType t) {
  return IsStringBaseFieldType(t) || IsDateTimeBaseFieldType(t);
}

}  // namespace

// The parser holds no state besides the reference E: the current token, the lexer and the option
// flags live in the expression. A parse method answers nullptr or false when its construct does
// not start at the current token, and the caller then tries another reading. Once a keyword or
// operator has settled the construct, a missing piece mostly raises an exception instead.
class TVelqorimExprParser {
 public:
  // Loads the first token, so the expression's lexer pointer has to be set before a parser is
  // constructed. The entry points test Token for the end of input right after this.
  explicit TVelqorimExprParser(TVelqorimExpression& Expr) : E(Expr) { Cur(); }

  // OR binds loosest, so its operands are whole AND terms. Repeated ORs nest to the left: "a OR b
  // OR c" becomes OR(OR(a, b), c).
  TVelqorimExprNodePtr ParseSearchCondition();
  // Collects signed terms and the operators between them in one flat pass, then chooses a node
  // form from what the terms are. The type of an expression is therefore settled only after its
  // last term has been read.
  TVelqorimExprNodePtr ParseValueExpression();
  // Answers nullptr with the position unchanged unless SELECT stands here or right after one "(".
  // Both flags go to the subquery node: comparison sides ask for one field and one row, IN lists
  // and quantifiers for one field only.
  TVelqorimExprNodePtr ParseSubquery(bool OneField, bool OneRow);

 private:
  // What a primary is, for classifying the expression around it.
  enum class Kind { Value, NumericFunction, StringFunction, Datetime, Other };
  // The sign stays apart from the node until the operand is built into a tree, because the
  // classification in ParseValueExpression looks at the bare node to find constants.
  struct Operand {
    TVelqorimExprNodePtr node;
    Kind kind = Kind::Value;
    bool negated = false;
    bool compound = false;  // a product or quotient of several factors
  };

  // Token access ----------------------------------------------------------
  bool Cur() {
    // Past the last token the text is cleared, so an error message raised there does not quote the
    // previous token.
    if (E.LLex->GetCurrentToken(E.Token)) return true;
    E.Token.Text.clear();
    return false;
  }
  void Next() {
    E.LLex->SkipToken();
    Cur();
  }
  int Pos() const { return E.LLex->GetCurrentTokenNo(); }
  // The lexer position and E.Token have to move together: the tests below read only E.Token, while
  // Next and the look-ahead work from the lexer's position.
  void Restore(int p) {
    E.LLex->SetCurrentTokenNo(p);
    Cur();
  }
  bool AtEnd() const { return E.Token.TokenType == tktNone; }
  bool IsWord(TReservedWord w) const { return IsReservedWord(E.Token, w); }
  // Operators reach the parser as tktString tokens. A quoted '+' has the type tktQuotedString, so
  // it is not mistaken for the operator.
  bool IsOp(const char* op) const { return E.Token.TokenType == tktString && E.Token.Text == op; }
  bool Is(TTokenType t) const { return E.Token.TokenType == t; }
  // Looks one token ahead without moving, so no Restore is needed afterwards.
  bool NextIs(TTokenType t) const {
    TToken next;
    return E.LLex->LookNextToken(next) && next.TokenType == t;
  }

  // Errors ------------------------------------------------------------------
  [[noreturn]] void Expected(int code, const String& what) {
    // The format puts quotes around the whole of what. Callers naming several choices therefore
    // leave out the outermost quotes: "a' or 'b" prints as 'a' or 'b'. Since this method does not
    // return, callers may leave a variable unset on the path that ends here.
    throw EABSException(code, "Token '%s' expected, but '%s' found at line %d, column %d",
                        {what, E.Token.Text, E.Token.LineNum, E.Token.ColumnNum});
  }
  [[noreturn]] void ArgumentExpected(int code, const String& function) {
    throw EABSException(code, "Argument expected for function '%s' at line %d, column %d",
                        {function, E.Token.LineNum, E.Token.ColumnNum});
  }
  [[noreturn]] void StringArgumentExpected(int code, const String& function) {
    throw EABSException(code, "String argument expected for function '%s', but '%s' found at line %d, column %d",
                        {function, E.Token.Text, E.Token.LineNum, E.Token.ColumnNum});
  }
  [[noreturn]] void BooleanExpected(int code) {
    throw EABSException(code, "Boolean expression expected, but '%s' found at line %d, column %d",
                        {E.Token.Text, E.Token.LineNum, E.Token.ColumnNum});
  }
  // Checks the token and steps over it. On a mismatch the token stays current, so the message
  // shows its text and position.
  void Expect(TTokenType t, int code, const char* what) {
    if (!Is(t)) Expected(code, what);
    Next();
  }

  // One level of the statement's nesting (a few per parenthesis level).
  struct DepthGuard : TVelqorimNesting {
    // Held as a local in ParseSearchCondition, ParseBooleanPrimary, ParseValueExpression and
    // ParsePrimary. Recursion through nested input passes at least one of them, so a new recursive
    // path should keep to that.
    explicit DepthGuard(TVelqorimExprParser& p) : TVelqorimNesting(*p.E.LLex, p.E.Token) {}
  };

  // Conditions --------------------------------------------------------------
  TVelqorimExprNodePtr ParseBooleanTerm();
  TVelqorimExprNodePtr ParseBooleanFactor();
  TVelqorimExprNodePtr ParseBooleanTest();
  TVelqorimExprNodePtr ParseBooleanPrimary();
  TVelqorimExprNodePtr ParsePredicate();
  TVelqorimExprNodePtr ParseRowValueConstructor();
  TVelqorimExprNodePtr BuildComparison(TABSDataOperator op, TVelqorimExprNodePtr a, TVelqorimExprNodePtr b);
  TVelqorimExprNodePtr ParseLikeRest(TVelqorimExprNodePtr value, bool negated);
  TVelqorimExprNodePtr ParseInRest(TVelqorimExprNodePtr value, bool negated);
  bool ParseComparisonOperator(TABSDataOperator& op);

  // Values ------------------------------------------------------------------
  bool ParseOperand(Operand& out);
  bool ParseFactor(Operand& out);
  bool ParsePrimary(Operand& out);
  TVelqorimExprNodePtr ParseValueExpressionPrimary();
  TVelqorimExprNodePtr ParseUnsignedLiteral();
  TVelqorimExprNodePtr ParseColumnReference();
  TVelqorimExprNodePtr ParseSetFunction();
  // 30522 for a numeric literal beyond the range of its type.
  [[noreturn]] void RaiseLiteralOutOfRange();
  TVelqorimExprNodePtr ParseCast();
  TVelqorimExprNodePtr ParseCaseSpecification();
  TVelqorimExprNodePtr ParseCoalesce();
  TVelqorimExprNodePtr ParseDatetimePrimary();
  TVelqorimExprNodePtr ParseNumericFunction();
  TVelqorimExprNodePtr ParseStringFunction();
  TVelqorimExprNodePtr ParseMimeToBin();
  TVelqorimExprNodePtr ParseNullOrBooleanLiteral();
  TVelqorimExprNodePtr RequireValue(int code, const String& function);

  // A doSUB node with a single child is the unary minus. Subtraction is built from it too, as an
  // addition with a negated term.
  static TVelqorimExprNodePtr Negated(TVelqorimExprNodePtr n) {
    auto s = std::make_unique<TVelqorimExprNodeArithmetic>(doSUB);
    s->AddChild(std::move(n));
    return s;
  }
  // Moves the node out of the operand, so it may be called once per operand. Any check that needs
  // o.node has to come before.
  static TVelqorimExprNodePtr SignedNode(Operand& o) {
    return o.negated ? Negated(std::move(o.node)) : std::move(o.node);
  }
  // One n-ary addition of terms[from..], subtracted terms negated.
  static TVelqorimExprNodePtr SumOfTerms(std::vector<Operand>& terms, const std::vector<String>& ops, size_t from) {
    // The operator ops[i - 1] stands before terms[i], so "a - b + c" with from 0 gives ADD(a,
    // SUB(b), c). The operator before terms[from] is not applied here; a caller passing from above
    // 0 has to deal with it.
    auto n = std::make_unique<TVelqorimExprNodeArithmetic>(doADD);
    for (size_t i = from; i < terms.size(); ++i) {
      TVelqorimExprNodePtr term = SignedNode(terms[i]);
      // A subtracted term with a sign of its own gets two minus nodes: "a - -b" gives ADD(a,
      // SUB(SUB(b))).
      n->AddChild(i > from && ops[i - 1] == "-" ? Negated(std::move(term)) : std::move(term));
    }
    return n;
  }

  // Not owned; the expression and the lexer it points to must outlive the parser.
  TVelqorimExpression& E;
};

// ---------------------------------------------------------------------------
// Conditions

TVelqorimExprNodePtr TVelqorimExprParser::ParseSearchCondition() {
  DepthGuard guard(*this);
  TVelqorimExprNodePtr left = ParseBooleanTerm();
  // Nothing has been settled yet, so the caller decides whether a missing condition is an error.
  // After an OR it is one at once.
  if (!left) return nullptr;
  while (IsWord(rwOR)) {
    Next();
    TVelqorimExprNodePtr right = ParseBooleanTerm();
    if (!right) BooleanExpected(30070);
    auto n = std::make_unique<TVelqorimExprNodeBoolean>(doOR);
    n->AddChild(std::move(left));
    n->AddChild(std::move(right));
    left = std::move(n);
  }
  return left;
}

// Unlike OR, all factors of one AND chain become children of a single node: "a AND b AND c" gives
// AND(a, b, c). A lone factor is returned without a wrapper.
TVelqorimExprNodePtr TVelqorimExprParser::ParseBooleanTerm() {
  TVelqorimExprNodePtr first = ParseBooleanFactor();
  if (!first || !IsWord(rwAND)) return first;
  auto n = std::make_unique<TVelqorimExprNodeBoolean>(doAND);
  n->AddChild(std::move(first));
  while (IsWord(rwAND)) {
    Next();
    TVelqorimExprNodePtr f = ParseBooleanFactor();
    if (!f) BooleanExpected(30069);
    n->AddChild(std::move(f));
  }
  return n;
}

// NOT binds tighter than AND and covers a following IS test, so "NOT a IS TRUE" negates the whole
// test.
TVelqorimExprNodePtr TVelqorimExprParser::ParseBooleanFactor() {
  const int start = Pos();
  if (!IsWord(rwNOT)) return ParseBooleanTest();
  Next();
  TVelqorimExprNodePtr test = ParseBooleanTest();
  if (!test) {
    // Steps back onto NOT, so that the caller's error message names it rather than the token
    // behind it.
    Restore(start);
    return nullptr;
  }
  auto n = std::make_unique<TVelqorimExprNodeBoolean>(doNOT);
  n->AddChild(std::move(test));
  return n;
}

TVelqorimExprNodePtr TVelqorimExprParser::ParseBooleanTest() {
  TVelqorimExprNodePtr primary = ParseBooleanPrimary();
  // "value IS NULL" has already been read by ParsePredicate. What arrives here is IS after a bare
  // value, a Boolean literal or a finished condition, and after it only TRUE, FALSE and UNKNOWN
  // are accepted; "(a = 1) IS NULL" raises 30067.
  if (!primary || !IsWord(rwIS)) return primary;
  Next();
  bool negated = false;
  if (IsWord(rwNOT)) {
    negated = true;
    Next();
  }
  TABSDataOperator op;
  if (IsWord(rwTRUE)) op = negated ? doNOT : doUNDEFINED;
  else if (IsWord(rwFALSE)) op = negated ? doUNDEFINED : doNOT;
  else if (IsWord(rwUNKNOWN)) op = negated ? doISNOTNULL : doISNULL;
  else Expected(30067, "TRUE, FALSE or UNKNOWN");
  Next();
  // doUNDEFINED marks the forms that need no node of their own, so the primary is passed on as it
  // is.
  if (op == doUNDEFINED) return primary;
  auto n = std::make_unique<TVelqorimExprNodeBoolean>(op);
  n->AddChild(std::move(primary));
  return n;
}

// Tries three readings of the same tokens: a predicate, a condition in parentheses, a bare value.
// The predicate comes first because a "(" may open a value, as in "(a + 1) = 2". For "(a = 1)" the
// predicate reading fails at "=" and the second one succeeds.
TVelqorimExprNodePtr TVelqorimExprParser::ParseBooleanPrimary() {
  DepthGuard guard(*this);
  const int start = Pos();
  if (TVelqorimExprNodePtr p = ParsePredicate()) return p;
  Restore(start);
  if (Is(tktLeftParenthesis)) {
    Next();
    TVelqorimExprNodePtr inner = ParseSearchCondition();
    if (inner && Is(tktRightParenthesis)) {
      Next();
      return inner;
    }
    Restore(start);
  }
  // Reached by a value with no comparison after it, such as a logical column used alone as a
  // condition.
  TVelqorimExprNodePtr value = ParseRowValueConstructor();
  if (!value) Restore(start);
  return value;
}

// Writes op and consumes the token only on success. Two-character operators arrive as one token,
// so no look-ahead is needed to tell "<" from "<=".
bool TVelqorimExprParser::ParseComparisonOperator(TABSDataOperator& op) {
  if (E.Token.TokenType != tktString) return false;
  const String& t = E.Token.Text;
  if (t == "=") op = doEQ;
  else if (t == "<>") op = doNE;
  else if (t == "<") op = doLT;
  else if (t == ">") op = doGT;
  else if (t == "<=") op = doLE;
  else if (t == ">=") op = doGE;
  else return false;
  Next();
  return true;
}

TVelqorimExprNodePtr TVelqorimExprParser::ParseRowValueConstructor() {
  // A query standing as a whole side is taken here with OneRow set, before the value expression's
  // own primary could take it without that demand.
  if (TVelqorimExprNodePtr sub = ParseSubquery(true, true)) return sub;
  return ParseValueExpression();  // the NULL literal is one of its primaries
}

TVelqorimExprNodePtr TVelqorimExprParser::ParsePredicate() {
  const int start = Pos();
  if (IsWord(rwEXISTS)) {
    Next();
    // Opening parentheses are counted and the same number is required after the query, so "EXISTS
    // ((SELECT ...))" works. ParseSubquery would accept one pair only.
    int parens = 0;
    while (Is(tktLeftParenthesis)) {
      Next();
      parens++;
    }
    if (!IsWord(rwSELECT)) {
      Restore(start);
      return nullptr;
    }
    auto sub = std::make_unique<TVelqorimExprNodeSubquery>(false, false, E.LDataset, E.LLex);
    // The subquery node reads its query from the shared lexer, which leaves E.Token stale. It has
    // to be reloaded before the next test.
    Cur();
    for (int i = 0; i < parens; ++i) {
      if (!Is(tktRightParenthesis))
        throw EABSException(30492, "Missing symbol ')' at line %d, column %d", {E.Token.LineNum, E.Token.ColumnNum});
      Next();
    }
    auto n = std::make_unique<TVelqorimExprNodeBoolean>(doEXISTS);
    n->AddChild(std::move(sub));
    return n;
  }

  TVelqorimExprNodePtr value = ParseRowValueConstructor();
  if (!value) {
    Restore(start);
    return nullptr;
  }
  // Kept for a Boolean literal. In "TRUE IS FALSE" the IS is read below, found not to lead to NULL
  // and handed back, so that ParseBooleanTest can read it.
  const int afterValue = Pos();
  TABSDataOperator op;
  if (ParseComparisonOperator(op)) {
    TABSQuantifier q = qUNDEFINED;
    if (IsWord(rwALL)) q = qALL;
    else if (IsWord(rwANY) || IsWord(rwSOME)) q = qANY;
    // A quantified comparison needs a query after the quantifier. It takes its logic from
    // F3ValueLogic, whereas an ordinary comparison has it worked out in BuildComparison.
    if (q != qUNDEFINED) {
      const int atQuantifier = Pos();
      Next();
      if (TVelqorimExprNodePtr sub = ParseSubquery(true, false))
        return std::make_unique<TVelqorimExprNodeComparison>(op, q, std::move(value), std::move(sub), E.F3ValueLogic,
                                                             E.FCaseInsensitive, false);
      // Without a query the quantifier is no longer treated as one, and the right side is parsed
      // from that very token.
      Restore(atQuantifier);
    }
    TVelqorimExprNodePtr right = ParseRowValueConstructor();
    if (!right) {
      Restore(start);
      return nullptr;
    }
    return BuildComparison(op, std::move(value), std::move(right));
  }
  bool negated = false;
  // A NOT here belongs to LIKE, BETWEEN or IN. If none of them follows, the restores at the end of
  // the method give it back.
  if (IsWord(rwNOT)) {
    negated = true;
    Next();
  }
  if (IsWord(rwLIKE)) {
    Next();
    if (TVelqorimExprNodePtr n = ParseLikeRest(std::move(value), negated)) return n;
    Restore(start);
    return nullptr;
  }
  if (IsWord(rwBETWEEN)) {
    Next();
    TVelqorimExprNodePtr low = ParseRowValueConstructor();
    // This AND belongs to BETWEEN. The lower bound is read as a value, and values stop at AND, so
    // in "a BETWEEN 1 AND 5 AND b = 2" the first AND is taken here and the second is left to
    // ParseBooleanTerm.
    if (low && IsWord(rwAND)) {
      Next();
      if (TVelqorimExprNodePtr high = ParseRowValueConstructor()) {
        auto n = std::make_unique<TVelqorimExprNodeBoolean>(negated ? doNOTBETWEEN : doBETWEEN);
        n->AddChild(std::move(value));
        n->AddChild(std::move(low));
        n->AddChild(std::move(high));
        return n;
      }
    }
    Restore(start);
    return nullptr;
  }
  if (IsWord(rwIN)) {
    Next();
    return ParseInRest(std::move(value), negated);
  }
  // Handles IS [NOT] NULL alone. With any other word the position goes back to just after the
  // value.
  if (!negated && IsWord(rwIS)) {
    Next();
    bool isNot = false;
    if (IsWord(rwNOT)) {
      isNot = true;
      Next();
    }
    if (IsWord(rwNULL)) {
      Next();
      auto n = std::make_unique<TVelqorimExprNodeBoolean>(isNot ? doISNOTNULL : doISNULL);
      n->AddChild(std::move(value));
      return n;
    }
  }
  // A Boolean literal alone is a predicate of its own.
  Restore(afterValue);
  if (auto* c = dynamic_cast<TVelqorimExprNodeConst*>(value.get()); c && c->Value.DataType() == bftLogical)
    return value;
  // Any other value without an operator is no predicate. Answering nullptr from the start position
  // lets ParseBooleanPrimary try its other two readings.
  Restore(start);
  return nullptr;
}

// Takes over both sides, adapts constants for partial matching, turns some comparisons with NULL
// into NULL tests and otherwise decides between two- and three-valued logic. The order matters:
// the last steps look at constants as the first one left them.
TVelqorimExprNodePtr TVelqorimExprParser::BuildComparison(TABSDataOperator op, TVelqorimExprNodePtr a,
                                                         TVelqorimExprNodePtr b) {
  bool partial = false;
  if (E.FPartialKey) {
    for (TVelqorimExprNodePtr* side : {&a, &b}) {
      auto* c = dynamic_cast<TVelqorimExprNodeConst*>(side->get());
      if (!c || c->Value.IsNull() || !c->Value.IsStringDataType()) continue;
      const WideString t = c->Value.GetAsWideString();
      // With FPartialKey on, a string constant ending in "*" asks for a match on its beginning, so
      // 'Ab*' is truncated and the comparison flagged as partial. Either side may hold it; without
      // the trailing "*" the comparison stays an exact one.
      if (!t.empty() && t.back() == u'*') {
        c->TruncateForPartialCompare();
        partial = true;
      }
    }
  }
  auto* fa = dynamic_cast<TVelqorimExprNodeField*>(a.get());
  auto* fb = dynamic_cast<TVelqorimExprNodeField*>(b.get());
  auto* ca = dynamic_cast<TVelqorimExprNodeConst*>(a.get());
  auto* cb = dynamic_cast<TVelqorimExprNodeConst*>(b.get());
  // Set only if one side is a column and the other a constant, in either order. Two columns, two
  // constants or any computed side leave it null.
  TVelqorimExprNodeConst* fieldConst = fa && cb ? cb : fb && ca ? ca : nullptr;
  // An empty quoted literal arrives as a NULL of text type, so "Name = ''" becomes "Name IS NULL"
  // and "Name <> ''" becomes "Name IS NOT NULL". The word NULL is typed as an integer and is not
  // rewritten; "Name = NULL" goes on to the comparison below.
  if (fieldConst && (op == doEQ || op == doNE) && fieldConst->Value.IsNull() &&
      IsStringOrDateType(fieldConst->Value.DataType())) {
    auto n = std::make_unique<TVelqorimExprNodeBoolean>(op == doEQ ? doISNULL : doISNOTNULL);
    n->AddChild(fa ? std::move(a) : std::move(b));
    return n;
  }
  bool threeValued = true;
  // A column against a NULL, text or date-time constant is compared without three-valued logic;
  // "Price = 5" keeps it.
  if (fieldConst && (fieldConst->Value.IsNull() || IsStringOrDateType(fieldConst->Value.DataType())))
    threeValued = false;
  const TABSVariant& va = a->Value;
  const TABSVariant& vb = b->Value;
  const bool constA = ca != nullptr, constB = cb != nullptr;
  // Values at parse time: a constant's own, NULL for anything else.
  const bool nullA = !constA || va.IsNull(), nullB = !constB || vb.IsNull();
  // The same holds for a text constant against anything whose value is not known yet: "UPPER(Name)
  // = 'X'" has a non-null text on the right and a computed left side, so threeValued becomes
  // false. Two non-null constants such as 'a' = 'b' keep it true.
  if ((constA && !va.IsNull() && va.IsStringDataType() && nullB) ||
      (constB && !vb.IsNull() && vb.IsStringDataType() && nullA))
    threeValued = false;
  return std::make_unique<TVelqorimExprNodeComparison>(op, std::move(a), std::move(b), threeValued,
                                                       E.FCaseInsensitive, partial);
}

// Reads what follows LIKE. Answers nullptr only when the pattern is missing; a bad ESCAPE raises.
TVelqorimExprNodePtr TVelqorimExprParser::ParseLikeRest(TVelqorimExprNodePtr value, bool negated) {
  TVelqorimExprNodePtr pattern = ParseRowValueConstructor();
  if (!pattern) return nullptr;
  String escape;
  bool hasEscape = false;
  if (IsWord(rwESCAPE)) {
    Next();
    hasEscape = true;
    escape = Is(tktParameter) && E.Token.ParamValue ? AnsiToUTF8(E.Token.ParamValue->GetAsAnsiString())
                                                    : E.Token.Text;
    // The length is counted in UTF-16 units, so an empty text is refused, and so is a character
    // that needs a surrogate pair.
    if (AtEnd() || UTF8ToUTF16(escape).size() != 1)
      throw EABSException(20294, "Invalid escape character length (should be a single character) at line %d, column %d",
                          {E.Token.LineNum, E.Token.ColumnNum});
    Next();
  }
  auto* c = dynamic_cast<TVelqorimExprNodeConst*>(pattern.get());
  // A constant pattern that means no more than a partial match becomes an "=" or "<>" comparison
  // with the partial flag. An ESCAPE clause rules this out, because it changes how the pattern has
  // to be read.
  if (!hasEscape && c && c->IsLikePatternEqualToPartialComparePattern()) {
    c->TruncateForPartialCompare();
    return std::make_unique<TVelqorimExprNodeComparison>(negated ? doNE : doEQ, std::move(value), std::move(pattern),
                                                         false, E.FCaseInsensitive, true);
  }
  auto n = std::make_unique<TVelqorimExprNodeBoolean>(negated ? doNOTLIKE : doLIKE, E.FCaseInsensitive, false, escape);
  n->AddChild(std::move(value));
  n->AddChild(std::move(pattern));
  return n;
}

// Builds one node whose first child is the tested value and whose further children are the list
// items, or one subquery. Once IN has been read there is no way back, so errors are raised here
// rather than answered with nullptr.
TVelqorimExprNodePtr TVelqorimExprParser::ParseInRest(TVelqorimExprNodePtr value, bool negated) {
  auto n = std::make_unique<TVelqorimExprNodeBoolean>(negated ? doNOTIN : doIN);
  n->AddChild(std::move(value));
  if (!Is(tktLeftParenthesis)) Expected(ErrSyntax, "(");
  TToken next;
  // Only peeks behind the parenthesis, because ParseSubquery wants to read the "(" itself.
  if (E.LLex->LookNextToken(next) && IsReservedWord(next, rwSELECT)) {
    n->AddChild(ParseSubquery(true, false));
    return n;
  }
  Next();
  while (!Is(tktRightParenthesis)) {
    TVelqorimExprNodePtr item = ParseValueExpression();
    // This also ends the loop when the input stops before ")": no value can be read at the end, so
    // the exception is raised.
    if (!item) Expected(ErrSyntax, "value");
    n->AddChild(std::move(item));
    if (Is(tktComma)) Next();
  }
  // The tested value is the first child, so fewer than two children means an empty list: "IN ()"
  // is refused.
  if (n->ChildCount() < 2) Expected(ErrSyntax, "value");
  Next();
  return n;
}

// A query, bare or in one pair of parentheses: further parentheses group a
// value around it (as in "((SELECT a) + 1) = 2") and are the primaries' to read.
TVelqorimExprNodePtr TVelqorimExprParser::ParseSubquery(bool OneField, bool OneRow) {
  const int start = Pos();
  const bool bracketed = Is(tktLeftParenthesis);
  if (bracketed) Next();
  if (!IsWord(rwSELECT)) {
    Restore(start);
    return nullptr;
  }
  auto sub = std::make_unique<TVelqorimExprNodeSubquery>(OneField, OneRow, E.LDataset, E.LLex);
  // The node has moved the lexer past the query; the token is reloaded before the closing
  // parenthesis is checked.
  Cur();
  if (bracketed) Expect(tktRightParenthesis, ErrSyntax, ")");
  return sub;
}

// ---------------------------------------------------------------------------
// Value expressions

TVelqorimExprNodePtr TVelqorimExprParser::ParseValueExpression() {
  DepthGuard guard(*this);
  const int start = Pos();
  std::vector<Operand> terms;
  // Holds one entry fewer than terms: ops[i] stands between terms[i] and terms[i + 1].
  std::vector<String> ops;
  Operand first;
  if (!ParseOperand(first)) {
    Restore(start);
    return nullptr;
  }
  terms.push_back(std::move(first));
  while (IsOp("+") || IsOp("-") || IsOp("||")) {
    ops.push_back(E.Token.Text);
    Next();
    Operand next;
    // After an operator an operand is compulsory, so this raises instead of backtracking.
    if (!ParseOperand(next)) Expected(ErrSyntax, "expression");
    terms.push_back(std::move(next));
  }
  if (terms.size() == 1) return SignedNode(terms[0]);

  // A single "||" makes the whole chain a concatenation, whatever its operands are.
  const bool concat = std::find(ops.begin(), ops.end(), "||") != ops.end();
  // Products and numeric functions are numbers, while date-time values, text functions and Boolean
  // literals are not. Of plain values only a constant shows its type here; a column is taken as
  // possibly numeric. So "a + b" is a sum, but "a + 'x'" becomes text.
  auto nonNumeric = [](const Operand& o) {
    if (o.compound || o.kind == Kind::NumericFunction) return false;
    if (o.kind != Kind::Value) return true;
    auto* c = dynamic_cast<TVelqorimExprNodeConst*>(o.node.get());
    return c && !c->Value.IsNumericDataType();
  };
  bool numeric = !concat;
  for (const Operand& o : terms) numeric = numeric && !nonNumeric(o);
  if (numeric) return SumOfTerms(terms, ops, 0);
  // For example, "CURRENT_DATE - 7" gives ADD(CURRENT_DATE, SUB(7)). The first operator sits in
  // the sign node, since SumOfTerms leaves it out.
  if (!concat && terms[0].kind == Kind::Datetime) {
    // date-time +/- value: the rest is one value expression.
    auto n = std::make_unique<TVelqorimExprNodeArithmetic>(doADD);
    n->AddChild(SignedNode(terms[0]));
    TVelqorimExprNodePtr rest = terms.size() == 2 ? SignedNode(terms[1]) : SumOfTerms(terms, ops, 1);
    auto sign = std::make_unique<TVelqorimExprNodeArithmetic>(ops[0] == "-" ? doSUB : doADD);
    sign->AddChild(std::move(rest));
    n->AddChild(std::move(sign));
    return n;
  }
  // Text: every operand joins the concatenation; a subtracted date-time
  // operand makes the text - date-time form.
  if (!concat && terms.size() == 2 && ops[0] == "-" && terms[1].kind == Kind::Datetime) {
    auto n = std::make_unique<TVelqorimExprNodeArithmetic>(doADD);
    n->AddChild(SignedNode(terms[0]));
    n->AddChild(Negated(SignedNode(terms[1])));
    return n;
  }
  auto n = std::make_unique<TVelqorimExprNodeStringFunction>(doCONCAT);
  for (size_t i = 0; i < terms.size(); ++i) {
    // "+" and "||" both join texts, but "-" has no meaning between them, so "'a' + b - c" is
    // refused.
    if (i > 0 && ops[i - 1] == "-") Expected(ErrSyntax, "||");
    n->AddChild(SignedNode(terms[i]));
  }
  return n;
}

// A term: factors joined by "*" and "/".
bool TVelqorimExprParser::ParseOperand(Operand& out) {
  if (!ParseFactor(out)) return false;
  while (IsOp("*") || IsOp("/")) {
    const TABSDataOperator op = IsOp("*") ? doMUL : doDIV;
    Next();
    Operand right;
    if (!ParseFactor(right)) Expected(ErrSyntax, "expression");
    // Each step wraps what has been read so far, so the chain groups to the left: "a / b * c"
    // gives MUL(DIV(a, b), c).
    auto n = std::make_unique<TVelqorimExprNodeArithmetic>(op);
    n->AddChild(SignedNode(out));
    n->AddChild(SignedNode(right));
    out.node = std::move(n);
    // The sign now sits inside the product, as "-a * b" gives MUL(SUB(a), b). Left set, it would
    // be applied a second time when the operand is used.
    out.negated = false;
    out.compound = true;
    out.kind = Kind::Value;
  }
  return true;
}

// Takes at most one sign and only records it; a leading "+" leaves no trace in the tree. If no
// primary follows, the sign is given back as well.
bool TVelqorimExprParser::ParseFactor(Operand& out) {
  const int start = Pos();
  bool negated = false;
  if (IsOp("+") || IsOp("-")) {
    negated = IsOp("-");
    Next();
  }
  if (!ParsePrimary(out)) {
    Restore(start);
    return false;
  }
  out.negated = negated;
  return true;
}

bool TVelqorimExprParser::ParsePrimary(Operand& out) {
  DepthGuard guard(*this);
  // The alternatives are tried in this order, and one that does not apply leaves the position
  // unchanged. The kind recorded beside each is what ParseValueExpression classifies by, so a new
  // primary needs a kind that fits its result.
  static const struct {
    TVelqorimExprNodePtr (TVelqorimExprParser::*parse)();
    Kind kind;
  } primaries[] = {{&TVelqorimExprParser::ParseNullOrBooleanLiteral, Kind::Other},
                   {&TVelqorimExprParser::ParseDatetimePrimary, Kind::Datetime},
                   {&TVelqorimExprParser::ParseValueExpressionPrimary, Kind::Value},
                   {&TVelqorimExprParser::ParseNumericFunction, Kind::NumericFunction},
                   {&TVelqorimExprParser::ParseStringFunction, Kind::StringFunction},
                   {&TVelqorimExprParser::ParseMimeToBin, Kind::Other}};
  for (const auto& p : primaries) {
    if (TVelqorimExprNodePtr n = (this->*p.parse)()) {
      out.node = std::move(n);
      // The NULL literal counts as a value: it joins numbers and texts alike.
      out.kind = p.kind == Kind::Other && out.node->Value.DataType() == bftSignedInt32 ? Kind::Value : p.kind;
      return true;
    }
  }
  return false;
}

TVelqorimExprNodePtr TVelqorimExprParser::ParseNullOrBooleanLiteral() {
  // Parameters are shared out by type: logical ones are read here, date-time ones in
  // ParseDatetimePrimary, and numbers, texts and blobs as unsigned literals.
  const bool logicalParam = Is(tktParameter) && E.Token.ParamValue && E.Token.ParamValue->DataType() == bftLogical;
  if (!IsWord(rwNULL) && !IsWord(rwTRUE) && !IsWord(rwFALSE) && !logicalParam) return nullptr;
  auto c = std::make_unique<TVelqorimExprNodeConst>();
  if (logicalParam) c->Value.Assign(*E.Token.ParamValue, true);
  else if (IsWord(rwNULL)) c->Value.Clear(bftSignedInt32);
  else c->Value.SetAsBoolean(IsWord(rwTRUE));
  Next();
  return c;
}

TVelqorimExprNodePtr TVelqorimExprParser::ParseValueExpressionPrimary() {
  if (TVelqorimExprNodePtr n = ParseUnsignedLiteral()) return n;
  if (TVelqorimExprNodePtr n = ParseColumnReference()) return n;
  if (TVelqorimExprNodePtr n = ParseSetFunction()) return n;
  if (TVelqorimExprNodePtr n = ParseSubquery(true, false)) return n;
  if (TVelqorimExprNodePtr n = ParseCaseSpecification()) return n;
  if (TVelqorimExprNodePtr n = ParseCoalesce()) return n;
  // A parenthesised expression comes back as a plain value, so the expression around it sees its
  // type only if it is a bare constant.
  if (Is(tktLeftParenthesis)) {
    const int start = Pos();
    Next();
    TVelqorimExprNodePtr inner = ParseValueExpression();
    if (inner && Is(tktRightParenthesis)) {
      Next();
      return inner;
    }
    // Not necessarily an error: in "(a = 1)" the value ends at "=", and stepping back lets
    // ParseBooleanPrimary read the parentheses as a condition.
    Restore(start);
    return nullptr;
  }
  return ParseCast();
}

// Quotes at most the first 32 characters of the literal, to keep the message short.
void TVelqorimExprParser::RaiseLiteralOutOfRange() {
  const String& t = E.Token.Text;
  throw EABSException(30522, "Numeric value '%s' is out of range at line %d, column %d",
                      {t.size() > 32 ? t.substr(0, 32) + "..." : t, E.Token.LineNum, E.Token.ColumnNum});
}

// Signs are not part of a literal; ParseFactor reads them. Answers nullptr without moving when the
// token is no literal, while the successful branches share the Next at the end.
TVelqorimExprNodePtr TVelqorimExprParser::ParseUnsignedLiteral() {
  auto c = std::make_unique<TVelqorimExprNodeConst>();
  if (Is(tktInt)) {
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise look like an overflow of this literal.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(E.Token.Text.c_str(), &end, 10);
    // 12345678901234567890 does not fit 64 bits, so it is read again as a double.
    if (errno == ERANGE || *end != '\0') {
      // Beyond 64 bits an integer literal is a floating value, within a double's range.
      const double d = std::strtod(E.Token.Text.c_str(), nullptr);
      if (!std::isfinite(d)) RaiseLiteralOutOfRange();
      c->Value.SetAsDouble(d);
    } else if (v > -2147483647LL && v < 2147483647LL) {
      c->Value.SetAsInteger(static_cast<int32_t>(v));
    } else {
      c->Value.SetAsInt64(v);
    }
  } else if (Is(tktFloat)) {
    char* end = nullptr;
    errno = 0;
    const long double v = std::strtold(E.Token.Text.c_str(), &end);
    if (*end != '\0') Expected(ErrSyntax, "number");
    if (!std::isfinite(v) || errno == ERANGE) RaiseLiteralOutOfRange();
    // More digits than a double keeps, or a magnitude beyond its range, makes
    // an extended value (as an exported EXTENDED column writes them).
    const String& t = E.Token.Text;
    const size_t mantissaEnd = std::min(t.find_first_of("eE"), t.size());
    // Leading zeros and the point are skipped, so 0.00123 counts three digits. For a literal of
    // zeros only, firstDigit is npos or already at the exponent; the loop does not run and the
    // count stays 0.
    const size_t firstDigit = t.find_first_not_of("0.");
    int digits = 0;
    for (size_t i = firstDigit; i < mantissaEnd; ++i) digits += t[i] >= '0' && t[i] <= '9';
    const double d = static_cast<double>(v);
    // The last test catches a number too small for a double: it would become 0 although the
    // literal is not.
    if (digits > 17 || !std::isfinite(d) || (d == 0 && v != 0)) c->Value.SetAsExtended(v);
    else c->Value.SetAsDouble(std::strtod(t.c_str(), nullptr));
  } else if (Is(tktParameter) && E.Token.ParamValue &&
             (E.Token.ParamValue->IsNumericDataType() || E.Token.ParamValue->IsStringDataType() ||
              E.Token.ParamValue->IsBlobDataType() ||
              (E.Token.ParamValue->IsNull() && E.Token.ParamValue->DataType() == bftUnknown))) {
    c->Value.Assign(*E.Token.ParamValue, true);
  } else if (Is(tktQuotedString)) {
    c->Value.SetAsWideString(UTF8ToUTF16(E.Token.Text));
    // An empty literal is stored as a text NULL. BuildComparison relies on this to turn a
    // comparison with '' into a NULL test.
    if (E.Token.Text.empty()) c->Value.Clear(bftWideVarchar);
    c->Value.TryToReduceWideStringToAnsiString();
  } else if (IsWord(rwDATE) || IsWord(rwTIME) || IsWord(rwTIMESTAMP)) {
    // Next replaces E.Token, and the word is still needed for the error codes, the conversion and
    // the type of the value.
    const TReservedWord w = E.Token.ReservedWord;
    Next();
    const int missing = w == rwDATE ? 20283 : w == rwTIME ? 20285 : 20287;
    const int bad = w == rwDATE ? 20284 : w == rwTIME ? 20286 : 20288;
    if (!Is(tktQuotedString)) {
      throw EABSException(missing,
                          w == rwDATE ? "Date string expected \"YYYY-MM-DD\", but found \"%s\" at line %d, column %d"
                                      : "Time string expected \"HH:MM:SS\", but found \"%s\" at line %d, column %d",
                          {E.Token.Text, E.Token.LineNum, E.Token.ColumnNum});
    }
    TDateTime v = 0;
    bool ok;
    try {
      ok = w == rwDATE ? TryStrToSQLDate(E.Token.Text, v)
                       : w == rwTIME ? TryStrToSQLTime(E.Token.Text, v) : TryStrToSQLDateTime(E.Token.Text, v);
    } catch (const EConvertError&) {
      ok = false;
    }
    if (!ok) Expected(bad, w == rwTIME ? "HH:MM:SS" : "YYYY-MM-DD");
    if (w == rwDATE) c->Value.SetAsTDate(v);
    else if (w == rwTIME) c->Value.SetAsTTime(v);
    else c->Value.SetAsTDateTime(v);
  } else {
    return nullptr;
  }
  Next();
  return c;
}

TVelqorimExprNodePtr TVelqorimExprParser::ParseColumnReference() {
  if (!Is(tktString) && !Is(tktBracketedString)) return nullptr;
  // The check covers unbracketed words only, so a column whose name is an operator sign can still
  // be written in brackets, as [+].
  if (Is(tktString) && !E.Token.Text.empty() &&
      (E.Token.Text == "*" || E.Token.Text == "+" || E.Token.Text == "-" || E.Token.Text == "/" ||
       E.Token.Text == "=" || E.Token.Text == "<" || E.Token.Text == ">" || E.Token.Text == "<>" ||
       E.Token.Text == "<=" || E.Token.Text == ">=" || E.Token.Text == "||"))
    return nullptr;  // operators are words to the lexer, never names
  // A word directly before "(" would be a function call, so it is not taken as a column.
  if (NextIs(tktLeftParenthesis)) return nullptr;
  const int start = Pos();
  String table, name = E.Token.Text;
  Next();
  if (Is(tktDot)) {
    Next();
    if (AtEnd()) {
      Restore(start);
      return nullptr;
    }
    // Only the dot shows that the first word was a table: "Orders.Total" is first read as the name
    // Orders, which then moves to table while Total becomes the name.
    table = name;
    name = E.Token.Text;
    Next();
  }
  return std::make_unique<TVelqorimExprNodeField>(E.LCursor, name, table);
}

// For places where an argument is compulsory: the caller supplies its own error code and the
// function name for the message, and need not check for nullptr.
TVelqorimExprNodePtr TVelqorimExprParser::RequireValue(int code, const String& function) {
  TVelqorimExprNodePtr v = ParseValueExpression();
  if (!v) ArgumentExpected(code, function);
  return v;
}

TVelqorimExprNodePtr TVelqorimExprParser::ParseSetFunction() {
  TABSDataOperator op;
  if (IsWord(rwCOUNT)) op = doCOUNT;
  else if (IsWord(rwAVG)) op = doAVG;
  else if (IsWord(rwMAX)) op = doMAX;
  else if (IsWord(rwMIN)) op = doMIN;
  else if (IsWord(rwSUM)) op = doSUM;
  else return nullptr;
  Next();
  if (op == doCOUNT && Is(tktLeftParenthesis)) {
    TToken next;
    if (E.LLex->LookNextToken(next) && next.TokenType == tktString && next.Text == "*") {
      // Two steps, from "(" onto "*" and from there to the token that has to be ")".
      Next();
      Next();
      Expect(tktRightParenthesis, 30073, ")");
      return std::make_unique<TVelqorimExprNodeAggregated>(doCOUNTALL);
    }
  }
  // DISTINCT may stand before "(" or, as in standard SQL, inside it.
  bool distinct = false;
  if (IsWord(rwDISTINCT)) {
    distinct = true;
    Next();
  }
  Expect(tktLeftParenthesis, 30074, "(");
  if (IsWord(rwDISTINCT)) {
    distinct = true;
    Next();
  }
  // The argument moves E.Token on, so its first token is kept to give the error below the place
  // where the argument starts.
  const TToken at = E.Token;
  TVelqorimExprNodePtr arg = RequireValue(30102, OperatorName(op));
  // An aggregate's argument is a value of one row: an aggregate has none.
  if (arg->IsAggregated())
    throw EABSException(30523, "Aggregate function '%s' cannot contain an aggregate at line %d, column %d",
                        {OperatorName(op), at.LineNum, at.ColumnNum});
  Expect(tktRightParenthesis, 30075, ")");
  return std::make_unique<TVelqorimExprNodeAggregated>(op, distinct, std::move(arg));
}

TVelqorimExprNodePtr TVelqorimExprParser::ParseCast() {
  if (!IsWord(rwCAST)) return nullptr;
  Next();
  Expect(tktLeftParenthesis, ErrSyntax, "(");
  TVelqorimExprNodePtr operand;
  if (IsWord(rwNULL)) {
    auto c = std::make_unique<TVelqorimExprNodeConst>();
    c->Value.Clear(bftSignedInt32);
    operand = std::move(c);
    Next();
  } else {
    operand = RequireValue(ErrSyntax, "CAST");
  }
  // Both "CAST(a AS type)" and "CAST(a, type)" are accepted. The operand stops at either word
  // because neither continues a value.
  if (!IsWord(rwAS) && !Is(tktComma)) Expected(ErrSyntax, "AS");
  Next();
  if (AtEnd()) Expected(ErrSyntax, "type");
  const TABSAdvancedFieldType type = SQLTypeNameToAdvancedFieldType(E.Token.Text);
  if (type == aftUnknown || type == aftBytes || type == aftVarBytes || type == aftBlob || type == aftGraphic ||
      type == aftGuid)
    throw EABSException(30077, "Cannot convert an expression to specified type: '%s'",
                        {AdvancedFieldTypeToSQLName(type)});
  Next();
  TVelqorimExprNodePtr size;
  if (Is(tktLeftParenthesis)) {
    Next();
    size = RequireValue(ErrSyntax, "CAST");
    Expect(tktRightParenthesis, 30465, ")");
    // The first parenthesis closes the size, the second the CAST itself, as in "CAST(a AS
    // VARCHAR(10))". Without a size only one is read and the node gets a null size.
    Expect(tktRightParenthesis, 30465, ")");
  } else {
    Expect(tktRightParenthesis, 30076, ")");
  }
  return std::make_unique<TVelqorimExprNodeCast>(std::move(operand), type, std::move(size));
}

TVelqorimExprNodePtr TVelqorimExprParser::ParseCoalesce() {
  if (!IsWord(rwCOALESCE)) return nullptr;
  Next();
  Expect(tktLeftParenthesis, 20275, "(");
  if (Is(tktRightParenthesis))
    throw EABSException(20276, "COALESCE arguments are missing at line %d, column %d",
                        {E.Token.LineNum, E.Token.ColumnNum});
  TVelqorimExprNodeArray nodes;
  for (;;) {
    // A value is required after every comma, so a trailing comma is an error and the list has at
    // least one entry.
    TVelqorimExprNodePtr v = ParseValueExpression();
    if (!v) Expected(ErrSyntax, "expression");
    nodes.push_back(std::move(v));
    if (!Is(tktComma)) break;
    Next();
  }
  Expect(tktRightParenthesis, ErrSyntax, ")");
  return TVelqorimExprNodeCase::CreateCoalesce(std::move(nodes));
}

TVelqorimExprNodePtr TVelqorimExprParser::ParseCaseSpecification() {
  if (!IsWord(rwCASE)) return nullptr;
  Next();
  std::unique_ptr<TVelqorimExprNodeCase> node;
  // WHEN directly after CASE means each branch holds a condition. Otherwise an input expression
  // comes first and the branches hold values to compare with it. The flag also selects the error
  // codes.
  const bool searched = IsWord(rwWHEN);
  auto caseError = [&](int code, const char* what) {
    throw EABSException(code, String(what) + " for CASE function expected, but '%s' found at line %d, column %d",
                        {E.Token.Text, E.Token.LineNum, E.Token.ColumnNum});
  };
  if (searched) {
    node = TVelqorimExprNodeCase::CreateSearchedCase();
  } else {
    TVelqorimExprNodePtr input = ParseValueExpression();
    if (!input) caseError(30467, "Input expression");
    node = TVelqorimExprNodeCase::CreateSimpleCase(std::move(input));
  }
  if (!IsWord(rwWHEN)) Expected(searched ? 30473 : 30468, "WHEN");
  while (IsWord(rwWHEN)) {
    Next();
    TVelqorimExprNodePtr when = searched ? ParseSearchCondition() : ParseValueExpression();
    if (!when) searched ? caseError(30474, "Search Condition") : caseError(30469, "When Expression");
    node->AddWhenExpression(std::move(when));
    if (!IsWord(rwTHEN)) Expected(searched ? 30475 : 30470, "THEN");
    Next();
    TVelqorimExprNodePtr result = ParseValueExpression();
    if (!result) caseError(searched ? 30476 : 30469, "When Expression");
    node->AddResultExpression(std::move(result));
  }
  // Without ELSE nothing is set on the node; the parser does not add a NULL result itself.
  if (IsWord(rwELSE)) {
    Next();
    TVelqorimExprNodePtr e = ParseValueExpression();
    if (!e) caseError(searched ? 30477 : 30471, "'Else Result Expression'");
    node->SetElseResultExpression(std::move(e));
  }
  if (!IsWord(rwEND)) Expected(searched ? 30478 : 30472, "END");
  Next();
  return node;
}

// Everything read here is classed as Kind::Datetime, which is what makes "NOW + 1" date arithmetic
// in ParseValueExpression.
TVelqorimExprNodePtr TVelqorimExprParser::ParseDatetimePrimary() {
  TABSDataOperator op = doUNDEFINED;
  if (IsWord(rwSYSDATE) || IsWord(rwNOW) || IsWord(rwCURRENT_TIMESTAMP)) op = doSYSDATE;
  else if (IsWord(rwCURRENT_TIME)) op = doCURRENT_TIME;
  else if (IsWord(rwCURRENT_DATE)) op = doCURRENT_DATE;
  if (op != doUNDEFINED) {
    Next();
    return std::make_unique<TVelqorimExprNodeDateFunction>(op);
  }
  if (Is(tktParameter) && E.Token.ParamValue && E.Token.ParamValue->IsDateTimeDataType()) {
    auto c = std::make_unique<TVelqorimExprNodeConst>();
    c->Value.Assign(*E.Token.ParamValue, true);
    Next();
    return c;
  }
  if (!IsWord(rwTODATE)) return nullptr;
  Next();
  Expect(tktLeftParenthesis, 30105, "(");
  TVelqorimExprNodePtr arg = RequireValue(30107, "ToDate");
  Expect(tktComma, 30108, ",");
  // The format has to be a literal, because the node receives it as a fixed string and not as an
  // expression to evaluate.
  if (!Is(tktQuotedString))
    throw EABSException(30109, "Const DateFormat string expected, but '%s' found at line %d, column %d",
                        {E.Token.Text, E.Token.LineNum, E.Token.ColumnNum});
  const String format = E.Token.Text;
  Next();
  Expect(tktRightParenthesis, 30106, ")");
  return std::make_unique<TVelqorimExprNodeDateFunction>(doTODATE, std::move(arg), format);
}

TVelqorimExprNodePtr TVelqorimExprParser::ParseNumericFunction() {
  if (IsWord(rwPOS) || IsWord(rwPOSITION)) {
    Next();
    Expect(tktLeftParenthesis, 30078, "(");
    TVelqorimExprNodePtr a = RequireValue(30079, "POS");
    // Accepts "POS(a, b)" and "POSITION(a IN b)". A value expression does not read IN, so the word
    // is still there after the first argument.
    if (!Is(tktComma) && !IsWord(rwIN)) Expected(30080, ",' or 'IN");
    Next();
    TVelqorimExprNodePtr b = RequireValue(30081, "POS");
    Expect(tktRightParenthesis, 30082, ")");
    auto n = std::make_unique<TVelqorimExprNodeStringFunction>(doPOS);
    n->AddChild(std::move(a));
    n->AddChild(std::move(b));
    return n;
  }
  if (IsWord(rwLENGTH)) {
    Next();
    Expect(tktLeftParenthesis, 30083, "(");
    TVelqorimExprNodePtr a = RequireValue(30085, "LENGTH");
    Expect(tktRightParenthesis, 30084, ")");
    auto n = std::make_unique<TVelqorimExprNodeStringFunction>(doLENGTH);
    n->AddChild(std::move(a));
    return n;
  }
  if (IsWord(rwEXTRACT)) {
    Next();
    Expect(tktLeftParenthesis, 20277, "(");
    const char* fields = "YEAR or MONTH or DAY or HOUR or MINUTE or SECOND";
    if (!Is(tktReservedWord)) Expected(20278, fields);
    TABSDateTimeExtractField f;
    switch (E.Token.ReservedWord) {
      case rwYEAR: f = dtefYear; break;
      case rwMONTH: f = dtefMonth; break;
      case rwDAY: f = dtefDay; break;
      case rwHOUR: f = dtefHour; break;
      case rwMINUTE: f = dtefMinute; break;
      case rwSECOND: f = dtefSecond; break;
      // Expected does not return, so f is always set once the switch is left.
      default: Expected(20279, fields);
    }
    Next();
    if (!IsWord(rwFROM)) Expected(20280, "FROM");
    Next();
    // Only a primary is read, not a whole expression: "EXTRACT(YEAR FROM a + 1)" fails at "+",
    // while "EXTRACT(YEAR FROM (a + 1))" works.
    TVelqorimExprNodePtr source = ParseValueExpressionPrimary();
    if (!source) source = ParseDatetimePrimary();
    if (!source) ArgumentExpected(20281, "EXTRACT (... FROM ...)");
    Expect(tktRightParenthesis, 20282, ")");
    return std::make_unique<TVelqorimExprNodeDateFunction>(doEXTRACT, f, std::move(source));
  }
  if (IsWord(rwLAST_AUTOINC)) {
    Next();
    Expect(tktLeftParenthesis, 30086, "(");
    if (AtEnd()) Expected(30334, "table");
    // Table and column are taken as plain token texts, not parsed as column references, so no
    // cursor is involved.
    const String table = E.Token.Text;
    Next();
    bool inMemory = E.FInMemory;
    if (IsWord(rwMEMORY)) {
      // MEMORY after the table name can only switch the in-memory choice on; without it the
      // expression's own setting applies.
      inMemory = true;
      Next();
    }
    Expect(tktComma, 30334, ",");
    if (AtEnd()) Expected(30089, "column");
    const String column = E.Token.Text;
    Next();
    Expect(tktRightParenthesis, 30089, ")");
    return std::make_unique<TVelqorimExprNodeSystem>(doLASTAUTOINC, E.FSessionName, E.FDatabaseName, table, column,
                                                     inMemory);
  }
  if (IsWord(rwROWNUM)) {
    Next();
    return std::make_unique<TVelqorimExprNodeSystem>(doROWNUM, String(), String(), String(), String(), false);
  }
  static const struct {
    TReservedWord word;
    TABSDataOperator op;
  } math[] = {{rwDAZ, doDAZ},   {rwACOS, doACOS}, {rwASIN, doASIN}, {rwATAN, doATAN}, {rwCEIL, doCEIL},
              {rwCOS, doCOS},   {rwEXP, doEXP},   {rwFLOOR, doFLOOR}, {rwLOG, doLOG}, {rwPOWER, doPOWER},
              {rwRAND, doRAND}, {rwROUND, doROUND}, {rwSIGN, doSIGN}, {rwSIN, doSIN}, {rwSQR, doSQR},
              {rwSQRT, doSQRT}};
  for (const auto& m : math) {
    if (!IsWord(m.word)) continue;
    // Taken before Next for the messages. ABSReservedWords is indexed by the enum value, so the
    // two have to stay in step.
    const String name = ABSReservedWords[m.word];
    Next();
    auto n = std::make_unique<TVelqorimExprNodeArithmetic>(m.op);
    if (m.op == doPOWER) {
      Expect(tktLeftParenthesis, 20264, "(");
      n->AddChild(RequireValue(20265, name));
      if (!Is(tktComma))
        throw EABSException(20267, "comma (\",\") expected but not found at line %d, column %d",
                            {E.Token.LineNum, E.Token.ColumnNum});
      Next();
      n->AddChild(RequireValue(20268, name));
      Expect(tktRightParenthesis, 20266, ")");
    } else if (m.op == doROUND) {
      Expect(tktLeftParenthesis, 30502, "(");
      n->AddChild(RequireValue(30503, name));
      // ROUND takes one to three arguments, and the third is possible only after the second.
      if (Is(tktComma)) {
        Next();
        n->AddChild(RequireValue(30504, name));
        if (Is(tktComma)) {
          Next();
          if (!Is(tktReservedWord)) ArgumentExpected(30505, name);
          auto mode = std::make_unique<TVelqorimExprNodeConst>();
          // The rounding mode is stored as the number of its reserved word, so whatever evaluates
          // the node depends on the numbering of TReservedWord.
          mode->Value.SetAsInteger(E.Token.ReservedWord);
          n->AddChild(std::move(mode));
          Next();
        }
      }
      Expect(tktRightParenthesis, 30506, ")");
    } else {
      Expect(tktLeftParenthesis, 20261, "(");
      n->AddChild(RequireValue(20262, name));
      Expect(tktRightParenthesis, 20263, ")");
    }
    return n;
  }
  return nullptr;
}

TVelqorimExprNodePtr TVelqorimExprParser::ParseStringFunction() {
  TABSDataOperator op = doUNDEFINED;
  if (IsWord(rwUPPER)) op = doUPPER;
  else if (IsWord(rwLOWER)) op = doLOWER;
  else if (IsWord(rwTRIM)) op = doTRIM;
  else if (IsWord(rwLTRIM)) op = doLTRIM;
  else if (IsWord(rwRTRIM)) op = doRTRIM;
  if (op != doUNDEFINED) {
    Next();
    Expect(tktLeftParenthesis, 30090, "(");
    TVelqorimExprNodePtr arg = ParseValueExpression();
    Expect(tktRightParenthesis, 30091, ")");
    // The parenthesis is checked first, so "UPPER()" gets as far as this and reports the missing
    // argument, while an unreadable argument already fails at the parenthesis.
    if (!arg) StringArgumentExpected(30092, OperatorName(op));
    auto n = std::make_unique<TVelqorimExprNodeStringFunction>(op);
    n->AddChild(std::move(arg));
    return n;
  }
  if (IsWord(rwSUBSTRING)) {
    Next();
    Expect(tktLeftParenthesis, 30098, "(");
    auto n = std::make_unique<TVelqorimExprNodeStringFunction>(doSUBSTRING);
    n->AddChild(RequireValue(30099, "SUBSTRING"));
    if (!Is(tktComma) && !IsWord(rwFROM)) Expected(30100, ",' or 'from");
    Next();
    n->AddChild(RequireValue(30101, "SUBSTRING"));
    // The length is optional. The separators are tested one by one, so commas and the words FROM
    // and FOR may be mixed.
    if (Is(tktComma) || IsWord(rwFOR)) {
      Next();
      n->AddChild(RequireValue(30101, "SUBSTRING"));
    } else if (!Is(tktRightParenthesis)) {
      Expected(30103, ")' or ',' or 'FOR");
    }
    Expect(tktRightParenthesis, 30104, ")");
    return n;
  }
  if (IsWord(rwTOSTRING)) {
    Next();
    Expect(tktLeftParenthesis, 30093, "(");
    TVelqorimExprNodePtr arg = RequireValue(30094, OperatorName(doTOSTRING));
    if (!Is(tktComma) && !IsWord(rwFROM)) Expected(30095, ",");
    Next();
    if (!Is(tktQuotedString))
      throw EABSException(30096, "Const DateFormat string expected, but '%s' found at line %d, column %d",
                          {E.Token.Text, E.Token.LineNum, E.Token.ColumnNum});
    const String format = E.Token.Text;
    Next();
    Expect(tktRightParenthesis, 30097, ")");
    // A date function node, yet ParsePrimary classes it as a text function, so "ToString(d, '...')
    // + 'x'" is a concatenation.
    return std::make_unique<TVelqorimExprNodeDateFunction>(doTOSTRING, std::move(arg), format);
  }
  return nullptr;
}

TVelqorimExprNodePtr TVelqorimExprParser::ParseMimeToBin() {
  if (!IsWord(rwMIMETOBIN)) return nullptr;
  Next();
  Expect(tktLeftParenthesis, 30479, "(");
  // Only a literal is accepted; a column or a computed text raises.
  if (!Is(tktQuotedString)) StringArgumentExpected(30480, "MimeToBin()");
  auto c = std::make_unique<TVelqorimExprNodeConst>();
  c->Value.SetAsAnsiString(UTF8ToAnsi(E.Token.Text));
  Next();
  Expect(tktRightParenthesis, 30481, ")");
  auto n = std::make_unique<TVelqorimExprNodeBlob>(doMIMETOBIN);
  n->AddChild(std::move(c));
  return n;
}

// ---------------------------------------------------------------------------
// TVelqorimExpression: parsing entries

void TVelqorimExpression::ParseForLocate(TVelqorimExprCursor* Cursor, const String& FieldNames,
                                         const std::vector<TABSVarData>& KeyValues, bool KeyValuesIsArray,
                                         bool CaseInsensitive, bool PartialKey) {
  // Builds the tree directly from names and values, without a lexer: one "=" comparison for each
  // field. The old tree goes first, so a count mismatch leaves the expression without a root.
  ReleaseRoot();
  LCursor = Cursor;
  F3ValueLogic = false;
  std::vector<String> names;
  SplitNameList(names, FieldNames);
  if (names.size() != KeyValues.size())
    throw EABSException(30112, "Count of FieldNames (%d) not equal counts of KeyValues (%d)",
                        {static_cast<int>(names.size()), static_cast<int>(KeyValues.size())});
  TVelqorimExprNodeArray comparisons;
  for (size_t i = 0; i < names.size(); ++i) {
    auto field = std::make_unique<TVelqorimExprNodeField>(Cursor, names[i], String());
    auto key = std::make_unique<TVelqorimExprNodeConst>();
    // A copy, because the type may be changed below and the caller's values have to stay as they
    // are.
    TABSVarData v = KeyValues[i];
    const TABSBaseFieldType ft = field->BaseFieldType();
    if (IsDateTimeBaseFieldType(ft) && (v.VType == varInteger || v.VType == varInt64 || v.VType == varSmallint ||
                                        v.VType == varShortInt || v.VType == varDouble)) {
      // A number given for a date-time field is taken as a date-time serial value, so 2 becomes
      // the date with the serial number 2 instead of an integer constant.
      v.VDouble = v.VType == varDouble ? v.VDouble : static_cast<double>(v.VInteger);
      v.VType = varDate;
    }
    key->Value.SetAsVariant(v);
    comparisons.push_back(std::make_unique<TVelqorimExprNodeComparison>(doEQ, std::move(field), std::move(key), false,
                                                                        CaseInsensitive, PartialKey));
  }
  // An array always gets an AND node, even for a single field.
  if (KeyValuesIsArray) {
    auto n = std::make_unique<TVelqorimExprNodeBoolean>(doAND);
    for (auto& c : comparisons) n->AddChild(std::move(c));
    FRootExprNode = std::move(n);
  } else if (!comparisons.empty()) {
    FRootExprNode = std::move(comparisons[0]);
  }
  // Without names and without an array there is no root at all, hence the second test.
  if (Cursor && FRootExprNode) FRootExprNode->PrepareTypes();
}

void TVelqorimExpression::ParseForFilter(TVelqorimExprCursor* Cursor, const String& Filter, bool CaseInsensitive,
                                         bool PartialKey) {
  LCursor = Cursor;
  // BuildComparison and ParseLikeRest read these flags while parsing, so they have to be set
  // before the parse starts.
  FCaseInsensitive = CaseInsensitive;
  FPartialKey = PartialKey;
  auto lexer = std::make_unique<TVelqorimLexer>(Filter, false, nullptr);
  if (lexer->NumCommands == 0) throw EABSException(30119, "Blank SQL command");
  lexer->GetNextCommand();
  ParseForBooleanExpression(nullptr, lexer.get());
  // Only the ownership moves; the lexer object stays at its address, so LLex, set during the
  // parse, still points to it.
  FOwnedLexer = std::move(lexer);
}

void TVelqorimExpression::ParseForIsAnyRecordMatchCondition(TVelqorimExprCursor* Cursor, const String& FieldName,
                                                            TABSDataOperator Operator,
                                                            const TABSVariant& Value) {
  ReleaseRoot();
  LCursor = Cursor;
  F3ValueLogic = false;
  auto field = std::make_unique<TVelqorimExprNodeField>(Cursor, FieldName, String());
  auto c = std::make_unique<TVelqorimExprNodeConst>();
  c->Value.Assign(Value, true);
  // Compares case-sensitively, on the whole value and without three-valued logic, whatever options
  // the expression carries.
  FRootExprNode = std::make_unique<TVelqorimExprNodeComparison>(Operator, std::move(field), std::move(c), false,
                                                                false, false);
  if (Cursor) FRootExprNode->PrepareTypes();
}

void TVelqorimExpression::ParseForBooleanExpression(TDataSet* Dataset, TVelqorimLexer* Lexer) {
  // The old tree is dropped before parsing and the new one stored only when complete, so a syntax
  // error leaves no root rather than half a one.
  ReleaseRoot();
  LDataset = Dataset;
  LLex = Lexer;
  TVelqorimExprParser p(*this);
  if (Token.TokenType == tktNone)
    throw EABSException(30118, "Unexpected end of SQL command found at line %d, column %d",
                        {Token.LineNum, Token.ColumnNum});
  // Reads as far as the condition goes. Tokens behind it are not an error here; they stay in the
  // lexer for the caller.
  TVelqorimExprNodePtr root = p.ParseSearchCondition();
  if (!root)
    throw EABSException(30066, "Boolean expression expected, but '%s' found at line %d, column %d",
                        {Token.Text, Token.LineNum, Token.ColumnNum});
  FRootExprNode = std::move(root);
  MoveAndNodesToRoot();
  if (LCursor) FRootExprNode->PrepareTypes();
}

void TVelqorimExpression::ParseForValueExpression(TDataSet* Dataset, TVelqorimLexer* Lexer) {
  LLex = Lexer;
  LDataset = Dataset;
  // Has to run before the parse: LAST_AUTOINC copies the database and session names into its node
  // when it is read.
  if (Dataset && VelqorimDatasetNames) VelqorimDatasetNames(Dataset, FDatabaseName, FSessionName);
  TVelqorimExprParser p(*this);
  if (Token.TokenType == tktNone)
    throw EABSException(30136, "Unexpected end of SQL command found at line %d, column %d",
                        {Token.LineNum, Token.ColumnNum});
  // May be null if no value starts here. Unlike the Boolean entry, this one neither raises for
  // that nor prepares types, so callers have to check the root.
  FRootExprNode = p.ParseValueExpression();
}

bool TVelqorimExpression::ParseForDefaultValueExpression(const String& DefaultValue) {
  try {
    auto lexer = std::make_unique<TVelqorimLexer>(DefaultValue, true, nullptr);
    if (lexer->NumCommands < 1) return false;
    lexer->GetNextCommand();
    ParseForValueExpression(nullptr, lexer.get());
    TToken rest;
    // The text counts only if it is one command and the expression uses up all of its tokens: "5
    // abc" leaves a token and gives false.
    const bool ok = lexer->NumCommands == 1 && FRootExprNode && !lexer->GetCurrentToken(rest);
    FOwnedLexer = std::move(lexer);
    return ok;
  } catch (const Exception&) {
    // A syntax error means "not an expression" here, so it becomes false and no tree is left
    // behind.
    ReleaseRoot();
    return false;
  }
}

void TVelqorimExpression::ParseForRowSubqueryExpression(TDataSet* Dataset, TVelqorimLexer* Lexer) {
  LLex = Lexer;
  LDataset = Dataset;
  if (Dataset && VelqorimDatasetNames) VelqorimDatasetNames(Dataset, FDatabaseName, FSessionName);
  TVelqorimExprParser p(*this);
  if (Token.TokenType == tktNone)
    throw EABSException(30497, "Unexpected end of SQL command found at line %d, column %d",
                        {Token.LineNum, Token.ColumnNum});
  // Any number of fields and rows is allowed. The root is null when there is no SELECT.
  FRootExprNode = p.ParseSubquery(false, false);
}

// Tells a default that has to be computed from one that is plain text: the text must parse, use no
// columns and give a value whose text differs from it. "1 + 2" gives 3 and counts as an
// expression, "5" gives itself and does not, and "abc" reads as a column name.
bool IsDefaultValueExpression(const TABSVariant& Value) {
  if (!Value.IsStringDataType() || Value.IsNull()) return false;
  const WideString text = Value.GetAsWideString();
  if (text.empty()) return false;
  TVelqorimExpression e;
  if (!e.ParseForDefaultValueExpression(UTF16ToUTF8(text)) || e.IsFieldsExpression()) return false;
  try {
    const TABSVariant* v = e.GetValue(true);
    return v && v->GetAsWideString() != text;
  } catch (const Exception&) {
    return false;
  }
}
