/*
 * Checks the texts and codes that engine errors carry, how foreign exceptions are turned into
 * them, and the formatter. Errors are compared by their full text, so a change in padding or
 * punctuation fails here too. The cases share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/ABSException.h"
#include "support/ABSFormat.h"
#include "tests/EngineErrors.h"

using namespace tarvelon;
using tarvelon::testing::CatchEngineError;

TEST(EABSException, CreatePadsCodeWithZeros) {
  EXPECT_STREQ(EABSException(7, "x").what(), "x - Native error: 00007");
  EXPECT_EQ(EABSException(123, "y").NativeError(), 123);
}

TEST(EABSException, CreateFmtPadsCodeWithBlanks) {
  // The code fills a field five wide: 7 gets four blanks here, while the constructor above gives
  // 00007.
  EXPECT_STREQ(EABSException::CreateFmt(7, "x", {}).what(), "x - Native error:     7");
  EXPECT_STREQ(EABSException::CreateFmt(30004, "Limit = %d bytes", {100}).what(),
               "Limit = 100 bytes - Native error: 30004");
}

// A mismatch must not hide the original error: the raw format text is kept with a note added, and
// the code survives. Format itself throws EFormatError in such a case.
TEST(EABSException, CreateFmtWithMismatchedArguments) {
  EXPECT_STREQ(EABSException::CreateFmt(12, "%d", {"text"}).what(),
               "%d Arguments are invalid! - Native error:    12");
  EXPECT_STREQ(EABSException::CreateFmt(12, "%s and %s", {"one"}).what(),
               "%s and %s Arguments are invalid! - Native error:    12");
}

TEST(EABSEngineError, MessagesByCode) {
  struct Case { int code; const char* caller; const char* message; const char* bare; };
  // An empty caller text leaves the built-in message for -1 and -13, -8 shows the caller's text,
  // and the unlisted -99 drops it and leaves the message empty.
  const Case cases[] = {
      {-1, "", "Engine Error # -1 Error adding record", "Error adding record"},
      {-8, "my text", "Engine Error # -8 my text", "my text"},
      {-13, "", "Engine Error # -13 Table is locked", "Table is locked"},
      {-99, "ignored", "Engine Error # -99 ", ""},
  };
  for (const auto& c : cases) {
    EABSEngineError e(c.code, c.caller);
    EXPECT_STREQ(e.what(), c.message) << c.code;
    EXPECT_EQ(e.ErrorMessage(), c.bare) << c.code;
    EXPECT_EQ(e.ErrorCode(), c.code);
  }
}

TEST(EABSEngineError, CheckEngineResult) {
  EXPECT_NO_THROW(CheckEngineResult(0, "x"));
  EXPECT_THROW(CheckEngineResult(-12, ""), EABSEngineError);
}

// A standard exception is wrapped with the given name and code. An EABSException keeps its own
// code, 5 rather than 10001, a thrown int passes through unchanged, and a normal result is
// returned as it is.
TEST(GuardedCall, WrapsForeignFailuresOnly) {
  EXPECT_STREQ(CatchEngineError([] {
                 GuardedCall(10001, "Division", []() -> int { throw std::runtime_error("Division by zero"); });
               }).what(),
               "Division error: Division by zero - Native error: 10001");
  EXPECT_EQ(CatchEngineError([] {
              GuardedCall(10001, "Division", []() -> int { throw EABSException(5, "inner"); });
            }).NativeError(),
            5);
  EXPECT_THROW(GuardedCall(1, "X", []() -> int { throw 42; }), int);
  EXPECT_EQ(GuardedCall(1, "X", [] { return 3; }), 3);
}

TEST(Format, Placeholders) {
  EXPECT_EQ(Format("%.5d|%5d|%-4d|", {42, 42, 7}), "00042|   42|7   |");
  EXPECT_EQ(Format("%s=%x %%", {"a", 255}), "a=FF %");
  // 1.005 has no exact binary form, and the expected result is 1.00, not 1.01.
  EXPECT_EQ(Format("%.2f", {1.005L}), "1.00");
  EXPECT_EQ(Format("%1:s %0:s", {"a", "b"}), "b a");
  // The precision counts digits only, so the minus sign makes the result six characters long.
  EXPECT_EQ(Format("%.5d", {-5}), "-00005");
  EXPECT_THROW(Format("%d", {1.5}), EFormatError);
  EXPECT_THROW(Format("%", {}), EFormatError);
}
