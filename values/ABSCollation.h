// Text services of the engine: the user's locale (from LC_ALL, LC_COLLATE /
// LC_NUMERIC / LC_TIME, LANG; the root locale when none is set), cp1251 <->
// UTF-16 conversion, collation in string-sort mode (punctuation significant)
// with a case-insensitive form at secondary strength, and case mapping.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvelon {

// Replaces the locale taken from the environment (ICU name such as "uk_UA";
// empty text goes back to the environment). For tests and tools.
void SetEngineLocale(std::string_view localeName);
// The ICU locale name in use for one kind of service ("" for root).
enum class TABSLocaleCategory { Collate, Numeric, Time };
std::string EngineLocaleName(TABSLocaleCategory category = TABSLocaleCategory::Collate);
// Changes whenever SetEngineLocale is called (lets callers drop caches).
uint64_t EngineLocaleGeneration();
// The locale's decimal separator as one cp1251 character.
char DecimalSeparator();

// cp1251 <-> UTF-16 (characters without a cp1251 form become '?').
char16_t AnsiCharToWide(unsigned char c);
char WideCharToAnsi(char16_t c);
std::u16string AnsiToWide(std::string_view text);
std::string WideToAnsi(std::u16string_view text);
// UTF-8 at the edges (command line, Qt, files of the tools). AnsiToUtf8
// always succeeds. Utf8ToAnsi replaces what cp1251 cannot hold, and ill-formed
// UTF-8, by '?' (a text of 2 GiB or more comes back unchanged). TryUtf8ToAnsi
// refuses instead: false, with out empty, when text is not valid UTF-8, holds
// a character without a cp1251 form or is 2 GiB or more; invisible format
// characters without a form (byte-order mark, zero-width space) are left out.
[[nodiscard]] std::string AnsiToUtf8(std::string_view text);
[[nodiscard]] std::string Utf8ToAnsi(std::string_view text);
[[nodiscard]] bool TryUtf8ToAnsi(std::string_view text, std::string& out);

// -1, 0, 1 by the locale collation. Raises "Unknown return code: %d" (30045)
// when the platform collation fails.
[[nodiscard]] int CollateAnsi(std::string_view left, std::string_view right, bool caseInsensitive);
[[nodiscard]] int CollateWide(std::u16string_view left, std::u16string_view right, bool caseInsensitive);

// Case mapping by the locale's rules.
char AnsiUpperChar(char c);
char AnsiLowerChar(char c);
std::string AnsiUpperCase(std::string_view text);
// Whether a and b are the same text in upper case (AnsiUpperCase of both
// equal), compared byte by byte without making copies.
bool AnsiSameText(std::string_view a, std::string_view b);
std::string AnsiLowerCase(std::string_view text);
std::u16string WideUpperCase(std::u16string_view text);
std::u16string WideLowerCase(std::u16string_view text);

}  // namespace tarvelon
