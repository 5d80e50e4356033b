// Errors as values: a result holds a value or an error, never both.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>

#include "formats/Result.h"

namespace {

// Checks that a result gives out its value or its error and throws when asked for the one it does
// not hold. Half and Positive are small functions that fail on demand, one for the value form and
// one for the void form.
Result<int> Half(int n) {
  // Compares with 0 rather than 1, since -7 % 2 is -1 in C++.
  if (n % 2 != 0) return Fail(std::to_string(n) + " is odd");
  return n / 2;
}

Result<void> Positive(int n) {
  if (n <= 0) return Fail("not positive", ErrorKind::NotFound);
  return {};
}

TEST(Result, HoldsTheValueOrTheError) {
  const Result<int> half = Half(8);
  ASSERT_TRUE(half.ok());
  EXPECT_TRUE(static_cast<bool>(half));
  EXPECT_EQ(*half, 4);
  EXPECT_THROW((void)half.error(), std::bad_variant_access);

  const Result<int> odd = Half(7);
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(odd.message(), "7 is odd");
  // Half names no kind, so Fail's default applies.
  EXPECT_EQ(odd.kind(), ErrorKind::Failed);
  EXPECT_THROW((void)odd.value(), std::bad_variant_access);
}

TEST(Result, VoidFormCarriesOnlyTheError) {
  EXPECT_TRUE(Positive(1).ok());
  const Result<void> refused = Positive(0);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.kind(), ErrorKind::NotFound);
  EXPECT_EQ(refused.message(), "not positive");
  // The void form throws a different exception from the value form above.
  EXPECT_THROW((void)Positive(2).error(), std::bad_optional_access);
}

TEST(Result, MoveOnlyValuesLeaveByMove) {
  Result<std::unique_ptr<int>> made = std::make_unique<int>(5);
  ASSERT_TRUE(made.ok());
  // value() has to be called on an rvalue here, as a unique_ptr cannot be copied out.
  std::unique_ptr<int> taken = std::move(made).value();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(*taken, 5);

  // A string value and an error stay apart even though both hold text.
  const Result<std::string> text = std::string("x");
  const Result<std::string> failed = Fail("x");
  EXPECT_TRUE(text.ok());
  EXPECT_FALSE(failed.ok());
}

}  // namespace
