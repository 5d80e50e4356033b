// update-server against clients that send or read too slowly: each is dropped
// by its deadline, and while they wait for bytes the others are served.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "OperatorHarness.h"
#include "support/RawConnection.h"

using namespace OperatorE2E;
using TestPrograms::RawConnection;

namespace {

// Sends `text` one byte every `gapMs` after `prefix`; returns how many bytes
// of `text` went out before the server closed, or text.size() when it never
// did (or when `giveUpMs` passed first).
size_t Trickle(int port, const std::string& prefix, const std::string& text, int gapMs,
               int giveUpMs) {
  RawConnection conn(port);
  if (!conn.Connected() || !conn.Send(prefix)) return 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(giveUpMs);
  for (size_t i = 0; i < text.size() && std::chrono::steady_clock::now() < until; ++i) {
    if (!conn.Send(text.substr(i, 1)) || conn.ClosedByServer()) return i;
    std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
  }
  return text.size();
}

}  // namespace

TEST(SlowClients, TricklingSendersIdlersAndStalledReadersAreDropped) {
  TempDir dir("slow");
  WriteFile(dir.path() / "a.bz2", "BZh9 small");
  const std::string huge(48 * 1024 * 1024, 'z');
  WriteFile(dir.path() / "huge.bz2", huge);
  const std::string medium = RandomBytes(2 * 1024 * 1024, 5);
  WriteFile(dir.path() / "medium.bz2", medium);
  // Short deadlines: headers within 2 s, bodies at 1000 B/s after 2 s, idle
  // connections 1 s, answers read at 100 kB/s over every 2 s.
  Server server = StartServer(
      dir.path(), {"--quiet", "--idle-timeout", "1", "--header-timeout", "2", "--min-body-rate",
                   "1000", "--min-send-rate", "100000", "--send-window", "2"});

  // A header or a body trickled at 5 B/s: about 60 s of request each, cut
  // within seconds.
  struct Case {
    const char* what;
    std::string prefix, text;
  } cases[] = {
      {"a header", "",
       "GET /a.bz2 HTTP/1.1\r\nHost: t\r\nX-Pad: " + std::string(250, 'p') + "\r\n\r\n"},
      {"a body", "POST /download.php HTTP/1.1\r\nHost: t\r\nContent-Length: 300\r\n\r\n",
       std::string(300, 'f')},
  };
  std::vector<size_t> sent(std::size(cases));
  std::vector<std::thread> threads;
  for (size_t i = 0; i < std::size(cases); ++i)
    threads.emplace_back(
        [&, i] { sent[i] = Trickle(server.port, cases[i].prefix, cases[i].text, 200, 30000); });

  // An idle connection is closed after the idle time-out.
  RawConnection idle(server.port);
  std::string nothing;
  EXPECT_TRUE(idle.ReadUntilClosed(nothing, 10000)) << "an idle connection stayed open";
  EXPECT_TRUE(nothing.empty());

  // A client that stops reading a big answer is dropped once a window passes
  // without its minimum: what it finds later is a cut answer and a closed
  // connection.
  RawConnection stalled(server.port, 4096);
  ASSERT_TRUE(stalled.Send("GET /huge.bz2 HTTP/1.1\r\nHost: t\r\n\r\n"));
  std::this_thread::sleep_for(std::chrono::seconds(8));
  std::string partial;
  EXPECT_TRUE(stalled.ReadUntilClosed(partial, 20000)) << "a stalled reader was kept";
  EXPECT_GT(partial.size(), 0u);
  EXPECT_LT(partial.size(), huge.size());

  // A client reading above the minimum rate gets its whole answer.
  HttpOptions steady;
  steady.maxRecvSpeed = 400000;
  steady.timeoutSeconds = 60;
  HttpResult got = Http(server.base + "medium.bz2", steady);
  EXPECT_EQ(got.code, CURLE_OK);
  EXPECT_TRUE(got.body == medium);

  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_LT(sent[i], cases[i].text.size())
        << cases[i].what << " trickled to its end without being dropped";
}

TEST(SlowClients, ThreeHundredSlowConnectionsDoNotStarveNormalClients) {
  TempDir dir("starve");
  const std::string a = RandomBytes(64 * 1024, 7), b = RandomBytes(200 * 1024, 8);
  WriteFile(dir.path() / "a.bz2", a);
  WriteFile(dir.path() / "b.bz2", b);
  // A header deadline longer than the test: the slow connections stay open
  // and waiting the whole time, the worst case for the others.
  Server server = StartServer(dir.path(), {"--quiet", "--header-timeout", "60"});

  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 300; ++i) {
    slow.push_back(std::make_unique<RawConnection>(server.port));
    ASSERT_TRUE(slow.back()->Connected());
    slow.back()->Send("GET /a.bz2 HTTP/1.1\r\nHost: t\r\n");
  }
  std::atomic<bool> stop{false};
  std::thread trickler([&] {
    while (!stop) {
      for (auto& c : slow) c->Send("X-Slow: 1\r\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });

  // Normal clients, eight at a time, GETs and batches, each with a deadline
  // far below the slow connections' time-out.
  struct Result {
    CURLcode code = CURLE_OK;
    long status = 0;
    bool exact = false;
  };
  std::vector<Result> results(80);
  std::vector<std::thread> clients;
  for (int w = 0; w < 8; ++w) {
    clients.emplace_back([&, w] {
      for (size_t i = static_cast<size_t>(w); i < results.size(); i += 8) {
        HttpOptions o;
        o.timeoutSeconds = 10;
        std::string want = a;
        std::string url = server.base + "a.bz2";
        if (i % 2 == 1) {
          o.post = "files=b.bz2%3Ba.bz2";
          want = b + a;
          url = server.base + "download.php";
        }
        HttpResult r = Http(url, o);
        results[i] = {r.code, r.status, r.body == want};
      }
    });
  }
  for (std::thread& t : clients) t.join();
  stop = true;
  trickler.join();

  for (size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i].code, CURLE_OK) << i;
    EXPECT_EQ(results[i].status, 200) << i;
    EXPECT_TRUE(results[i].exact) << i;
  }
  // The slow connections were all still there: nothing was freed for the others.
  int open = 0;
  for (auto& c : slow) open += c->ClosedByServer(0) ? 0 : 1;
  EXPECT_EQ(open, 300);
}
