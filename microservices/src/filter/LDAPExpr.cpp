/*
 * Turns filter text into a tree of LDAPExpr nodes and tests that tree against property maps. Parse
 * runs a ParseState cursor through ParseExpr, ParseAfterOpen and ParseSimple, which recurse once
 * per parenthesis level and throw std::invalid_argument on bad input. Each comparison leaf has its
 * value converted to numbers, a bool and a folded string by Prepare at parse time, so Evaluate
 * only looks up a property and compares by its stored type. The unescaped pieces of a value stay
 * in `parts`, from which ToString rebuilds the filter and MatchSubstring works.
 */
#include "LDAPExpr.h"

#include <cerrno>
#include <cstdlib>
#include <list>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_set>

#include "registry/PreparedRegistration.h"

namespace cppmicroservices::detail {

namespace {

const char* const kNullQuery = "Null query";
const char* const kMalformed = "Malformed query";
const char* const kOperator = "Undefined operator";
const char* const kEndOfQuery = "Unexpected end of query";
const char* const kGarbage = "Trailing garbage";

// ASCII only and inline: the C library's isspace and tolower cost a call and a locale lookup
// per character, on every candidate service.
inline bool IsSpace(char c) {
  // The range '\t' to '\r' also takes in newline, vertical tab and form feed.
  return c == ' ' || (c >= '\t' && c <= '\r');
}
inline char Lower(char c) {
  // Characters below 'A' wrap to large unsigned values, so one comparison checks both ends of the
  // range. 'A' (0x41) becomes 'a' (0x61), while '[' gives exactly 26 and stays as it is.
  return static_cast<unsigned char>(c - 'A') < 26u ? static_cast<char>(c | 0x20) : c;
}

bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && Lower(a[i]) != Lower(b[i])) {
      return false;
    }
  }
  return true;
}

std::string Trim(const std::string& s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && IsSpace(s[b])) {
    ++b;
  }
  while (e > b && IsSpace(s[e - 1])) {
    --e;
  }
  return s.substr(b, e - b);
}

// Lower case without white space, for ~=.
std::string Fold(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (!IsSpace(c)) {
      out.push_back(Lower(c));
    }
  }
  return out;
}

// Fold(actual) == folded, without building Fold(actual).
bool FoldedEquals(const std::string& actual, const std::string& folded) {
  std::size_t j = 0;
  for (char c : actual) {
    if (IsSpace(c)) {
      continue;
    }
    // The length test must come first, since it guards the index: "abc" against the folded "ab"
    // fails here at 'c'.
    if (j == folded.size() || Lower(c) != folded[j]) {
      return false;
    }
    ++j;
  }
  // Folded characters left over mean `actual` was too short, as with "a" against "ab".
  return j == folded.size();
}

// A forward-only cursor over the filter. It holds a reference to the text, which must outlive it,
// and `pos` never passes the end of the text.
class ParseState {
 public:
  explicit ParseState(const std::string& text) : str(text) {}

  // The message ends with the text from `pos` on, so what the caller has consumed by then decides
  // what the user sees.
  [[noreturn]] void Error(const std::string& reason) const {
    throw std::invalid_argument(reason + ": " + Rest());
  }
  // Called just past every '(': the parser and everything that walks the tree recurse once per
  // level.
  void Enter() {
    // Must run right after a '(' was consumed: the message steps back one character from `pos`,
    // which would wrap if nothing had been read. When this throws, the whole parse is abandoned,
    // so no matching Leave is needed.
    if (++depth > LDAPExpr::kMaxDepth) {
      // The rest of such a filter is long; its start, from the '(' too many, says enough.
      std::string rest = str.substr(pos - 1, 40);
      if (rest.size() == 40) {
        rest += "...";
      }
      throw std::invalid_argument("Filter nested too deeply (more than " +
                                  std::to_string(LDAPExpr::kMaxDepth) + " levels): " + rest);
    }
  }
  void Leave() { --depth; }
  std::string Rest() const { return pos < str.size() ? str.substr(pos) : std::string(); }
  bool AtEnd() const { return pos >= str.size(); }
  // Throws at the end of the text, so loops that peek need no end check of their own: "(a=b" stops
  // here while its value is being read.
  char Peek() const {
    if (AtEnd()) {
      Error(kEndOfQuery);
    }
    return str[pos];
  }
  // Does no bounds check; callers have just peeked at the character they skip.
  void Skip(std::size_t n) { pos += n; }
  void SkipWhite() {
    while (pos < str.size() && IsSpace(str[pos])) {
      ++pos;
    }
  }
  // Consumes the text only when it matches, so a caller can try one operator after another from
  // the same position.
  bool Prefix(const char* text) {
    std::string const p(text);
    if (str.compare(pos, p.size(), p) == 0) {
      pos += p.size();
      return true;
    }
    return false;
  }

  std::string AttributeName() {
    SkipWhite();
    std::size_t const start = pos;
    // `end` trails the last character that is not white space, so inner blanks stay and trailing
    // ones go: " a b =1" yields "a b".
    std::size_t end = start;
    for (; pos < str.size(); ++pos) {
      const char c = str[pos];
      if (c == '(' || c == ')' || c == '<' || c == '>' || c == '=' || c == '~') {
        break;
      }
      if (!IsSpace(c)) {
        end = pos + 1;
      }
    }
    return str.substr(start, end - start);
  }

  // Reads up to the closing parenthesis; unescaped '*' splits `parts`.
  void AttributeValue(std::string& value, std::vector<std::string>& parts, bool& wildcard) {
    // For the text a*b\*c this gives the parts "a" and "b*c" and the value "a*b*c". The value
    // alone cannot tell an escaped '*' from a wildcard, which is why the parts and the flag are
    // returned too. White space is kept.
    std::string current;
    wildcard = false;
    for (;;) {
      const char c = Peek();
      // An unescaped '(' ends the value as well; ParseSimple then finds no ')' and reports a
      // malformed query.
      if (c == '(' || c == ')') {
        break;
      }
      if (c == '*') {
        wildcard = true;
        parts.push_back(current);
        value += current;
        value.push_back('*');
        current.clear();
      } else if (c == '\\') {
        Skip(1);
        const char escaped = Peek();
        current.push_back(escaped);
      } else {
        current.push_back(c);
      }
      Skip(1);
    }
    // Pushed even when empty, so there is one part more than there are unescaped '*'s, and a lone
    // "*" gives two empty parts.
    parts.push_back(current);
    value += current;
  }

 private:
  const std::string& str;
  std::size_t pos = 0;
  std::size_t depth = 0;
};

LDAPExpr ParseExpr(ParseState& ps);
LDAPExpr ParseAfterOpen(ParseState& ps);
void Prepare(LDAPExpr& expr);

// Reads attribute, operator, value and the closing ')'; the '(' has been consumed already.
LDAPExpr ParseSimple(ParseState& ps) {
  LDAPExpr expr;
  expr.attribute = ps.AttributeName();
  if (expr.attribute.empty()) {
    ps.Error(kMalformed);
  }
  if (ps.Prefix("=")) {
    expr.op = LDAPExpr::Op::Equal;
  } else if (ps.Prefix("<=")) {
    expr.op = LDAPExpr::Op::LessEq;
  } else if (ps.Prefix(">=")) {
    expr.op = LDAPExpr::Op::GreaterEq;
  } else if (ps.Prefix("~=")) {
    expr.op = LDAPExpr::Op::Approx;
  } else {
    ps.Error(kOperator);
  }
  bool wildcard = false;
  std::string raw;
  ps.AttributeValue(raw, expr.parts, wildcard);
  if (!ps.Prefix(")")) {
    ps.Error(kMalformed);
  }
  if (expr.op == LDAPExpr::Op::Equal && wildcard) {
    // Only a single '*' tests for presence. "(a=**)" has three parts and stays a Substring, which
    // matches any string but no number or bool.
    const bool onlyWildcards = raw.find_first_not_of('*') == std::string::npos &&
                               expr.parts.size() == 2 && expr.parts[0].empty() &&
                               expr.parts[1].empty();
    expr.op = onlyWildcards ? LDAPExpr::Op::Present : LDAPExpr::Op::Substring;
    expr.value = raw;
    if (onlyWildcards) {
      expr.parts.clear();
    }
  } else {
    // Outside of = an unescaped '*' orders after every other character (so "(s>=*)" matches
    // no string, "(s<=*)" every one) and spells itself back unescaped, as on the real framework.
    expr.value.clear();
    // With = there is only one part here, so the value is the plain unescaped text.
    for (std::size_t i = 0; i < expr.parts.size(); ++i) {
      if (i > 0) {
        expr.value.push_back(LDAPExpr::kWildcard);
      }
      expr.value += expr.parts[i];
    }
    // Kept for the text form: a byte of the value that is the stand-in itself is no wildcard.
  }
  // Has to come last, because it reads both the final operator and the final value.
  Prepare(expr);
  return expr;
}

LDAPExpr ParseExpr(ParseState& ps) {
  ps.SkipWhite();
  if (!ps.Prefix("(")) {
    ps.Error(kMalformed);
  }
  // Counted before descending, so the depth limit stops the recursion rather than reporting it
  // afterwards.
  ps.Enter();
  LDAPExpr expr = ParseAfterOpen(ps);
  ps.Leave();
  return expr;
}

LDAPExpr ParseAfterOpen(ParseState& ps) {
  ps.SkipWhite();
  const char c = ps.Peek();
  LDAPExpr::Op op;
  if (c == '&') {
    op = LDAPExpr::Op::And;
  } else if (c == '|') {
    op = LDAPExpr::Op::Or;
  } else if (c == '!') {
    op = LDAPExpr::Op::Not;
  } else {
    return ParseSimple(ps);
  }
  ps.Skip(1);
  LDAPExpr expr;
  expr.op = op;
  // Tests after the first child, so an operator without operands, such as "(&)", fails in
  // ParseExpr.
  do {
    expr.children.push_back(ParseExpr(ps));
    ps.SkipWhite();
  } while (ps.Peek() == '(');
  // Evaluate looks only at the first child of a Not, so a second one is refused here.
  if (!ps.Prefix(")") || (op == LDAPExpr::Op::Not && expr.children.size() > 1)) {
    ps.Error(kMalformed);
  }
  return expr;
}

bool MatchSubstring(const std::string& s, const std::vector<std::string>& parts) {
  const std::string& first = parts.front();
  const std::string& last = parts.back();
  // The size check keeps the two anchored ends from sharing characters: "ab*ba" must not match
  // "aba", which is 3 long where 4 are needed.
  if (s.size() < first.size() + last.size() || s.compare(0, first.size(), first) != 0 ||
      s.compare(s.size() - last.size(), last.size(), last) != 0) {
    return false;
  }
  std::size_t pos = first.size();
  std::size_t const end = s.size() - last.size();
  for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
    if (parts[i].empty()) {
      continue;
    }
    // Taking the leftmost match of each middle part leaves the most room for the later ones, so no
    // backtracking is needed.
    std::size_t const found = s.find(parts[i], pos);
    // A middle part may not reach into the last one: for "a*b*b" against "ab", the 'b' found at 1
    // ends at 2, past `end` at 1.
    if (found == std::string::npos || found + parts[i].size() > end) {
      return false;
    }
    pos = found + parts[i].size();
  }
  return true;
}

// The number `t` starts with, the rest ignored, as the real framework reads a filter's value
// for a numeric property: "5.0" and "5abc" are the int 5, "-1" no unsigned number at all.
template <class T>
bool ParseNumber(const std::string& t, T& out) {
  const char* const begin = t.c_str();
  char* end = nullptr;
  // The strto functions set errno on a range error but do not clear it on success, so an old error
  // would make a good number look out of range.
  errno = 0;
  if constexpr (std::is_floating_point_v<T>) {
    out = std::strtold(begin, &end);
  } else if constexpr (std::is_signed_v<T>) {
    out = std::strtoll(begin, &end, 10);
  } else {
    const std::size_t first = t.find_first_not_of(" \t\n\v\f\r");
    // strtoull accepts a minus sign and wraps the result to a large positive number, so the sign
    // is caught beforehand.
    if (first != std::string::npos && t[first] == '-') {
      return false;
    }
    out = std::strtoull(begin, &end, 10);
  }
  // False for overflow and for text that starts with no number.
  return errno == 0 && end != begin;
}

// Fills `typed` once per leaf. Each form is read independently: "5.7" gives 5 as signed and
// unsigned but 5.7 as floating point, and the property's type later picks one. Presence and
// substring tests never use `typed`.
void Prepare(LDAPExpr& expr) {
  if (expr.op == LDAPExpr::Op::Present || expr.op == LDAPExpr::Op::Substring) {
    return;
  }
  LDAPExpr::Typed& typed = expr.typed;
  std::string const t = Trim(expr.value);
  typed.isSigned = ParseNumber(t, typed.asSigned);
  typed.isUnsigned = ParseNumber(t, typed.asUnsigned);
  typed.isFloat = ParseNumber(t, typed.asFloat);
  typed.folded = Fold(expr.value);
  // Exactly "true" or "false" in any case, white space included, as on the real framework.
  typed.asBool = EqualsIgnoreCase(expr.value, "true")    ? 1
                 : EqualsIgnoreCase(expr.value, "false") ? 0
                                                         : -1;
}

// `wanted` as a T, when it is one exactly.
template <class T>
bool Narrow(const LDAPExpr::Typed& typed, T& wanted) {
  if constexpr (std::is_floating_point_v<T>) {
    // Rounded to the property's own precision, so that a float property holding 0.1f can equal the
    // filter value "0.1".
    wanted = static_cast<T>(typed.asFloat);
    return typed.isFloat;
  } else if constexpr (std::is_signed_v<T>) {
    wanted = static_cast<T>(typed.asSigned);
    // The round trip detects values that do not fit: 70000 cast to a 16-bit short is 4464, which
    // differs, so the result is false.
    return typed.isSigned && static_cast<long long>(wanted) == typed.asSigned;
  } else {
    wanted = static_cast<T>(typed.asUnsigned);
    return typed.isUnsigned && static_cast<unsigned long long>(wanted) == typed.asUnsigned;
  }
}

// Escapes exactly the characters AttributeValue treats specially, so the output parses back to the
// same text.
void Escape(const std::string& text, std::string& out) {
  for (char c : text) {
    if (c == '\\' || c == '(' || c == ')' || c == '*') {
      out.push_back('\\');
    }
    out.push_back(c);
  }
}

}  // namespace

LDAPExpr LDAPExpr::Parse(const std::string& filter) {
  ParseState ps(filter);
  if (filter.empty()) {
    ps.Error(kNullQuery);
  }
  LDAPExpr expr = ParseExpr(ps);
  // White space after the last ')' is accepted; anything else is an error.
  std::string const rest = ps.Rest();
  if (!Trim(rest).empty()) {
    ps.Error(std::string(kGarbage) + " '" + rest + "'");
  }
  return expr;
}

template <class T>
bool LDAPExpr::CompareNumber(T actual) const {
  // A filter value that is not representable in the property's type matches under no operator, not
  // even <= or >=.
  T wanted{};
  if (!Narrow(typed, wanted)) {
    return false;
  }
  switch (op) {
    case Op::Equal:
    case Op::Approx:
      return actual == wanted;
    case Op::LessEq:
      return actual <= wanted;
    case Op::GreaterEq:
      return actual >= wanted;
    default:
      return false;
  }
}

bool LDAPExpr::CompareString(const std::string& actual) const {
  switch (op) {
    case Op::Equal:
      return actual == value;
    case Op::Substring:
      return MatchSubstring(actual, parts);
    // Strings order byte by byte, not numerically: "10" is less than "9".
    case Op::LessEq:
      return actual <= value;
    case Op::GreaterEq:
      return actual >= value;
    case Op::Approx:
      return FoldedEquals(actual, typed.folded);
    default:
      return false;
  }
}

// Picks the comparison from the exact stored type. A container matches when at least one element
// does, so an empty one matches nothing, and containers of Any recurse into nested ones.
bool LDAPExpr::Compare(const Any& actual) const {
  const std::type_info& type = actual.Type();
  if (type == typeid(std::string)) {
    return CompareString(*any_cast<std::string>(&actual));
  }
  if (type == typeid(std::vector<Any>)) {
    for (const Any& element : *any_cast<std::vector<Any>>(&actual)) {
      if (Compare(element)) {
        return true;
      }
    }
    return false;
  }
  if (type == typeid(std::list<Any>)) {
    for (const Any& element : *any_cast<std::list<Any>>(&actual)) {
      if (Compare(element)) {
        return true;
      }
    }
    return false;
  }
  if (type == typeid(std::vector<std::string>)) {
    for (const std::string& element : *any_cast<std::vector<std::string>>(&actual)) {
      if (CompareString(element)) {
        return true;
      }
    }
    return false;
  }
  // Wildcard patterns apply to strings only. This must precede the numeric cases, as Prepare
  // leaves `typed` unfilled for a Substring; it also excludes a char property.
  if (op == Op::Substring) {
    return false;
  }
  // asBool is -1 when the filter value is neither word, so "(b=yes)" matches neither true nor
  // false.
  if (type == typeid(bool)) {
    // A bool has no order: <= and >= match nothing, as on the real framework.
    return (op == Op::Equal || op == Op::Approx) && typed.asBool >= 0 &&
           (typed.asBool == 1) == *any_cast<bool>(&actual);
  }
  if (type == typeid(int)) {
    return CompareNumber(*any_cast<int>(&actual));
  }
  if (type == typeid(long)) {
    return CompareNumber(*any_cast<long>(&actual));
  }
  if (type == typeid(long long)) {
    return CompareNumber(*any_cast<long long>(&actual));
  }
  if (type == typeid(unsigned int)) {
    return CompareNumber(*any_cast<unsigned int>(&actual));
  }
  if (type == typeid(unsigned long)) {
    return CompareNumber(*any_cast<unsigned long>(&actual));
  }
  if (type == typeid(unsigned long long)) {
    return CompareNumber(*any_cast<unsigned long long>(&actual));
  }
  if (type == typeid(short)) {
    return CompareNumber(*any_cast<short>(&actual));
  }
  if (type == typeid(unsigned short)) {
    return CompareNumber(*any_cast<unsigned short>(&actual));
  }
  if (type == typeid(double)) {
    return CompareNumber(*any_cast<double>(&actual));
  }
  if (type == typeid(float)) {
    return CompareNumber(*any_cast<float>(&actual));
  }
  if (type == typeid(char)) {
    return CompareString(std::string(1, *any_cast<char>(&actual)));
  }
  // A property of a type not listed above can satisfy a presence test only.
  return false;
}

bool LDAPExpr::Evaluate(const AnyMap& properties, bool matchCase) const {
  switch (op) {
    case Op::And:
      for (const LDAPExpr& child : children) {
        if (!child.Evaluate(properties, matchCase)) {
          return false;
        }
      }
      return true;
    case Op::Or:
      for (const LDAPExpr& child : children) {
        if (child.Evaluate(properties, matchCase)) {
          return true;
        }
      }
      return false;
    case Op::Not:
      return !children.front().Evaluate(properties, matchCase);
    default:
      break;
  }
  const Any* found = nullptr;
  const bool ciMap = properties.GetType() == any_map::UNORDERED_MAP_CASEINSENSITIVE_KEYS;
  if (ciMap || matchCase) {
    auto it = properties.find(attribute);
    // A map with case-insensitive keys may return an entry spelled differently, so an exact match
    // needs this second check of the key.
    if (it != properties.end() && (!matchCase || it->first == attribute)) {
      found = &it->second;
    }
  } else {
    // Keys here are case-sensitive, so ignoring case takes a scan of the entries. The first hit
    // wins, which is unambiguous only if the map holds no case variants; RefuseCaseVariants checks
    // for that.
    for (const auto& entry : properties) {
      if (EqualsIgnoreCase(entry.first, attribute)) {
        found = &entry.second;
        break;
      }
    }
  }
  // A missing property fails each comparison, so "(!(a=1))" is true for a service without `a`.
  if (found == nullptr) {
    return false;
  }
  // A registered service's property may stand for a value in its bundle's headers.
  return op == Op::Present || Compare(StoredValue(*found));
}

// Throws when two keys differ only in ASCII case, such as "Name" and "name". Maps with
// case-insensitive keys cannot hold such a pair and are skipped.
void LDAPExpr::RefuseCaseVariants(const AnyMap& properties) {
  if (properties.GetType() == any_map::UNORDERED_MAP_CASEINSENSITIVE_KEYS) {
    return;
  }
  std::unordered_set<std::string> seen;
  seen.reserve(properties.size());
  for (const auto& entry : properties) {
    std::string folded = entry.first;
    for (char& c : folded) {
      c = Lower(c);
    }
    if (!seen.insert(std::move(folded)).second) {
      throw std::runtime_error("Properties contain case variants of the key: " + entry.first);
    }
  }
}

// True when a match requires one of the returned object classes, which lets a caller narrow its
// candidates; the full filter must still be evaluated. On false, `classes` is left untouched.
bool LDAPExpr::GetMatchedObjectClasses(std::vector<std::string>& classes) const {
  switch (op) {
    case Op::Equal:
      if (EqualsIgnoreCase(attribute, "objectclass")) {
        classes.assign(1, value);
        return true;
      }
      return false;
    case Op::And:
      // One restricting child is enough, since all children must hold; the classes of later
      // children are not added.
      for (const LDAPExpr& child : children) {
        if (child.GetMatchedObjectClasses(classes)) {
          return true;
        }
      }
      return false;
    case Op::Or: {
      // Every branch must name a class: "(|(objectclass=A)(x=1))" can match a service of any
      // class, so it gives false. Collecting into a local keeps `classes` unchanged in that case.
      std::vector<std::string> all;
      for (const LDAPExpr& child : children) {
        std::vector<std::string> one;
        if (!child.GetMatchedObjectClasses(one)) {
          return false;
        }
        all.insert(all.end(), one.begin(), one.end());
      }
      classes = std::move(all);
      return true;
    }
    default:
      return false;
  }
}

std::string LDAPExpr::ToString() const {
  std::string out("(");
  switch (op) {
    case Op::And:
    case Op::Or:
    case Op::Not:
      out.push_back(op == Op::And ? '&' : op == Op::Or ? '|' : '!');
      for (const LDAPExpr& child : children) {
        out += child.ToString();
      }
      break;
    case Op::Present:
      // ParseSimple cleared the parts of a presence test, so its '*' is written directly.
      out += attribute + "=*";
      break;
    default:
      out += attribute;
      out += op == Op::Equal || op == Op::Substring ? "="
             : op == Op::LessEq                     ? "<="
             : op == Op::GreaterEq                  ? ">="
                                                    : "~=";
      // The parts between unescaped '*'s: one for a comparison without any.
      for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
          out.push_back('*');
        }
        Escape(parts[i], out);
      }
      break;
  }
  out.push_back(')');
  return out;
}

}  // namespace cppmicroservices::detail
