// The pieces that keep a transfer from hanging and try it again: the back-off
// schedule and its budget, the judgement of a finished transfer, the speed
// cap's rate, and what the player is told.
#include <gtest/gtest.h>

#include <cstdlib>

#include "session/Retry.h"
#include "session/Transfer.h"

namespace {

// Parse reads comma-separated seconds into milliseconds, so "0.1,0.25" becomes 100 and 250. One
// bad field refuses the whole text: an empty one, a sign, an exponent or a space; 60 is still
// taken and 61 is not. Empty text is valid and gives a schedule without waits.
TEST(SessionRetry, ScheduleFromText) {
  const struct {
    const char* text;
    bool ok;
    std::vector<int64_t> delaysMs;
  } cases[] = {
      {"1,4,10", true, {1000, 4000, 10000}},
      {"0.1,0.25", true, {100, 250}},
      {"0", true, {0}},
      {"", true, {}},  // no further try
      {"60", true, {60000}},
      {"61", false, {}},
      {"1,,4", false, {}},
      {"1,4,", false, {}},
      {"-1", false, {}},
      {"1e3", false, {}},
      {"1 ,4", false, {}},
      {"1.2.3", false, {}},
      {"fast", false, {}},
  };
  for (const auto& c : cases) {
    const auto schedule = Retry::Schedule::Parse(c.text);
    ASSERT_EQ(schedule.has_value(), c.ok) << c.text;
    if (schedule) {
      EXPECT_EQ(schedule->delaysMs, c.delaysMs) << c.text;
    }
  }
  EXPECT_EQ(Retry::Schedule{}.delaysMs, (std::vector<int64_t>{1000, 4000, 10000}));
}

// Text that does not parse is dropped as a whole for the default waits, and a missing variable
// gives them too. The variable belongs to the process, so it is unset again to keep "soon" out of
// later tests.
TEST(SessionRetry, ScheduleFromEnvironmentFallsBackOnBadText) {
  ::setenv("QUARNEL_RETRY_DELAYS", "0.5,2", 1);
  EXPECT_EQ(Retry::Schedule::FromEnvironment().delaysMs, (std::vector<int64_t>{500, 2000}));
  ::setenv("QUARNEL_RETRY_DELAYS", "soon", 1);
  EXPECT_EQ(Retry::Schedule::FromEnvironment().delaysMs, (std::vector<int64_t>{1000, 4000, 10000}));
  ::unsetenv("QUARNEL_RETRY_DELAYS");
  EXPECT_EQ(Retry::Schedule::FromEnvironment().Tries(), 3);
}

// Next takes the entry the transfer stands at and hands out the wait before its next try, in
// schedule order. Used counts the waits given for that entry: 3 after 1000, 4000 and 10000 for
// entry 2. Asking for entry 5 starts again at the first wait, while Tries stays at the schedule's
// length.
TEST(SessionRetry, BudgetCountsPerEntryAndStartsAgainFurtherOn) {
  Retry::Budget budget(Retry::Schedule{{1000, 4000, 10000}});
  EXPECT_EQ(budget.Next(2), 1000);
  EXPECT_EQ(budget.Used(), 1);
  EXPECT_EQ(budget.Next(2), 4000);
  EXPECT_EQ(budget.Next(2), 10000);
  EXPECT_EQ(budget.Used(), 3);
  EXPECT_EQ(budget.Next(2), std::nullopt);  // three more tries, then the phase fails
  EXPECT_EQ(budget.Next(2), std::nullopt);
  // The decoder moved on: the next entry has every try again.
  EXPECT_EQ(budget.Next(5), 1000);
  EXPECT_EQ(budget.Used(), 1);
  EXPECT_EQ(budget.Tries(), 3);

  // The inner braces are an explicit empty list. Schedule{} would carry the three default waits,
  // and Next would give 1000 here.
  Retry::Budget none(Retry::Schedule{{}});
  EXPECT_EQ(none.Next(0), std::nullopt);
}

// The rows pin down which fact wins. Both flags true means Done, even with status 404. With no
// stream seen, a 503 page is worth another try, while the same decoder stop under 200 or 404 is
// WrongBody. Once streams came, damage or a full disk fails at once, but silence or a drop is
// retried. A drop with status 404 fails.
TEST(SessionRetry, JudgeTheEndOfATransfer) {
  using V = Retry::Verdict;
  using O = Http::Outcome;
  using S = DecodeStop;
  const struct {
    const char* name;
    Retry::Attempt attempt;
    V verdict;
  } cases[] = {
      {"whole answer", {O::Done, 200, true, true, S::kNone}, V::Done},
      {"status not examined for whole streams", {O::Done, 404, true, true, S::kNone}, V::Done},
      {"busy server, page", {O::Stopped, 503, false, false, S::kNoStreamStart}, V::Retry},
      {"busy server, empty", {O::Done, 503, false, false, S::kNone}, V::Retry},
      {"5xx that carried streams and broke", {O::Stopped, 500, true, false, S::kDamaged}, V::Fail},
      {"error page with 200", {O::Stopped, 200, false, false, S::kNoStreamStart}, V::WrongBody},
      {"error page with 404", {O::Stopped, 404, false, false, S::kNoStreamStart}, V::WrongBody},
      {"not found, empty", {O::Done, 404, false, false, S::kNone}, V::Fail},
      {"corrupt stream", {O::Stopped, 200, true, false, S::kDamaged}, V::Fail},
      {"disk full", {O::Stopped, 200, true, false, S::kFile}, V::Fail},
      {"cut off, no length", {O::Done, 200, true, false, S::kNone}, V::Retry},
      {"dropped", {O::Dropped, 200, true, false, S::kNone}, V::Retry},
      {"refused", {O::NoConnection, 0, false, false, S::kNone}, V::Retry},
      {"no name", {O::NoName, 0, false, false, S::kNone}, V::Retry},
      {"no connection in time", {O::ConnectTimeout, 0, false, false, S::kNone}, V::Retry},
      {"stalled", {O::Silent, 200, true, false, S::kNone}, V::Retry},
      {"empty reply", {O::Dropped, 0, false, false, S::kNone}, V::Retry},
      {"certificate", {O::Failed, 0, false, false, S::kNone}, V::Fail},
      {"dropped with not found", {O::Dropped, 404, false, false, S::kNone}, V::Fail},
  };
  for (const auto& c : cases) EXPECT_EQ(Retry::Judge(c.attempt), c.verdict) << c.name;
}

// K and M are decimal: 2.5M is 2.5 * 1000000 = 2500000, and 16K is 16000, the lowest rate taken.
// The text is a number with at most one such letter, without sign, space or exponent. A
// well-formed rate that is too low or too large is refused with a reason of its own.
TEST(SessionTransfer, ParseRate) {
  const struct {
    const char* text;
    int64_t rate;  // 0: refused
    const char* why;
  } cases[] = {
      {"5M", 5000000, ""},
      {"5m", 5000000, ""},
      {"500K", 500000, ""},
      {"16K", 16000, ""},
      {"16000", 16000, ""},
      {"2.5M", 2500000, ""},
      {"1000000000", 1000000000, ""},
      {"15999", 0, "below 16K"},
      {"15K", 0, "below 16K"},
      {"0", 0, "below 16K"},
      {"", 0, "not a rate"},
      {"M", 0, "not a rate"},
      {"5 M", 0, "not a rate"},
      {"-5M", 0, "not a rate"},
      {"5MB", 0, "not a rate"},
      {"5G", 0, "not a rate"},
      {"1e6", 0, "not a rate"},
      {"1.2.3K", 0, "not a rate"},
      {".", 0, "not a rate"},
      {"99999999999999999999M", 0, "too large"},
  };
  for (const auto& c : cases) {
    const auto rate = Transfer::ParseRate(c.text);
    if (c.rate == 0) {
      ASSERT_FALSE(rate) << c.text;
      EXPECT_NE(rate.message().find(c.why), std::string::npos) << c.text << ": " << rate.message();
    } else {
      ASSERT_TRUE(rate) << c.text;
      EXPECT_EQ(*rate, c.rate) << c.text;
    }
  }
}

// Both limits are read as seconds and kept in milliseconds, so "0.5" gives 500. The variables are
// cleared first, so that values from the shell running the tests do not hide the defaults.
TEST(SessionTransfer, LimitsFromEnvironment) {
  ::unsetenv("QUARNEL_CONNECT_TIMEOUT");
  ::unsetenv("QUARNEL_STALL_TIMEOUT");
  Transfer::Limits limits = Transfer::Limits::FromEnvironment();
  EXPECT_EQ(limits.connectMs, 15000);
  EXPECT_EQ(limits.stallMs, 30000);
  ::setenv("QUARNEL_CONNECT_TIMEOUT", "0.5", 1);
  ::setenv("QUARNEL_STALL_TIMEOUT", "2", 1);
  limits = Transfer::Limits::FromEnvironment();
  EXPECT_EQ(limits.connectMs, 500);
  EXPECT_EQ(limits.stallMs, 2000);
  // A zero limit counts as bad text and brings the default back, unlike a zero in the retry
  // schedule, which is a valid wait.
  for (const char* bad : {"never", "-3", "0", "", "1s"}) {
    ::setenv("QUARNEL_CONNECT_TIMEOUT", bad, 1);
    ::setenv("QUARNEL_STALL_TIMEOUT", bad, 1);
    limits = Transfer::Limits::FromEnvironment();
    EXPECT_EQ(limits.connectMs, 15000) << bad;
    EXPECT_EQ(limits.stallMs, 30000) << bad;
  }
  ::unsetenv("QUARNEL_CONNECT_TIMEOUT");
  ::unsetenv("QUARNEL_STALL_TIMEOUT");
}

// The watch sees (bytes so far, time) pairs as the transfer reports them.
TEST(SessionTransfer, StallWatchNoticesSilenceAndTrickles) {
  // received is the running total, not the size of the last piece, and at is in milliseconds from
  // the same zero as Start. A step written with two values leaves stalled false.
  struct Step {
    int64_t received, at;
    bool stalled;
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
    int64_t heldAfterFirst;  // the receiver held the transfer this long after step one
  } cases[] = {
      {"moving", {{100, 10000}, {200, 20000}, {300, 40000}, {400, 69999}}, 0},
      {"silent from the start", {{0, 29999, false}, {0, 30000, true}}, 0},
      {"silent after data", {{5000, 1000}, {5000, 30999, false}, {5000, 31000, true}}, 0},
      // 20 bytes over 30 s: the connection lives, the download does not.
      {"trickle", {{5, 10000}, {10, 20000}, {15, 29000}, {20, 30000, true}}, 0},
      {"slow but moving", {{40, 10000}, {80, 20000}, {120, 30000}, {160, 60000}}, 0},
      {"stays stalled", {{0, 30000, true}, {900, 31000, true}}, 0},
      // A message box held the hand-over for 40 s: not the server's silence.
      {"held by the receiver", {{100, 1000}, {100, 45000, false}, {100, 71000, true}}, 40000},
  };
  for (const auto& c : cases) {
    // With this limit, 29999 ms of silence passes and 30000 does not. The count moves along with
    // the data: after 300 bytes at 40000, the step at 69999 is one millisecond short of a stall.
    // Once stalled, the watch stays so, even when 900 bytes follow.
    Transfer::StallWatch watch(30000);
    watch.Start(0);
    bool first = true;
    for (const Step& s : c.steps) {
      EXPECT_EQ(watch.Check(s.received, s.at), s.stalled) << c.name << " at " << s.at;
      // Held moves the count forward by the time the receiver took. In the last row silence then
      // runs from 1000 + 40000 = 41000, so 45000 is 4 s in and 71000 is exactly 30 s.
      if (first && c.heldAfterFirst > 0) watch.Held(c.heldAfterFirst);
      first = false;
    }
    EXPECT_EQ(watch.Stalled(), c.steps.back().stalled) << c.name;
  }
}

// The outcome picks the reason. Silence and a connect timeout are told in the session's own words
// with the limit in seconds, whatever the library said; a refused connection uses the library's
// text. A drop, an unknown name or a failure without such text gets a fixed sentence. An error
// status explains a finished or stopped transfer, and a finished one with 200 ended early.
TEST(SessionTransfer, FailureTextNamesTheAddressAndWhy) {
  const std::string url = "http://example.test/big.pak.bz2";
  const Transfer::Limits limits;
  using O = Http::Outcome;
  const struct {
    Transfer::FailureFacts facts;
    const char* why;
  } cases[] = {
      {{O::Silent, 200, "Operation too slow", true},
       "The server stopped answering: less than one byte a second for 30 s"},
      {{O::Silent, 200, "", false},  // noticed by the library's own silence limit
       "The server stopped answering: less than one byte a second for 30 s"},
      {{O::ConnectTimeout, 0, "Connection timed out after 15001 milliseconds", false},
       "No connection to the server within 15 s"},
      {{O::NoConnection, 0, "Failed to connect: Connection refused", false},
       "Failed to connect: Connection refused"},
      {{O::Dropped, 200, "", false}, "The connection to the server broke off"},
      {{O::NoName, 0, "", false}, "The server's name could not be resolved"},
      {{O::Failed, 0, "", false}, "The transfer failed"},
      {{O::Done, 503, "", false}, "The server answered with status 503"},
      {{O::Stopped, 404, "", false}, "The server answered with status 404"},
      {{O::Done, 200, "", false}, "The answer ended before the file did"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Transfer::FailureText(url, c.facts, limits), url + "\n" + c.why) << c.why;
  }
  // 1500 ms is written as 1.5 s: the sentence takes the limits it is handed, not the defaults.
  EXPECT_EQ(Transfer::FailureText(url, {O::Silent, 0, "", true}, {500, 1500, 0}),
            url + "\nThe server stopped answering: less than one byte a second for 1.5 s");
  // The session's own receiver stopped it below 400: the address alone.
  EXPECT_EQ(Transfer::FailureText(url, {O::Stopped, 200, "", false}, limits), url);
}

}  // namespace
