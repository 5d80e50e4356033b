// HTTP transfers against a small local server (tests/support/http-test-server.py,
// started by the test fixture; on Windows the tests run under wine against it).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/HttpTransfer.h"

namespace {

// A port of 0 means that no server state could be read; tests assert on it to tell a missing
// server from a failed transfer.
struct ServerPorts {
  int port = 0;
  int closedPort = 0;
  int tlsPort = 0;  // HTTPS with a certificate nobody trusts, for "quarnel.test" only
};

// Reads the state file afresh at each call. The fields are taken by position, so the process id is
// read merely to reach the TLS port behind it. If the file cannot be opened, the ports stay 0.
ServerPorts Ports() {
  ServerPorts ports;
  std::ifstream in(HTTP_TEST_SERVER_STATE);
  long pid = 0;
  in >> ports.port >> ports.closedPort >> pid >> ports.tlsPort;
  return ports;
}

// The body expected from /bytes/N. Byte i is i * 7 modulo 251, so byte 35 is 245 and byte 36 is 1.
// As 251 is prime, the pattern repeats every 251 bytes and does not line up with power-of-two
// buffers, so a lost or doubled block shows up as a difference.
std::string Pattern(size_t n) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 7) % 251);
  return out;
}

struct Seen {
  Http::Result result;
  std::vector<std::string> headers;
  std::string body;
  size_t pieces = 0;
  // Stays -1 if no progress is reported, which differs from a report of 0 bytes.
  int64_t lastProgress = -1;
  // The status the answer handler got, and how many header lines and body
  // bytes had come by then.
  long answered = -1;
  size_t headersAtAnswer = 0;
  size_t bodyAtAnswer = 0;
};

// Tests fill this by position, as in {0, false, 1600}, so the order of the fields matters.
struct Receiver {
  size_t stopAfter = 0;       // stop once this many body bytes came (0: never)
  bool stopAtAnswer = false;  // stop when the header is complete
  int64_t firstPieceMs = 0;   // hold the first piece of the body this long
};

// Performs one request and records what each handler was given. A handler that returns false ends
// the transfer with the outcome Stopped. The handlers refer to seen and receiver, which are local,
// so they must not be used after this call.
Seen Fetch(Http::Request request, Receiver receiver = {}) {
  Seen seen;
  Http::Handlers handlers;
  handlers.header = [&](std::string_view line) {
    // Copied into a string, because the view need not stay valid after the handler returns.
    seen.headers.emplace_back(line);
    return true;
  };
  handlers.answer = [&](long status) {
    seen.answered = status;
    seen.headersAtAnswer = seen.headers.size();
    seen.bodyAtAnswer = seen.body.size();
    return !receiver.stopAtAnswer;
  };
  handlers.data = [&](const char* data, size_t size) {
    // The count is raised further down, so the delay applies to the first piece alone.
    if (seen.pieces == 0 && receiver.firstPieceMs > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(receiver.firstPieceMs));
    seen.body.append(data, size);
    ++seen.pieces;
    // The piece is kept before the limit is tested, so the body may be longer than stopAfter: with
    // a limit of 1, the whole first piece is recorded.
    return receiver.stopAfter == 0 || seen.body.size() < receiver.stopAfter;
  };
  handlers.progress = [&](int64_t received) {
    seen.lastProgress = received;
    return true;
  };
  seen.result = Http::Perform(request, handlers);
  return seen;
}

std::string Url(const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(Ports().port) + path;
}

TEST(HttpTransfer, DeliversHeadersAndBodyPieceByPiece) {
  ASSERT_NE(Ports().port, 0) << "no test server: " << HTTP_TEST_SERVER_STATE;
  const Seen seen = Fetch({Url("/bytes/300000")});
  EXPECT_EQ(seen.result.outcome, Http::Outcome::Done) << seen.result.detail;
  EXPECT_EQ(seen.result.status, 200);
  EXPECT_EQ(seen.body, Pattern(300000));
  EXPECT_GT(seen.pieces, 1u);  // handed on as it arrives, not at the end
  EXPECT_EQ(seen.lastProgress, 300000);
  ASSERT_GE(seen.headers.size(), 3u);
  EXPECT_EQ(seen.headers.front().rfind("HTTP/1.1 200", 0), 0u) << seen.headers.front();
  // Header lines keep their line ends, so the blank line closing the block arrives as a bare CRLF.
  EXPECT_EQ(seen.headers.back(), "\r\n");
  int lengths = 0;
  for (const std::string& line : seen.headers) {
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
    if (line == "Content-Length: 300000\r\n") ++lengths;
  }
  // Exactly one: a header line handed on twice would fail here.
  EXPECT_EQ(lengths, 1);
  // The status is known once the header block is complete, before any body.
  EXPECT_EQ(seen.answered, 200);
  // Equal counts mean that no header line arrived after the answer handler ran.
  EXPECT_EQ(seen.headersAtAnswer, seen.headers.size());
  EXPECT_EQ(seen.bodyAtAnswer, 0u);
}

TEST(HttpTransfer, AnswersOfEveryKindAreDeliveredAsTheyAre) {
  const std::string post = "user=a%20b&list=1";
  struct Case {
    const char* name;
    Http::Request request;
    long status;
    std::string body;
    std::string header;  // a header line that must be among them
  };
  Http::Request range{Url("/bytes/1000")};
  // Starting at 990 of 1000 bytes leaves ten, 990 to 999, and the status becomes 206.
  range.rangeFrom = 990;
  Http::Request posted{Url("/echo")};
  // The request holds a pointer, and the copies in the table share it, so post has to outlive
  // them.
  posted.postBody = &post;
  Http::Request capped{Url("/bytes/20000")};
  // The test checks that a capped answer arrives whole, not how long it takes.
  capped.maxSpeed = 100000;
  const Case cases[] = {
      {"range", range, 206, Pattern(1000).substr(990), "Content-Range: bytes 990-999/1000\r\n"},
      {"post", posted, 200, "POST /echo application/x-www-form-urlencoded " + post, ""},
      {"redirect not followed", {Url("/redirect")}, 302, "moved", "Location: /bytes/10\r\n"},
      {"missing", {Url("/missing")}, 404, "nope", ""},
      {"extra header", {Url("/headers")}, 200, "ok", "X-Quarnel: one two\r\n"},
      {"speed cap", capped, 200, Pattern(20000), ""},
  };
  for (const Case& c : cases) {
    const Seen seen = Fetch(c.request);
    EXPECT_EQ(seen.result.outcome, Http::Outcome::Done) << c.name << ": " << seen.result.detail;
    EXPECT_EQ(seen.result.status, c.status) << c.name;
    EXPECT_EQ(seen.answered, c.status) << c.name;
    EXPECT_EQ(seen.bodyAtAnswer, 0u) << c.name;
    EXPECT_EQ(seen.body, c.body) << c.name;
    if (!c.header.empty()) {
      // The whole line is compared, including its CRLF.
      EXPECT_NE(std::find(seen.headers.begin(), seen.headers.end(), c.header), seen.headers.end())
          << c.name;
    }
  }
}

TEST(HttpTransfer, FailuresSayHowTheTransferEnded) {
  struct Case {
    const char* name;
    Http::Request request;
    Receiver receiver;
    Http::Outcome outcome;
    size_t bodyAtLeast;
  };
  Http::Request silent{Url("/silent")};
  silent.silenceMs = 1000;
  // The .invalid domain is reserved and has no hosts, so the lookup is bound to fail.
  Http::Request noName{"http://nothing.invalid/"};
  noName.connectMs = 10000;
  // The last column is the least body that must have arrived before the end: the silent and the
  // dropped answers deliver at least 100 bytes first, and these must reach the receiver despite
  // the failure.
  const Case cases[] = {
      {"stopped by the receiver", {Url("/bytes/300000")}, {1}, Http::Outcome::Stopped, 1},
      {"stopped at the header", {Url("/bytes/300000")}, {0, true}, Http::Outcome::Stopped, 0},
      {"server goes silent", silent, {}, Http::Outcome::Silent, 100},
      {"connection dropped early", {Url("/drop")}, {}, Http::Outcome::Dropped, 100},
      {"nothing listens",
       {"http://127.0.0.1:" + std::to_string(Ports().closedPort) + "/"},
       {},
       Http::Outcome::NoConnection,
       0},
      {"no such name", noName, {}, Http::Outcome::NoName, 0},
      {"no such scheme", {"nosuch://127.0.0.1/"}, {}, Http::Outcome::Failed, 0},
  };
  for (const Case& c : cases) {
    const Seen seen = Fetch(c.request, c.receiver);
    EXPECT_EQ(seen.result.outcome, c.outcome) << c.name << ": " << seen.result.detail;
    EXPECT_GE(seen.body.size(), c.bodyAtLeast) << c.name;
    // No case may run to its end; a full body of 300000 bytes would mean that the stop had no
    // effect.
    EXPECT_LT(seen.body.size(), 300000u) << c.name;
    // A stop is the receiver's own choice, so a detail text is required only for the other
    // outcomes.
    if (c.outcome != Http::Outcome::Stopped) {
      EXPECT_NE(seen.result.detail, "") << c.name;
    }
  }
}

TEST(HttpTransfer, CertificateAndHostNameAreCheckedUnlessSwitchedOff) {
  ASSERT_NE(Ports().tlsPort, 0) << "no HTTPS test server: " << HTTP_TEST_SERVER_STATE;
  // The certificate fails on two counts: nobody trusts its issuer, and it names "quarnel.test"
  // while the address is 127.0.0.1. With the issuer check off, the middle row can fail only on the
  // name, which shows that the two switches work separately.
  const struct {
    const char* name;
    bool verifyPeer, verifyHost;
    Http::Outcome outcome;
    long status;
  } cases[] = {
      {"both checked", true, true, Http::Outcome::Failed, 0},
      {"issuer not checked, name still is", false, true, Http::Outcome::Failed, 0},
      {"neither checked", false, false, Http::Outcome::Done, 200},
  };
  for (const auto& c : cases) {
    Http::Request request{"https://127.0.0.1:" + std::to_string(Ports().tlsPort) + "/bytes/5000"};
    request.verifyPeer = c.verifyPeer;
    request.verifyHost = c.verifyHost;
    const Seen seen = Fetch(request);
    EXPECT_EQ(seen.result.outcome, c.outcome) << c.name << ": " << seen.result.detail;
    // A refused certificate ends the transfer before any HTTP answer, so the status stays 0 and
    // the body empty.
    EXPECT_EQ(seen.result.status, c.status) << c.name;
    EXPECT_EQ(seen.body, c.status == 200 ? Pattern(5000) : "") << c.name;
  }
}

// Time the receiver spends on a piece is not the server's silence.
TEST(HttpTransfer, SilenceLeavesOutTheReceiversTime) {
  Http::Request request{Url("/bytes/300000")};
  request.silenceMs = 1000;
  // The first piece is held for 1600 ms, longer than the 1000 ms of silence allowed. If that wait
  // counted against the server, the outcome would be Silent instead of Done.
  const Seen seen = Fetch(request, {0, false, 1600});
  EXPECT_EQ(seen.result.outcome, Http::Outcome::Done) << seen.result.detail;
  EXPECT_EQ(seen.body, Pattern(300000));
}

}  // namespace
