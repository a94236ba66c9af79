/*
 * Checks the bus texts and value formats of the request texts header against fixed expected
 * strings, plus the risk filter helpers of the service start. Each text is built from one fixed
 * set of hospital facts, so the expected strings can be compared whole. The locale tests set
 * LC_ALL, LC_NUMERIC and LANG through a guard object that puts the environment back when it is
 * destroyed. They skip themselves when a needed locale cannot be loaded.
 */
#include "service/request_texts.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>

#include <clocale>
#include <optional>
#include <string>
#include <vector>

#include "bus/message_fields.h"
#include "service/service_start.h"
#include "service/table_response.h"

namespace tolva {
namespace {

// Every expected text below is spelled out with these exact values, so changing one means editing
// those strings too.
ServiceFacts Facts() {
  ServiceFacts f;
  f.HospitalCode = "10999";
  f.HospitalName = "Keld Test Hospital";
  f.ComputerName = "WARD5";
  f.AppVersion = "3.57.12.19";
  f.ProgramFileName = "tolva-keld";
  return f;
}

TEST(RequestTexts, CatalogueTextsFieldByField) {
  const ServiceFacts f = Facts();
  TableCounts counts{"1,234", "0", "123,456"};
  struct Case {
    std::string text, expected;
  };
  // The ErrorText case with an empty table keeps its empty field ("::"), so a reader that splits
  // at ":" still finds the message in the same field.
  const std::vector<Case> cases = {
      {NodataText("3100000004042", f), "EMR-RESPONSE-CID-NODATA:3100000004042:10999"},
      {StartText("3100000000250", f, 25), "EMR-RESPONSE-CID-START:3100000000250:10999:25: Visits"},
      {ErrorText("3100000000250", f, "oapp", "Table 'x.oapp' doesn't exist: 1146"),
       "EMR-RESPONSE-CID-ERROR:3100000000250:10999:oapp:Table 'x.oapp' doesn't exist: 1146"},
      {ErrorText("1", f, "", "boom"), "EMR-RESPONSE-CID-ERROR:1:10999::boom"},
      {DoneText("3100000000250", f, 3), "EMR-RESPONSE-CID-DONE:3100000000250:10999:3 Seconds"},
      {ErrorText("3100000000250", f, "ovst", UndeliveredMessage(2, 13, "refused: too large")),
       "EMR-RESPONSE-CID-ERROR:3100000000250:10999:ovst:2 of 13 answer texts not delivered: "
       "refused: too large"},
      {PongText(f, counts),
       "PONG:10999:Keld Test Hospital:WARD5:tolva-keld:3.57.12.19:PATIENT=1,234:OVST=0:"
       "OPITEMRECE=123,456"},
      {ServerStartText(f, "2024-01-02 03.04.05"),
       "EMR-SERVER-START:10999:WARD5:2024-01-02 03.04.05"},
      {ServerStartCountsText(f, counts),
       "EMR-SERVER-START:10999:WARD5:tolva-keld:3.57.12.19:Keld Test Hospital:PATIENT=1,234:"
       "OVST=0:OPITEMRECE=123,456"},
      {ChannelTopic("ward5"), "tolva-pelmo-sarn-ward5"},
      {PrivateTopic(" "), "tolva-pelmo-sarn-private- "},
      {CdsText("3100000000080", "ipt_pregnancy", "QUJD"),
       "EMR-RESPONSE-CID-CDS:3100000000080:IPT_PREGNANCY:QUJD"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
  // The start text's fifth field keeps its leading blank for readers that split at ":".
  EXPECT_EQ(ExtractColonField(StartText("3100000000004", f, 0), 5), " Visits");
}

// Covers the grouping and sign handling that FormatCount promises, with both "," and "." as
// separator.
TEST(RequestTexts, CountsCarryTheThousandsSeparator) {
  struct Case {
    Variant value;
    std::string separator, expected;
  };
  // 2499.5 rounds half away from zero to 2500, then gets a separator; an empty Variant is not a
  // number and formats as "0".
  const std::vector<Case> cases = {
      {Variant::Integer(0), ",", "0"},
      {Variant::Integer(999), ",", "999"},
      {Variant::Integer(1000), ",", "1,000"},
      {Variant::Integer(123456), ",", "123,456"},
      {Variant::Integer(1234567), ".", "1.234.567"},
      {Variant::Integer(-1234), ",", "-1,234"},
      {Variant::Float(2499.5), ",", "2,500"},
      {Variant::Text("4321"), ",", "4,321"},
      {Variant(), ",", "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatCount(c.value, c.separator), c.expected);
  // Whatever locale the test process runs under, a separator comes back: "," when the locale has
  // none.
  EXPECT_FALSE(LocaleThousandsSeparator().empty());
}

// The locale variables of the environment, restored when the object goes.
class LocaleEnvironment {
 public:
  // An unset variable is saved as nullopt, so the destructor can unset it again rather than leave
  // it set to an empty value.
  LocaleEnvironment() {
    for (const char* name : kNames) {
      const char* v = std::getenv(name);
      saved_.push_back(v != nullptr ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  ~LocaleEnvironment() {
    // saved_ was filled in kNames order, so index i restores the same variable.
    for (std::size_t i = 0; i < std::size(kNames); ++i) Set(kNames[i], saved_[i]);
  }
  static void Set(const char* name, const std::optional<std::string>& value) {
    // The 1 lets setenv overwrite a value that is already set.
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }
  static constexpr const char* kNames[] = {"LC_ALL", "LC_NUMERIC", "LANG"};

 private:
  std::vector<std::optional<std::string>> saved_;
};

// Probes only the numeric category with a fresh locale object and frees it, so the process's own
// locale is not touched.
bool Installed(const char* locale) {
  const locale_t probe = ::newlocale(LC_NUMERIC_MASK, locale, static_cast<locale_t>(nullptr));
  if (probe == static_cast<locale_t>(nullptr)) return false;
  ::freelocale(probe);
  return true;
}

// Both installed by scripts/install-deps.sh.
constexpr const char* kGerman = "de_DE.UTF-8";  // "."
constexpr const char* kFrench = "fr_FR.UTF-8";  // U+202F, the narrow no-break space

TEST(RequestTexts, ThousandsSeparatorComesFromTheUsersLocale) {
  if (!Installed(kGerman)) {
    GTEST_SKIP() << "locale " << kGerman << " is not installed (scripts/install-deps.sh makes it)";
  }
  const LocaleEnvironment restore;
  struct Case {
    std::optional<std::string> lc_all, lc_numeric, lang;
    std::string separator;
  };
  // The rows show the lookup order: LC_ALL wins over LC_NUMERIC, which wins over LANG. With "C" in
  // LC_ALL the result is ",", even though German sits in the other two.
  const Case cases[] = {
      {kGerman, std::nullopt, std::nullopt, "."},
      {std::nullopt, kGerman, "C", "."},
      {std::nullopt, std::nullopt, kGerman, "."},
      {"C", kGerman, kGerman, ","},                           // C has no separator
      {"xx_NOWHERE.UTF-8", std::nullopt, std::nullopt, ","},  // not installed
  };
  for (const Case& c : cases) {
    LocaleEnvironment::Set("LC_ALL", c.lc_all);
    LocaleEnvironment::Set("LC_NUMERIC", c.lc_numeric);
    LocaleEnvironment::Set("LANG", c.lang);
    EXPECT_EQ(LocaleThousandsSeparator(), c.separator)
        << c.lc_all.value_or("-") << " " << c.lc_numeric.value_or("-") << " "
        << c.lang.value_or("-");
  }
  // LC_ALL is left at German here; the guard's destructor undoes it when the test ends.
  LocaleEnvironment::Set("LC_ALL", kGerman);
  // The process stays in the "C" locale, whose thousands_sep is empty, even after the separator
  // was read from a German environment.
  EXPECT_EQ(FormatCount(Variant::Integer(1234567), LocaleThousandsSeparator()), "1.234.567");
  // The process's own locale is left alone.
  EXPECT_STREQ(std::localeconv()->thousands_sep, "");
}

// The counts travel in TIS-620 texts, which have no narrow no-break space: its three UTF-8
// bytes would read as Thai letters there.
TEST(RequestTexts, ThousandsSeparatorWithoutATis620FormIsAComma) {
  if (!Installed(kFrench)) {
    GTEST_SKIP() << "locale " << kFrench << " is not installed (scripts/install-deps.sh makes it)";
  }
  const LocaleEnvironment restore;
  LocaleEnvironment::Set("LC_ALL", kFrench);
  // The French separator has no TIS-620 form, so the comma stands in: 12345 becomes "12,345".
  EXPECT_EQ(FormatCount(Variant::Integer(12345), LocaleThousandsSeparator()), "12,345");
}

TEST(RequestTexts, DatabaseTimeAndValues) {
  // 45293.5 days after 1899-12-30 is 2024-01-02 12:00:00.
  EXPECT_EQ(FormatDatabaseTime(Variant::DateTime(45293.5)), "2024-01-02 12.00.00");
  // 3*3600 + 4*60 + 5 = 11045 seconds, which is 11045/86400 of a day added to the date's day
  // count.
  EXPECT_EQ(FormatDatabaseTime(Variant::DateTime(45293.0 + (3 * 3600 + 4 * 60 + 5) / 86400.0)),
            "2024-01-02 03.04.05");
  // The text form only has its ":" turned into "."; the leap day passes as written.
  EXPECT_EQ(FormatDatabaseTime(Variant::Text("2024-02-29 23:59:58")), "2024-02-29 23.59.58");
  EXPECT_EQ(VariantInteger(Variant::Text(" 42 ")), 42);
  // "4x" is not a whole decimal integer, so it gives 0 and not 4.
  EXPECT_EQ(VariantInteger(Variant::Text("4x")), 0);
  EXPECT_EQ(VariantInteger(Variant::Float(9.9)), 9);
}

TEST(RiskFilters, ScreenLinesAndLabItems) {
  // With no values, only the always-false " 1<0 " is left, so the OR-lines that follow decide the
  // condition alone.
  EXPECT_EQ(RiskScreenFilterLines({}), std::vector<std::string>{" 1<0 "});
  // ApplyQuoteRule later turns each written " into ' and ^^ into ", so the escaped \^^ becomes \"
  // inside a '...' pattern.
  const std::vector<std::string> lines = RiskScreenFilterLines({"cough", "a\"b'c"});
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], " or cc like \"%cough%\" ");
  // A quote in a value is escaped, so it stays inside the pattern's literal.
  EXPECT_EQ(lines[2], R"( or cc like "%a\^^b\'c%" )");

  // A value that is not an integer keeps its place as 0. 99999999999 is above the 32-bit maximum
  // and also becomes 0, while -5 stays. No values give "-999".
  EXPECT_EQ(RiskLabItemList({"120", "abc", "77"}), "120,0,77");
  EXPECT_EQ(RiskLabItemList({}), "-999");
  EXPECT_EQ(RiskLabItemList({"99999999999", "-5"}), "0,-5");
}

}  // namespace
}  // namespace tolva
