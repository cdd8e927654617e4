#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ABSException.h"
#include "tests/EngineErrors.h"
#include "values/ABSCollation.h"
#include "values/ABSDateFormater.h"
#include "values/ABSTypes.h"

using namespace tarvelon;

namespace {

// Before 1899-12-30 the fraction counts forward from the start of the day.
TDateTime Serial(int y, int m, int d, int h = 0, int n = 0, int s = 0) {
  const TDateTime date = DayNumberToSerial(EncodeDate(y, m, d));
  const double time = MillisecondsToFraction(EncodeTime(h, n, s, 0));
  return date >= 0 ? date + time : date - time;
}

std::string Fmt(const char* tmpl, TDateTime v) { return TDateFormater(tmpl).Format(v, TABSDateNames::English()); }

// Kinds and texts of a compiled template, as "KIND:text" joined by blanks.
std::string Compiled(const char* tmpl) {
  static const char* names[] = {"YYYY", "YY", "YEAR", "Q", "MONTH", "MON", "MM", "M", "RM", "DDD",
                                "DD", "DAY", "DY", "DW", "D", "HH12", "HH24", "HH", "H12", "H24",
                                "H", "NN", "N", "SS", "S", "AMPM", "LIT"};
  std::string out;
  const TDateFormater f(tmpl);
  for (const auto& item : f.Items()) {
    if (!out.empty()) out += ' ';
    out += names[item.Kind];
    out += ':';
    out += item.Text;
  }
  return out;
}

int NativeErrorOf(const char* tmpl, const char* text) {
  return tarvelon::testing::CodeOf([&] { TDateFormater(tmpl).Parse(text); });
}

}  // namespace

TEST(DateFormater, CompilesTemplates) {
  struct Case { const char* tmpl; const char* items; };
  const Case cases[] = {
      {"dd.mm.yyyy", "DD:dd LIT:. MM:mm LIT:. YYYY:yyyy"},
      {"Monday", "MON:Mon DAY:day"},
      {"HH24:NN:SS", "HH24:HH24 LIT:: NN:NN LIT:: SS:SS"},
      {"hh12h24h", "HH12:hh12 H24:h24 H:h"},
      {"'Q' Q", "LIT:Q LIT:  Q:Q"},
      {"YYYY 'year'", "YYYY:YYYY LIT:  LIT:year"},
      {"YYYY year", "YYYY:YYYY LIT:  YEAR:year"},
      {"\"it's\" ''", "LIT:it's LIT:  LIT:"},  // other quote inside is text; empty section is an item
      {"DD 'open", "DD:DD LIT:  LIT:open"},  // unterminated section runs to the end
      {"MONTHS", "MONTH:MONTH S:S"},
      {"AMPMX", "AMPM:AMPM LIT:X"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Compiled(c.tmpl), c.items) << c.tmpl;
}

TEST(DateFormater, FormatsEveryItemKind) {
  const TDateTime v = Serial(2019, 3, 31, 13, 5, 9);  // a Sunday
  struct Case { const char* tmpl; const char* text; };
  const Case cases[] = {
      {"YYYY-MM-DD", "2019-03-31"},
      {"YY|YEAR|Q|M|RM", "19|2019|1|3|III"},
      {"MONTH MON", "March Mar"},
      {"DAY DDD D DY DW", "Sunday Sun 31 90 7"},
      {"HH12 HH H12 H HH24 H24", "01 01 1 1 13 13"},
      {"NN N SS S AMPM", "05 5 09 9 PM"},
      {"DD.MM.YYYY HH24:NN:SS", "31.03.2019 13:05:09"},
      {"YYYY 'year'", "2019 year"},
      {"YYYY year", "2019 2019"},
  };
  for (const auto& c : cases) EXPECT_EQ(Fmt(c.tmpl, v), c.text) << c.tmpl;

  EXPECT_EQ(Fmt("HH:NN AMPM", Serial(2019, 1, 1, 13, 30)), "01:30 PM");
  EXPECT_EQ(Fmt("HH12 H AMPM", Serial(2019, 1, 1, 12, 0)), "00 0 PM");  // noon
  EXPECT_EQ(Fmt("HH12 AMPM", Serial(2019, 1, 1, 0, 0)), "00 AM");      // midnight
  EXPECT_EQ(Fmt("M/D DW DY RM Q", Serial(2020, 12, 31)), "12/31 4 366 XII 4");
  EXPECT_EQ(Fmt("DW DDD", Serial(2019, 4, 1)), "1 Mon");
  EXPECT_EQ(Fmt("DD.MM.YYYY HH24:NN", Serial(1850, 1, 1, 6, 0)), "01.01.1850 06:00");
  EXPECT_EQ(Fmt("YYYY-MM-DD", 0.0), "1899-12-30");
}

TEST(DateFormater, ParsesTexts) {
  struct Case { const char* tmpl; const char* text; TDateTime expected; };
  const Case cases[] = {
      {"YYYY-MM-DD", "2019-03-31", Serial(2019, 3, 31)},
      {"HH24:NN:SS", "07:05:09", Serial(1899, 12, 30, 7, 5, 9)},
      {"HH:NN AMPM", "01:30 PM", Serial(1899, 12, 30, 13, 30)},
      {"HH:NN AMPM", "01:30 am", Serial(1899, 12, 30, 1, 30)},
      {"DD.MM.YY", "01.02.29", Serial(2029, 2, 1)},
      {"DD.MM.YY", "01.02.30", Serial(1930, 2, 1)},
      {"D.M.YYYY", "5.3.2019", Serial(2019, 3, 5)},
      {"D.M.YYYY", "05.03.2019", Serial(2019, 3, 5)},
      {"MM.YYYY", "03.2019", 0.0},                       // no day: 1899-12-30
      {"MM.YYYY HH24", "03.2019 10", 10.0 / 24},
      {"Q YYYY DD", "3 2019 15", Serial(2019, 7, 15)},   // quarter gives its first month
      {"DD MON YYYY", "09 Xyz 2019", 0.0},               // no month read
      {"DD/MM/YYYY", "09-10-2019", Serial(2019, 10, 9)}, // literals are skipped, not checked
      {"DD 'of' MM YYYY", "09 of 10 2019", Serial(2019, 10, 9)},
      {"DD.MM.YYYY HH24:NN", "01.01.1850 06:00", Serial(1850, 1, 1) - 0.25},
      {"DD.MM.YY H24", "31.12.99 7", Serial(1999, 12, 31, 7)},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(TDateFormater(c.tmpl).Parse(c.text), c.expected) << c.tmpl;
}

TEST(DateFormater, FormatThenParseRoundTrips) {
  const char* templates[] = {"YYYY-MM-DD", "DD.MM.YYYY HH24:NN:SS", "D.M.YYYY H24:N:S", "HH:NN:SS AMPM DD/MM/YYYY"};
  const TDateTime values[] = {Serial(2019, 3, 31), Serial(2001, 1, 2, 3, 4, 5), Serial(2029, 12, 9, 23, 59, 59),
                              Serial(1850, 6, 7, 18, 30)};
  for (const char* t : templates) {
    const TDateFormater f(t);
    for (TDateTime v : values) {
      if (f.ResultType() == aftDate) v = static_cast<double>(static_cast<int64_t>(v));
      const std::string text = f.Format(v, TABSDateNames::English());
      EXPECT_DOUBLE_EQ(f.Parse(text), v) << t << " " << text;
    }
  }
}

TEST(DateFormater, BadTextsRaiseEngineErrors) {
  struct Case { const char* tmpl; const char* text; int code; };
  const Case cases[] = {
      {"YYYY-MM-DD", "20x9-03-31", 10250},
      {"YYYY-MM-DD", "2019-03", 10250},      // text ends before the day
      {"YYYY-MM-DD", "", 10250},
      {"YYYY-MM-DD", "2019-13-01", 10251},
      {"YYYY-MM-DD", "2019-02-29", 10251},
      {"Q YYYY DD", "5 2019 01", 10251},
      {"HH24:NN", "24:00", 10251 + 1},
      {"HH:NN AMPM", "12:30 PM", 10252},     // 12 + 12
      {"HH:NN AMPM", "01:30 XM", 30129},
      {"HH:NN AMPM", "01:30", 30129},
      {"SS", "-1", 10252},
  };
  for (const auto& c : cases) EXPECT_EQ(NativeErrorOf(c.tmpl, c.text), c.code) << c.tmpl << " / " << c.text;
  EXPECT_STREQ(tarvelon::testing::CatchEngineError([] { TDateFormater("HH AMPM").Parse("01 xm"); }).what(),
               "AM/PM word expected, but 'XM' found - Native error: 30129");
}

TEST(DateFormater, FormatOutsideCalendarRaises) {
  EXPECT_THROW(Fmt("YYYY", 1e12), EABSException);
  EXPECT_THROW(Fmt("YYYY", -1e12), EABSException);
  EXPECT_THROW(Fmt("YYYY", std::numeric_limits<double>::quiet_NaN()), EABSException);
}

TEST(DateFormater, MaxLengthAndResultType) {
  struct Case { const char* tmpl; int32_t maxLength; TABSAdvancedFieldType type; };
  const Case cases[] = {
      {"YYYY-MM-DD", 10, aftDate},
      {"HH24:NN:SS", 8, aftTime},
      {"DAY, MONTH DD YYYY", 12 + 2 + 9 + 1 + 2 + 1 + 4, aftDate},
      {"RM Q MON DDD DY DW", 4 + 1 + 1 + 1 + 3 + 1 + 3 + 1 + 3 + 1 + 2, aftDate},
      {"DD HH24", 5, aftDateTime},
      {"'text'", 4, aftDateTime},
      {"AMPM", 2, aftTime},
  };
  for (const auto& c : cases) {
    TDateFormater f(c.tmpl);
    EXPECT_EQ(f.MaxLength(), c.maxLength) << c.tmpl;
    EXPECT_EQ(f.ResultType(), c.type) << c.tmpl;
  }
}

TEST(DateFormater, LocaleNamesInEngineCodePage) {
  const TABSDateNames uk = TABSDateNames::FromLocale("uk_UA");
  // "березень" (March) in cp1251
  EXPECT_EQ(uk.LongMonthNames[2], "\xE1\xE5\xF0\xE5\xE7\xE5\xED\xFC");
  EXPECT_EQ(TDateFormater("MONTH").Format(Serial(2019, 3, 1), uk), uk.LongMonthNames[2]);
  // "п'ятниця" (Friday): the modifier apostrophe becomes the plain one
  EXPECT_EQ(uk.LongDayNames[4], "\xEF'\xFF\xF2\xED\xE8\xF6\xFF");
  EXPECT_EQ(uk.ShortDayNames[6], "\xED\xE4");  // "нд"
  // Names that have no cp1251 form, and the root locale's placeholders, give English.
  for (const char* locale : {"ja_JP", "root", ""}) {
    const TABSDateNames names = TABSDateNames::FromLocale(locale);
    EXPECT_EQ(names.LongMonthNames[0], "January") << locale;
    EXPECT_EQ(names.ShortMonthNames[2], "Mar") << locale;
  }
}

TEST(DatePartHelpers, Table) {
  const TDateTime v = Serial(2019, 3, 31, 13, 5, 9);
  EXPECT_EQ(DateYear(v), 2019);
  EXPECT_EQ(DateMonth(v), 3);
  EXPECT_EQ(DateHour(v), 13);
  EXPECT_EQ(DayOfTheYear(Serial(2019, 1, 1)), 1);
  EXPECT_EQ(DayOfTheYear(v), 90);
  EXPECT_EQ(DayOfTheWeek(v), 7);
  EXPECT_EQ(DayOfTheWeek(Serial(1, 1, 1)), 1);  // day 1 is a Monday
}

TEST(DateFormater, NamesFollowTheEngineLocale) {
  const TDateTime march = Serial(2019, 3, 31);
  SetEngineLocale("uk_UA");
  EXPECT_EQ(TDateFormater("MONTH").Format(march), "\xE1\xE5\xF0\xE5\xE7\xE5\xED\xFC");
  SetEngineLocale("en_US");
  EXPECT_EQ(TDateFormater("MONTH DAY").Format(march), "March Sunday");
  SetDateNames(TABSDateNames::English());
  SetEngineLocale("uk_UA");
  EXPECT_EQ(TDateFormater("MON").Format(march), "Mar");  // fixed names stay
  ResetDateNames();
  SetEngineLocale("");  // no language: English names
  EXPECT_EQ(TDateFormater("MONTH MON DAY").Format(march), "March Mar Sunday");
}
