#pragma once
// A plain TCP connection to a local server, for requests no HTTP client would
// send: malformed framing, pipelined requests in one write, slow trickles.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace TestPrograms {

class RawConnection {
 public:
  // `receiveBuffer` > 0 shrinks the socket's receive buffer before connecting,
  // so a client that stops reading stalls the server soon.
  explicit RawConnection(int port, int receiveBuffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0)
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool Connected() const { return connected_; }

  // False once the server has closed the connection.
  bool Send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Appends what arrives to `out` until the server closes (true) or timeoutMs
  // pass (false). A reset counts as closed.
  bool ReadUntilClosed(std::string& out, int timeoutMs) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      until - std::chrono::steady_clock::now())
                                      .count());
      if (left <= 0) return false;
      switch (ReadSome(left, &out)) {
        case Read::kClosed:
          return true;
        case Read::kSilent:
          return false;
        case Read::kData:
          break;
      }
    }
  }

  // Appends what arrives to `out` until it holds at least `count` bytes
  // (true), or the server closes or timeoutMs pass first (false).
  bool ReadAtLeast(std::string& out, size_t count, int timeoutMs) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < count) {
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      until - std::chrono::steady_clock::now())
                                      .count());
      if (left <= 0 || ReadSome(left, &out) != Read::kData) return false;
    }
    return true;
  }

  // True when the server has closed: a read gives end of stream or a reset
  // within waitMs. Bytes still waiting are read and dropped.
  bool ClosedByServer(int waitMs = 50) {
    while (true) {
      switch (ReadSome(waitMs, nullptr)) {
        case Read::kClosed:
          return true;
        case Read::kSilent:
          return false;
        case Read::kData:
          break;
      }
    }
  }

 private:
  enum class Read { kData, kClosed, kSilent };
  // One wait of at most waitMs and one read: the bytes (added to `out` when
  // given), end of stream or a reset, or nothing in that time.
  Read ReadSome(int waitMs, std::string* out) {
    while (true) {
      pollfd p{fd_, POLLIN, 0};
      int ready = ::poll(&p, 1, waitMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return Read::kSilent;
      char buf[65536];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Read::kClosed;
      if (out != nullptr) out->append(buf, static_cast<size_t>(n));
      return Read::kData;
    }
  }

  int fd_ = -1;
  bool connected_ = false;
};

// One answer cut from a stream of answers by its Content-Length.
struct RawAnswer {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

// Cuts `stream` into answers; `withBody[i]` false for an answer to HEAD.
// Stops at the first incomplete answer.
inline std::vector<RawAnswer> SplitAnswers(std::string_view stream,
                                           const std::vector<bool>& withBody = {}) {
  std::vector<RawAnswer> answers;
  while (!stream.empty()) {
    size_t end = stream.find("\r\n\r\n");
    if (end == std::string_view::npos || stream.substr(0, 9).find("HTTP/1.") != 0) break;
    RawAnswer a;
    std::string_view head = stream.substr(0, end);
    a.status = std::stoi(std::string(head.substr(9, 3)));
    size_t line = head.find("\r\n");
    while (line != std::string_view::npos) {
      head.remove_prefix(line + 2);
      line = head.find("\r\n");
      std::string_view field = head.substr(0, line);
      size_t colon = field.find(':');
      if (colon == std::string_view::npos) continue;
      std::string name(field.substr(0, colon));
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string_view value = field.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      a.headers[name] = std::string(value);
    }
    stream.remove_prefix(end + 4);
    bool body = answers.size() >= withBody.size() || withBody[answers.size()];
    size_t length =
        body && a.headers.count("content-length") ? std::stoul(a.headers["content-length"]) : 0;
    if (length > stream.size()) break;
    a.body = std::string(stream.substr(0, length));
    stream.remove_prefix(length);
    answers.push_back(std::move(a));
  }
  return answers;
}

}  // namespace TestPrograms
