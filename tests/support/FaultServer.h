#pragma once
// An update server that misbehaves on request, the way real ones and real
// lines do: it stalls, drops the connection at a given byte, is busy (503),
// ignores or refuses a Range, or answers one with the wrong part. It serves a
// release folder (files.xml, the .bz2 files and download.php) on 127.0.0.1;
// with no fault planned it answers like a well-behaved server, ranges included.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace TestServers {

class FaultServer {
 public:
  enum class Kind {
    Stall,        // send `at` bytes of the body, then nothing while the client waits
    Drop,         // send `at` bytes of the body, then close the connection
    Busy,         // 503 with an HTML page
    IgnoreRange,  // answer a Range request with 200 and the whole file
    Refuse416,    // answer a Range request with 416
    WrongRange,   // answer a Range request with 206 for the part one byte later
  };
  struct Fault {
    Kind kind;
    int64_t at = 0;
  };
  // One request as the server saw it.
  struct Request {
    std::string method;
    std::string path;   // "files.xml", "big.pak.bz2", "download.php"
    std::string range;  // the Range header, empty when none
    std::string files;  // the decoded form list of download.php
    int status = 0;
  };

  explicit FaultServer(std::filesystem::path release) : release_(std::move(release)) {
    server_.Get(R"(/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      Serve("GET", req.matches[1], req, res);
    });
    server_.Post("/download.php", [this](const httplib::Request& req, httplib::Response& res) {
      Serve("POST", "download.php", req, res);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FaultServer() {
    stopping_ = true;
    server_.stop();
    thread_.join();
  }
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  // The next requests of path get these faults, one each, in order; after
  // them the path is served well again.
  void Plan(const std::string& path, std::vector<Fault> faults) {
    std::lock_guard lock(mutex_);
    for (const Fault& f : faults) plans_[path].push_back(f);
  }
  // Body bytes sent for a path so far.
  int64_t BytesSent(const std::string& path) {
    std::lock_guard lock(mutex_);
    return sent_[path];
  }
  std::vector<Request> Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  void ClearLog() {
    std::lock_guard lock(mutex_);
    requests_.clear();
    sent_.clear();
  }
  int Count(const std::string& path) {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(requests_.begin(), requests_.end(),
                                          [&](const Request& r) { return r.path == path; }));
  }

 private:
  static std::string ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  void Serve(const std::string& method, const std::string& path, const httplib::Request& req,
             httplib::Response& res) {
    Request logged{method, path, req.get_header_value("Range"), {}, 0};
    // The ranges are answered here, each fault its own way; left in the
    // request, httplib would cut the answer once more by the same range.
    const_cast<httplib::Request&>(req).ranges.clear();
    std::optional<Fault> fault;
    {
      std::lock_guard lock(mutex_);
      auto& plan = plans_[path];
      if (!plan.empty()) {
        fault = plan.front();
        plan.pop_front();
      }
    }
    auto body = std::make_shared<std::string>();
    if (method == "POST") {
      // "files=" + the encoded list "a.bz2;b.bz2": the streams back to back.
      logged.files = httplib::detail::decode_url(req.body.substr(req.body.find('=') + 1), true);
      size_t start = 0;
      while (start <= logged.files.size()) {
        size_t end = logged.files.find(';', start);
        if (end == std::string::npos) end = logged.files.size();
        std::string name = logged.files.substr(start, end - start);
        std::replace(name.begin(), name.end(), '\\', '/');
        *body += ReadAll(release_ / name);
        start = end + 1;
      }
    } else {
      const std::filesystem::path file = release_ / path;
      if (path.find("..") != std::string::npos || !std::filesystem::is_regular_file(file)) {
        res.status = 404;
        res.set_content("<html>Not Found</html>", "text/html");
        Log(logged, res.status);
        return;
      }
      *body = ReadAll(file);
    }

    if (fault && fault->kind == Kind::Busy) {
      res.status = 503;
      res.set_content("<html>Service Unavailable</html>", "text/html");
      Log(logged, res.status);
      return;
    }
    size_t from = 0;
    size_t last = body->empty() ? 0 : body->size() - 1;
    const bool ranged = !logged.range.empty() && method == "GET";
    if (ranged && !(fault && fault->kind == Kind::IgnoreRange)) {
      const size_t size = body->size();
      const long long asked = std::atoll(logged.range.c_str() + logged.range.find('=') + 1);
      if ((fault && fault->kind == Kind::Refuse416) || asked < 0 ||
          static_cast<size_t>(asked) >= size) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        Log(logged, res.status);
        return;
      }
      from = static_cast<size_t>(asked);
      if (fault && fault->kind == Kind::WrongRange) from = std::min(from + 1, size - 1);
      // "bytes=N-M" ends at M (or the file's end, whichever comes first).
      const size_t dash = logged.range.find('-');
      if (dash != std::string::npos && dash + 1 < logged.range.size())
        last =
            std::min<size_t>(size - 1, std::strtoull(logged.range.c_str() + dash + 1, nullptr, 10));
      res.status = 206;
      res.set_header("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(last) +
                                          "/" + std::to_string(size));
    }
    int64_t cut = -1;
    bool stall = false;
    if (fault && (fault->kind == Kind::Stall || fault->kind == Kind::Drop)) {
      cut = fault->at;
      stall = fault->kind == Kind::Stall;
    }
    Log(logged, res.status == 0 ? 200 : res.status);
    const size_t length = body->empty() ? 0 : last + 1 - from;
    res.set_content_provider(
        length, "application/octet-stream",
        [this, body, from, cut, stall, path](size_t offset, size_t size, httplib::DataSink& sink) {
          size_t n = std::min<size_t>(size, 65536);
          if (cut >= 0 && offset + n > static_cast<size_t>(cut)) {
            n = offset < static_cast<size_t>(cut) ? static_cast<size_t>(cut) - offset : 0;
          }
          if (n > 0) {
            if (!sink.write(body->data() + from + offset, n)) return false;
            std::lock_guard lock(mutex_);
            sent_[path] += static_cast<int64_t>(n);
            return true;
          }
          if (stall) {
            // Hold the connection open and silent until the client leaves.
            while (!stopping_ && sink.is_writable()) {
              std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
          }
          return false;
        });
  }

  void Log(Request r, int status) {
    r.status = status;
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(r));
  }

  std::filesystem::path release_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::map<std::string, std::deque<Fault>> plans_;
  std::map<std::string, int64_t> sent_;
  std::vector<Request> requests_;
};

}  // namespace TestServers
