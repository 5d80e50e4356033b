/*
 * Drives the pacer with made-up times, so no test waits for a real clock. The pacer takes offers
 * and timer ticks and answers with a step: a value to send now, if there is one, and the delay
 * after which its owner should tick it again. The first test compares these answers with a table;
 * the second plays an owner with an unreliable timer and checks the spacing of what was sent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <vector>

#include "platform/ProgressPacer.h"

namespace {

constexpr int64_t kInterval = 100;

// One event: an offer of a value, a tick of the owner's timer, or a state
// change; and what the pacer must answer to it.
struct Event {
  enum Kind { Offer, Tick, Hide, Show } kind;
  int64_t at;
  int value = 0;
  // The defaults stand for a step that sends nothing and wants no timer, so a row names only what
  // differs.
  std::optional<int> send = std::nullopt;
  int64_t wakeIn = -1;
};

struct Case {
  const char* name;
  std::vector<Event> events;
};

TEST(ProgressPacerTest, AnswersEachOfferAndTick) {
  using E = Event;
  // Waits count from the last send, not from the last offer: after a send at 400, an offer at 410
  // waits 400 + 100 - 410 = 90 ms.
  const Case cases[] = {
      {"the first value goes out at once; the same value again sends nothing",
       {{E::Offer, 0, 5, 5}, {E::Offer, 10, 5}, {E::Offer, 500, 5}}},
      {"values inside the interval are held; the newest goes out when it is over",
       {{E::Offer, 0, 1, 1},
        {E::Offer, 10, 2, std::nullopt, 90},
        {E::Offer, 20, 3, std::nullopt, 80},
        {E::Offer, 60, 4, std::nullopt, 40},
        {E::Tick, 100, 0, 4}}},
      {"a timer that fires early sends nothing and waits the rest",
       {{E::Offer, 0, 1, 1},
        {E::Offer, 30, 2, std::nullopt, 70},
        {E::Tick, 95, 0, std::nullopt, 5},
        {E::Tick, 100, 0, 2}}},
      {"a late timer sends once; the next value waits a whole interval from then",
       {{E::Offer, 0, 1, 1},
        {E::Offer, 50, 2, std::nullopt, 50},
        {E::Tick, 400, 0, 2},
        {E::Offer, 410, 3, std::nullopt, 90},
        {E::Tick, 500, 0, 3}}},
      {"after a blocked main loop the values that piled up leave as one",
       {{E::Offer, 0, 1, 1},
        {E::Offer, 1000, 40, 40},
        {E::Offer, 1000, 41, std::nullopt, 100},
        {E::Offer, 1000, 42, std::nullopt, 100},
        {E::Offer, 1001, 43, std::nullopt, 99},
        {E::Tick, 1100, 0, 43},
        {E::Tick, 1300}}},
      {"the value shown coming back drops the held one",
       {{E::Offer, 0, 7, 7},
        {E::Offer, 20, 8, std::nullopt, 80},
        {E::Offer, 30, 7},
        {E::Tick, 100}}},
      {"a state change drops a held value and does not count towards the interval",
       {{E::Offer, 0, 1, 1},
        {E::Offer, 20, 2, std::nullopt, 80},
        {E::Show, 30},
        {E::Tick, 100},
        {E::Offer, 110, 3, 3}}},
      {"hidden, the progress shows its value again even when it is the same",
       {{E::Offer, 0, 9, 9},
        {E::Hide, 50},
        {E::Offer, 60, 9, std::nullopt, 40},
        {E::Tick, 100, 0, 9}}},
  };
  for (const Case& c : cases) {
    ProgressPacer pacer(kInterval);
    for (size_t i = 0; i < c.events.size(); ++i) {
      const Event& e = c.events[i];
      // The Reset calls leave this untouched, so Hide and Show rows compare the defaults.
      ProgressPacer::Step step;
      switch (e.kind) {
        case Event::Offer:
          step = pacer.Offer(e.value, e.at);
          break;
        case Event::Tick:
          step = pacer.Tick(e.at);
          break;
        case Event::Hide:
          // Reset(true) also forgets the value on display, so an equal one is sent again, but the
          // interval keeps running: 9, offered at 60, goes out at 100.
          pacer.Reset(true);
          break;
        case Event::Show:
          pacer.Reset(false);
          break;
      }
      EXPECT_EQ(step.send, e.send) << c.name << ", event " << i;
      EXPECT_EQ(step.wakeIn, e.wakeIn) << c.name << ", event " << i;
    }
  }
}

// The owner's timer as a loaded machine runs it: it fires early (a coarse
// timer), late, or after a blocked main loop, while values arrive in bursts.
// Whatever the timing, two values never go out closer than the interval, no
// one-second window holds more than ten, and the newest value reaches the
// display once the offers stop.
TEST(ProgressPacerTest, KeepsTheIntervalHoweverTheTimerAndTheOffersAreTimed) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    // A fixed seed makes a failing run repeatable with the same standard library.
    std::mt19937 random(seed);
    auto between = [&](int64_t lo, int64_t hi) {
      return std::uniform_int_distribution<int64_t>(lo, hi)(random);
    };
    ProgressPacer pacer(kInterval);
    std::vector<int64_t> sentAt;
    std::optional<int> shown, newest;
    std::optional<int64_t> timerAt;
    // Plays the owner: records a sent value, then sets the timer as the step asks. A negative wait
    // stops it; a timer already running is left alone, even when the step names a new wait.
    auto follow = [&](const ProgressPacer::Step& step, int64_t now) {
      if (step.send) {
        EXPECT_NE(step.send, shown) << "seed " << seed << ": an unchanged value sent at " << now;
        shown = step.send;
        sentAt.push_back(now);
      }
      if (step.wakeIn < 0) {
        timerAt.reset();
      } else if (!timerAt) {
        EXPECT_GT(step.wakeIn, 0);
        // Up to 5% early, or late by up to a blocked main loop.
        const int64_t late = between(0, 9) == 0 ? between(0, 2000) : between(0, 30);
        // A wait of 100 can lose at most 5 ms; a wait under 20 loses nothing, because wakeIn / 20
        // rounds to 0.
        timerAt = now + step.wakeIn - between(0, step.wakeIn / 20) + late;
      }
    };
    int64_t now = 0;
    int value = 0;
    while (now < 60000) {
      now += between(0, 9) < 7 ? between(0, 5) : between(5, 400);
      while (timerAt && *timerAt <= now) {
        const int64_t fired = *timerAt;
        // Cleared before the tick, because follow() arms only an idle timer; an early tick would
        // otherwise lose its remaining wait.
        timerAt.reset();
        follow(pacer.Tick(fired), fired);
      }
      // A step of 0 offers the same value again, and after 100 the count wraps to 0.
      value = static_cast<int>((value + between(0, 3)) % 101);
      newest = value;
      follow(pacer.Offer(value, now), now);
    }
    // With no more offers, the timer alone must bring out a held value.
    while (timerAt) {
      const int64_t fired = *timerAt;
      timerAt.reset();
      follow(pacer.Tick(fired), fired);
    }
    EXPECT_EQ(shown, newest) << "seed " << seed;
    // Keeps the spacing checks from passing on a nearly empty list; 60 s leave room for about 600
    // sends.
    ASSERT_GT(sentAt.size(), 100u) << "seed " << seed;
    for (size_t i = 1; i < sentAt.size(); ++i)
      ASSERT_GE(sentAt[i] - sentAt[i - 1], kInterval) << "seed " << seed << ", value " << i;
    for (size_t i = 0; i < sentAt.size(); ++i) {
      // The window is half open: sends at 0, 100 and so on to 900 are ten, and one at 1000 falls
      // outside.
      const auto end = std::lower_bound(sentAt.begin(), sentAt.end(), sentAt[i] + 1000);
      ASSERT_LE(end - (sentAt.begin() + static_cast<std::ptrdiff_t>(i)), 10)
          << "seed " << seed << ": the second from " << sentAt[i] << " ms";
    }
  }
}

}  // namespace
