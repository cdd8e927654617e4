/*
 * Converts text between cp1251, UTF-16 and UTF-8, maps case, and compares strings by the rules of
 * a locale through ICU. Two sets of tables carry the work: the code page, built once and the same
 * for every locale, and a LocaleState, built on first use from the environment or replaced whole
 * by SetEngineLocale. Readers fetch the current state through an atomic pointer without locking,
 * so a published state must be neither changed nor freed. The generation number lets callers
 * notice that the locale was set anew.
 */
#include "values/ABSCollation.h"

#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/uchar.h>
#include <unicode/unum.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "support/ABSException.h"
#include "support/ABSFileSystem.h"

namespace tarvelon {
namespace {

// ICU name of a POSIX locale value: "uk_UA.UTF-8@euro" -> "uk_UA"; "C" and
// "POSIX" are the root locale.
std::string IcuNameOf(const char* posix) {
  std::string name(posix ? posix : "");
  size_t cut = name.find_first_of(".@");
  if (cut != std::string::npos) name.resize(cut);
  // Tested after the cut, so "C.UTF-8" also ends as the empty name, which ICU takes as the root
  // locale.
  if (name == "C" || name == "POSIX") name.clear();
  return name;
}

// The first variable that is not empty wins: LC_ALL overrides the category, which overrides LANG.
// LC_ALL=C therefore ends the search with the root locale, even if LANG names another.
std::string FromEnvironment(const char* category) {
  for (const char* var : {"LC_ALL", category, "LANG"}) {
    std::string v = FileSystem().Environment(var);
    if (!v.empty()) return IcuNameOf(v.c_str());
  }
  return {};
}

// cp1251 <-> UTF-16 tables, built once through ICU's converter.
struct CodePage {
  char16_t toWide[256];
  uint8_t* toAnsi;  // 65536 entries; 0 for "no form" except at index 0
  CodePage() {
    toAnsi = new uint8_t[65536]();
    UErrorCode st = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open("windows-1251", &st);
    for (int c = 0; c < 256; ++c) {
      // ASCII maps to itself without ICU. The upper half starts as U+FFFD and stays so where the
      // converter is absent or has no single unit for the byte.
      char16_t w = static_cast<char16_t>(c < 0x80 ? c : 0xFFFD);
      if (cnv && U_SUCCESS(st) && c >= 0x80) {
        char in = static_cast<char>(c);
        UChar out[4];
        // Each byte gets its own status, because ICU calls do nothing once their status holds a
        // failure.
        UErrorCode s2 = U_ZERO_ERROR;
        int32_t n = ucnv_toUChars(cnv, out, 4, &in, 1, &s2);
        if (U_SUCCESS(s2) && n == 1) w = out[0];
      }
      toWide[c] = w;
    }
    if (cnv) ucnv_close(cnv);
    // Runs downwards so that the lowest byte would win if two shared a character. Bytes without a
    // character are left out, so U+FFFD itself has no cp1251 form.
    for (int c = 255; c >= 1; --c)
      if (toWide[c] != 0xFFFD) toAnsi[toWide[c]] = static_cast<uint8_t>(c);
  }
};

// The static makes the first call build the tables exactly once, even with several threads. They
// are not freed, so they remain usable while other statics are being destroyed.
const CodePage& Page() {
  static const CodePage* page = new CodePage();
  return *page;
}

// Everything derived from one choice of locale names. Build fills it completely before it is
// published; afterwards it is only read.
struct LocaleState {
  std::string collate, numeric, time;
  UCollator* exact = nullptr;
  UCollator* caseless = nullptr;
  char decimal = '.';
  char upper[256];
  char lower[256];
  // cp1251 characters at which a common prefix may not be cut: they may join
  // the characters before them into one collation element.
  bool unsafe[256];
  // Primary rank of characters that are one collation element of their own
  // (no contraction starts with them, no expansion, not ignorable); 0 for
  // the others. Two such characters of different rank decide a comparison
  // at the first difference.
  uint16_t rank[256];
};


// Falls back to the root collator when the named one cannot be opened. Returns null if that fails
// too, which Collate later reports as an exception. The caller owns the result.
UCollator* OpenCollator(const std::string& name, bool caseless) {
  UErrorCode st = U_ZERO_ERROR;
  UCollator* c = ucol_open(name.c_str(), &st);
  if (U_FAILURE(st)) {
    if (c) ucol_close(c);
    st = U_ZERO_ERROR;
    c = ucol_open("", &st);
    if (U_FAILURE(st)) return nullptr;
  }
  UErrorCode a = U_ZERO_ERROR;
  // Spaces and punctuation count as characters in their own right instead of being skipped.
  ucol_setAttribute(c, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &a);
  a = U_ZERO_ERROR;
  ucol_setAttribute(c, UCOL_NORMALIZATION_MODE, UCOL_OFF, &a);
  // Secondary strength ignores case but still tells accents apart; tertiary strength tells case
  // apart as well.
  ucol_setStrength(c, caseless ? UCOL_SECONDARY : UCOL_TERTIARY);
  return c;
}

// Fills s.rank by sorting the primary sort keys of the characters that stand alone. s.exact and
// s.unsafe must be set before the call, and s.unsafe may gain entries here. Rank 0 only means that
// CollateAnsi asks ICU, so each early return leaves a usable state.
void BuildRanks(LocaleState& s, const CodePage& page) {
  std::fill(std::begin(s.rank), std::end(s.rank), 0);
  if (!s.exact) return;
  UErrorCode st = U_ZERO_ERROR;
  USet* contractions = uset_openEmpty();
  USet* expansions = uset_openEmpty();
  ucol_getContractionsAndExpansions(s.exact, contractions, expansions, true, &st);
  // A collator of its own, because its strength is lowered below and s.exact must stay tertiary.
  UCollator* primary = OpenCollator(s.collate, false);
  if (U_FAILURE(st) || !primary) {
    uset_close(contractions);
    uset_close(expansions);
    if (primary) ucol_close(primary);
    return;
  }
  ucol_setStrength(primary, UCOL_PRIMARY);
  std::vector<bool> starts(65536, false);
  int32_t items = uset_getItemCount(contractions);
  for (int32_t i = 0; i < items; ++i) {
    UChar32 a, b;
    UChar str[64];
    UErrorCode e = U_ZERO_ERROR;
    // ICU returns the length for a string item and 0 for a range of single characters a to b.
    int32_t n = uset_getItem(contractions, i, &a, &b, str, 64, &e);
    if (n > 0 && U_SUCCESS(e)) {
      starts[str[0]] = true;
      // The later characters of a contraction join what precedes them.
      for (int32_t k = 1; k < n; ++k)
        if (uint8_t c = page.toAnsi[str[k]]) s.unsafe[c] = true;
    } else if (n > 0) {
      // With every character unsafe, the loop below skips them all and no rank is given.
      std::fill(std::begin(s.unsafe), std::end(s.unsafe), true);  // cannot tell: no shortcuts
    } else {
      for (UChar32 c = a; c <= b && c < 65536; ++c) starts[static_cast<size_t>(c)] = true;
    }
  }
  std::vector<std::pair<std::string, int>> keys;
  for (int c = 1; c < 256; ++c) {
    UChar w = page.toWide[c];
    if (w == 0xFFFD || s.unsafe[c] || starts[w] || uset_contains(expansions, w)) continue;
    uint8_t key[64];
    int32_t n = ucol_getSortKey(primary, &w, 1, key, sizeof key);
    // In an ICU sort key 01 separates levels and 00 ends the key, so such a first byte means no
    // primary weight. A length above the buffer size means the key was not written whole.
    if (n <= 0 || n > static_cast<int32_t>(sizeof key) || key[0] <= 1) continue;  // ignorable
    int32_t end = 0;
    while (end < n && key[end] > 1) ++end;
    keys.emplace_back(std::string(reinterpret_cast<char*>(key), static_cast<size_t>(end)), c);
  }
  // std::string compares bytes as unsigned, which is the order ICU sort keys are made for.
  std::sort(keys.begin(), keys.end());
  uint16_t rank = 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    // Equal primary keys share a rank: if "a" and "A" sort first and "b" next, they get 1, 1 and
    // 2. Counting from 1 keeps 0 free for "no rank".
    if (i == 0 || keys[i].first != keys[i - 1].first) ++rank;
    s.rank[keys[i].second] = rank;
  }
  ucol_close(primary);
  uset_close(contractions);
  uset_close(expansions);
}

// Both callers hold g_mutex, so nothing in here may call State(), which could lock it again. The
// order matters: collators first, then the unsafe set, then BuildRanks, which reads both.
LocaleState* Build(std::string collate, std::string numeric, std::string time) {
  auto* s = new LocaleState;
  s->collate = std::move(collate);
  s->numeric = std::move(numeric);
  s->time = std::move(time);
  s->exact = OpenCollator(s->collate, false);
  s->caseless = OpenCollator(s->collate, true);
  UErrorCode st = U_ZERO_ERROR;
  UNumberFormat* nf = unum_open(UNUM_DECIMAL, nullptr, 0, s->numeric.c_str(), nullptr, &st);
  if (nf && U_SUCCESS(st)) {
    UChar sym[8];
    int32_t n = unum_getSymbol(nf, UNUM_DECIMAL_SEPARATOR_SYMBOL, sym, 8, &st);
    if (U_SUCCESS(st) && n == 1) {
      char a = WideCharToAnsi(sym[0]);
      // WideCharToAnsi answers '?' for a character without a cp1251 form; the separator then stays
      // '.'.
      if (a != '?' && a != 0) s->decimal = a;
    }
  }
  if (nf) unum_close(nf);
  const CodePage& page = Page();
  USet* set = uset_openEmpty();
  UErrorCode us = U_ZERO_ERROR;
  if (s->exact) ucol_getUnsafeSet(s->exact, set, &us);
  for (int c = 0; c < 256; ++c)
    s->unsafe[c] = U_FAILURE(us) || !s->exact || uset_contains(set, page.toWide[c]);
  uset_close(set);
  BuildRanks(*s, page);
  for (int c = 0; c < 256; ++c) {
    char16_t w = page.toWide[c];
    // Each byte starts as its own upper and lower form and keeps it where the mapped character is
    // not in cp1251. The micro sign B5, for example, has the Greek capital U+039C as its upper
    // case and so stays B5.
    s->upper[c] = s->lower[c] = static_cast<char>(c);
    if (w == 0xFFFD) continue;
    char16_t u = static_cast<char16_t>(u_toupper(w));
    char16_t l = static_cast<char16_t>(u_tolower(w));
    if (uint8_t b = page.toAnsi[u]) s->upper[c] = static_cast<char>(b);
    if (uint8_t b = page.toAnsi[l]) s->lower[c] = static_cast<char>(b);
  }
  return s;
}

// Stored with release and loaded with acquire, so a thread that sees the pointer also sees the
// finished tables behind it.
std::atomic<LocaleState*> g_state{nullptr};
std::atomic<uint64_t> g_generation{1};
std::mutex g_mutex;

const LocaleState& State() {
  LocaleState* s = g_state.load(std::memory_order_acquire);
  if (s) return *s;
  std::lock_guard<std::mutex> lock(g_mutex);
  // Looked at again under the lock: another thread may have built the state while this one waited.
  s = g_state.load(std::memory_order_acquire);
  if (!s) {
    s = Build(FromEnvironment("LC_COLLATE"), FromEnvironment("LC_NUMERIC"), FromEnvironment("LC_TIME"));
    g_state.store(s, std::memory_order_release);
  }
  return *s;
}

// Expects UTF-16 text and returns -1, 0 or 1. Throws if neither the named nor the root collator
// could be opened.
int Collate(const LocaleState& s, const UChar* l, int32_t ln, const UChar* r, int32_t rn, bool caseless) {
  UCollator* c = caseless ? s.caseless : s.exact;
  if (!c) throw EABSException::CreateFmt(30045, "Unknown return code: %d", {-2});
  UCollationResult res = ucol_strcoll(c, l, ln, r, rn);
  switch (res) {
    case UCOL_LESS: return -1;
    case UCOL_EQUAL: return 0;
    case UCOL_GREATER: return 1;
  }
  throw EABSException::CreateFmt(30045, "Unknown return code: %d", {static_cast<int>(res)});
}

}  // namespace

// Applies one name to collation, numbers and time alike; an empty name reads the environment
// again, category by category.
void SetEngineLocale(std::string_view localeName) {
  std::lock_guard<std::mutex> lock(g_mutex);
  LocaleState* s;
  if (localeName.empty())
    s = Build(FromEnvironment("LC_COLLATE"), FromEnvironment("LC_NUMERIC"), FromEnvironment("LC_TIME"));
  else {
    std::string n = IcuNameOf(std::string(localeName).c_str());
    s = Build(n, n, n);
  }
  // The previous state stays allocated: cells of other threads may still be
  // reading it. Locale changes are rare (tests, tools).
  static std::vector<LocaleState*>* retired = new std::vector<LocaleState*>;
  if (LocaleState* old = g_state.load(std::memory_order_acquire)) retired->push_back(old);
  g_state.store(s, std::memory_order_release);
  // Raised after the store, so whoever reads the new number also gets the new state. The first
  // lazy build in State() leaves the number alone.
  g_generation.fetch_add(1, std::memory_order_acq_rel);
}

// Returns the name as asked for, cut by IcuNameOf, even where ICU fell back to the root locale;
// the root itself is the empty string.
std::string EngineLocaleName(TABSLocaleCategory category) {
  const LocaleState& s = State();
  switch (category) {
    case TABSLocaleCategory::Numeric: return s.numeric;
    case TABSLocaleCategory::Time: return s.time;
    default: return s.collate;
  }
}

uint64_t EngineLocaleGeneration() { return g_generation.load(std::memory_order_acquire); }

char DecimalSeparator() { return State().decimal; }

char16_t AnsiCharToWide(unsigned char c) { return Page().toWide[c]; }

char WideCharToAnsi(char16_t c) {
  // NUL is handled apart because 0 in the table otherwise means "no form".
  if (c == 0) return 0;
  uint8_t b = Page().toAnsi[c];
  return b ? static_cast<char>(b) : '?';
}

std::u16string AnsiToWide(std::string_view text) {
  const CodePage& p = Page();
  std::u16string r(text.size(), u'\0');
  for (size_t i = 0; i < text.size(); ++i) r[i] = p.toWide[static_cast<uint8_t>(text[i])];
  return r;
}

// Works unit by unit, so the length is kept and a surrogate pair becomes two question marks.
std::string WideToAnsi(std::u16string_view text) {
  std::string r(text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i) r[i] = WideCharToAnsi(text[i]);
  return r;
}

std::string AnsiToUtf8(std::string_view text) {
  // Every cp1251 character is one code unit of the Basic Multilingual Plane
  // outside the surrogates: one to three UTF-8 bytes, no way to fail.
  const CodePage& p = Page();
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const char16_t c = p.toWide[static_cast<uint8_t>(ch)];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      // U+0410 gives D0 90: its upper bits 10 join C0, its lower six bits 10 join 80.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      // The euro sign U+20AC gives E2 82 AC.
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

namespace {

// UTF-8 to UTF-16; ill-formed sequences become U+FFFD when substitute, else
// fail. False also for text beyond the platform's 32-bit lengths.
bool DecodeUtf8(std::string_view text, bool substitute, std::u16string& wide) {
  // Strictly less, since the buffer below is one unit longer and its size must still fit in 32
  // bits.
  if (text.size() >= static_cast<size_t>(INT32_MAX)) return false;
  // UTF-8 text does not need more UTF-16 units than it has bytes, so this buffer suffices without
  // a second pass.
  wide.assign(text.size() + 1, u'\0');
  UErrorCode st = U_ZERO_ERROR;
  int32_t n = 0;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(wide.data()), static_cast<int32_t>(wide.size()), &n, text.data(),
                       static_cast<int32_t>(text.size()), substitute ? 0xFFFD : -1, nullptr, &st);
  if (U_FAILURE(st)) return false;
  wide.resize(static_cast<size_t>(n));
  return true;
}

}  // namespace

// Replaces rather than fails: ill-formed sequences and characters without a form become '?'. Only
// if decoding fails altogether are the bytes returned as they came.
std::string Utf8ToAnsi(std::string_view text) {
  std::u16string w;
  if (!DecodeUtf8(text, true, w)) return std::string(text);
  return WideToAnsi(w);
}

// Strict counterpart of Utf8ToAnsi: false for ill-formed text or a visible character that cp1251
// lacks, and out is then empty.
bool TryUtf8ToAnsi(std::string_view text, std::string& out) {
  out.clear();
  std::u16string w;
  if (!DecodeUtf8(text, false, w)) return false;
  const CodePage& p = Page();
  std::string r;
  r.reserve(w.size());
  for (size_t i = 0; i < w.size();) {
    UChar32 c;
    // Reads whole code points, so a surrogate pair is judged as one character; those above U+FFFF
    // lie outside the table.
    U16_NEXT(w.data(), i, w.size(), c);
    uint8_t b = c <= 0xFFFF ? p.toAnsi[c] : 0;
    // The table is asked first: a soft hyphen has a cp1251 form and is kept, while a zero width
    // space has none and is dropped.
    if (b != 0 || c == 0) {
      r.push_back(static_cast<char>(b));
    } else if (!u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) {
      return false;
    }  // an invisible format character without a form is left out
  }
  out = std::move(r);
  return true;
}

int CollateAnsi(std::string_view left, std::string_view right, bool caseInsensitive) {
  const LocaleState& s = State();
  // An identical prefix orders nothing: cut it off (backing up over
  // characters that may combine with what precedes them) and collate the rest.
  size_t common = 0, limit = std::min(left.size(), right.size());
  // Compares eight bytes at a time. Fewer than eight left over, or the rest after a difference, go
  // to the byte loop below, which stops at once if the difference is already found.
  while (common + 8 <= limit) {
    uint64_t a, b;
    std::memcpy(&a, left.data() + common, 8);
    std::memcpy(&b, right.data() + common, 8);
    if (a != b) {
      // The first differing byte of the word (the lowest in memory order).
      const uint64_t x = a ^ b;
      if constexpr (std::endian::native == std::endian::little) {
        // If bytes 0 to 2 agree and byte 3 differs, the lowest set bit of x is one of 24 to 31,
        // and dividing by 8 gives 3.
        common += static_cast<size_t>(std::countr_zero(x)) / 8;
      } else {
        common += static_cast<size_t>(std::countl_zero(x)) / 8;
      }
      break;
    }
    common += 8;
  }
  while (common < limit && left[common] == right[common]) ++common;
  if (common == left.size() && common == right.size()) return 0;
  if (common > 0 &&
      ((common < left.size() && s.unsafe[static_cast<uint8_t>(left[common])]) ||
       (common < right.size() && s.unsafe[static_cast<uint8_t>(right[common])]))) {
    // The prefix is the same in both strings, so checking left is enough. With common 5 and an
    // unsafe character at 4 but not at 3, collation starts at 3.
    do {
      --common;
    } while (common > 0 && s.unsafe[static_cast<uint8_t>(left[common])]);
  }
  left.remove_prefix(common);
  right.remove_prefix(common);
  if (!left.empty() && !right.empty()) {
    uint16_t a = s.rank[static_cast<uint8_t>(left[0])], b = s.rank[static_cast<uint8_t>(right[0])];
    // A primary difference outweighs all later ones, with or without case, so ICU is not needed.
    // Equal ranks, as for "a" and "A", decide nothing yet.
    if (a && b && a != b) return a < b ? -1 : 1;
  }
  const CodePage& p = Page();
  constexpr size_t kStack = 64;
  UChar lb[kStack], rb[kStack];
  // These own the converted text of long strings and must live until Collate returns, since l and
  // r point into them. Up to 64 characters fit the stack buffers without allocation.
  std::u16string lh, rh;
  const UChar* l = lb;
  const UChar* r = rb;
  if (left.size() <= kStack) {
    for (size_t i = 0; i < left.size(); ++i) lb[i] = p.toWide[static_cast<uint8_t>(left[i])];
  } else {
    lh = AnsiToWide(left);
    l = reinterpret_cast<const UChar*>(lh.data());
  }
  if (right.size() <= kStack) {
    for (size_t i = 0; i < right.size(); ++i) rb[i] = p.toWide[static_cast<uint8_t>(right[i])];
  } else {
    rh = AnsiToWide(right);
    r = reinterpret_cast<const UChar*>(rh.data());
  }
  return Collate(s, l, static_cast<int32_t>(left.size()), r, static_cast<int32_t>(right.size()),
                 caseInsensitive);
}

// Goes straight to ICU: the unsafe and rank tables are indexed by cp1251 bytes and cannot serve
// UTF-16.
int CollateWide(std::u16string_view left, std::u16string_view right, bool caseInsensitive) {
  return Collate(State(), reinterpret_cast<const UChar*>(left.data()), static_cast<int32_t>(left.size()),
                 reinterpret_cast<const UChar*>(right.data()), static_cast<int32_t>(right.size()),
                 caseInsensitive);
}

char AnsiUpperChar(char c) { return State().upper[static_cast<uint8_t>(c)]; }
char AnsiLowerChar(char c) { return State().lower[static_cast<uint8_t>(c)]; }

// Compares through the upper case table, not the collator. Case mapping is byte for byte, so
// strings of different length cannot match.
bool AnsiSameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const LocaleState& s = State();
  for (size_t i = 0; i < a.size(); ++i)
    if (s.upper[static_cast<uint8_t>(a[i])] != s.upper[static_cast<uint8_t>(b[i])]) return false;
  return true;
}

std::string AnsiUpperCase(std::string_view text) {
  // Fetched once, so the whole string is mapped by one locale even if another thread changes it
  // meanwhile.
  const LocaleState& s = State();
  std::string r(text);
  for (char& c : r) c = s.upper[static_cast<uint8_t>(c)];
  return r;
}

std::string AnsiLowerCase(std::string_view text) {
  const LocaleState& s = State();
  std::string r(text);
  for (char& c : r) c = s.lower[static_cast<uint8_t>(c)];
  return r;
}

namespace {
std::u16string MapWide(std::u16string_view text, bool upper) {
  const LocaleState& s = State();
  // Upper case can be longer than the source, as when one sharp s becomes "SS". Twenty of them get
  // 28 units here but need 40; ICU reports that length and the second attempt has 41.
  std::u16string r(text.size() + 8, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode st = U_ZERO_ERROR;
    auto* dst = reinterpret_cast<UChar*>(r.data());
    auto* src = reinterpret_cast<const UChar*>(text.data());
    int32_t n = upper ? u_strToUpper(dst, static_cast<int32_t>(r.size()), src, static_cast<int32_t>(text.size()),
                                     s.collate.c_str(), &st)
                      : u_strToLower(dst, static_cast<int32_t>(r.size()), src, static_cast<int32_t>(text.size()),
                                     s.collate.c_str(), &st);
    if (st == U_BUFFER_OVERFLOW_ERROR) {
      r.assign(static_cast<size_t>(n) + 1, u'\0');
      continue;
    }
    // Any other failure gives the text back unchanged.
    if (U_FAILURE(st)) return std::u16string(text);
    r.resize(static_cast<size_t>(n));
    return r;
  }
  return std::u16string(text);
}
}  // namespace

std::u16string WideUpperCase(std::u16string_view text) { return MapWide(text, true); }
std::u16string WideLowerCase(std::u16string_view text) { return MapWide(text, false); }

}  // namespace tarvelon
