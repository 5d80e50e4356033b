#include "update-server/ReleaseServer.h"

#include <fcntl.h>
#include <httplib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "update-server/Batch.h"
#include "update-server/Confine.h"

namespace UpdateServer {
namespace {

using Clock = std::chrono::steady_clock;

// Per-request bookkeeping for the access log; a request runs on one thread.
thread_local bool tRejected = false;
thread_local bool tStarted = false;
thread_local Clock::time_point tStart;
thread_local uint64_t tBytes = 0;

constexpr size_t kReadChunk = 128 * 1024;
constexpr size_t kOverflowThreads = 2;

// A connection pool with a ceiling: connections over the ceiling are handed
// to a couple of spare threads that only answer 503.
class BoundedPool final : public httplib::TaskQueue {
 public:
  explicit BoundedPool(size_t maxConnections) : max_(maxConnections) {}

  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      bool reject = open_ >= max_;
      if (!reject) ++open_;
      jobs_.push_back(Job{std::move(fn), reject});
      if (idle_ == 0 && threads_.size() < max_ + kOverflowThreads) threads_.emplace_back([this] { Work(); });
    }
    wake_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      shutdown_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

 private:
  struct Job {
    std::function<void()> fn;
    bool reject = false;
  };

  void Work() {
    while (true) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        ++idle_;
        wake_.wait(lock, [this] { return !jobs_.empty() || shutdown_; });
        --idle_;
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      tRejected = job.reject;
      job.fn();
      tRejected = false;
      if (!job.reject) {
        std::lock_guard lock(mutex_);
        --open_;
      }
    }
  }

  const size_t max_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  std::vector<std::thread> threads_;
  size_t open_ = 0;
  size_t idle_ = 0;
  bool shutdown_ = false;
};

// Lets the owner stop accepting without telling the library to shut down,
// which would cut the answers under way short.
template <class Base>
class DrainableServer final : public Base {
 public:
  using Base::Base;
  void StopAccepting() {
    auto sock = this->svr_sock_.load();
    if (sock != INVALID_SOCKET) ::shutdown(sock, SHUT_RDWR);
  }
};

// Streams a list of files back to back, opening one at a time; a file that
// changed since it was checked ends the answer early rather than sending
// bytes that do not add up to the promised length.
class FileStream {
 public:
  // `openFirst`, when not -1, is the already open descriptor of the first file.
  FileStream(const RootDir& root, std::vector<ServedFile> files, uint64_t base, int openFirst)
      : root_(root), files_(std::move(files)), base_(base) {
    if (openFirst >= 0) {
      fd_ = openFirst;
      openIndex_ = 0;
    }
    starts_.reserve(files_.size() + 1);
    uint64_t at = 0;
    for (const ServedFile& f : files_) {
      starts_.push_back(at);
      at += f.size;
    }
    total_ = at;
  }
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;
  ~FileStream() { CloseFile(); }

  uint64_t Total() const { return total_; }

  // `offset` counts from `base`, the first byte of the answer.
  bool Provide(size_t answerOffset, size_t length, httplib::DataSink& sink) {
    uint64_t offset = base_ + answerOffset;
    if (offset >= total_) return false;
    size_t index = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), offset) - starts_.begin()) - 1;
    if (index != openIndex_ && !OpenFile(index)) return false;
    uint64_t within = offset - starts_[index];
    size_t n = static_cast<size_t>(std::min<uint64_t>({length, kReadChunk, files_[index].size - within}));
    // One buffer per worker thread: an answer is written by the thread that
    // owns its connection, and a fresh buffer per answer costs more than the copy.
    thread_local std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kReadChunk);
    ssize_t got = ::pread(fd_, buffer.get(), n, static_cast<off_t>(within));
    if (got <= 0) return false;
    tBytes += static_cast<uint64_t>(got);
    return sink.write(buffer.get(), static_cast<size_t>(got));
  }

 private:
  bool OpenFile(size_t index) {
    CloseFile();
    const ServedFile& f = files_[index];
    ServedFile now;
    fd_ = root_.OpenBelow(f.relative, now);
    if (fd_ < 0 || now.dev != f.dev || now.ino != f.ino || now.size != f.size) {
      CloseFile();
      return false;
    }
    openIndex_ = index;
    return true;
  }
  void CloseFile() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    openIndex_ = static_cast<size_t>(-1);
  }

  const RootDir& root_;
  std::vector<ServedFile> files_;
  std::vector<uint64_t> starts_;
  uint64_t base_ = 0;
  uint64_t total_ = 0;
  int fd_ = -1;
  size_t openIndex_ = static_cast<size_t>(-1);
};

// Answers `length` bytes of the files' concatenation from `start` on.
void StreamFiles(httplib::Response& res, const RootDir& root, std::vector<ServedFile> files, const char* contentType,
                 uint64_t start, uint64_t length, int openFirst = -1) {
  auto stream = std::make_shared<FileStream>(root, std::move(files), start, openFirst);
  if (length == 0) {
    res.set_content("", contentType);
    return;
  }
  res.set_content_provider(
      static_cast<size_t>(length), contentType,
      [stream](size_t offset, size_t want, httplib::DataSink& sink) { return stream->Provide(offset, want, sink); });
}

uint64_t TotalSize(const std::vector<ServedFile>& files) {
  uint64_t total = 0;
  for (const ServedFile& f : files) total += f.size;
  return total;
}

// The library's own range handling miscounts unsatisfiable ranges and cuts
// error texts, so ranges are taken here and hidden from it. The request
// object is a non-const local of the library; only its parsed ranges change.
httplib::Ranges TakeRanges(const httplib::Request& req) {
  auto& ranges = const_cast<httplib::Request&>(req).ranges;
  httplib::Ranges taken;
  taken.swap(ranges);
  return taken;
}

void Answer(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text, "text/plain");
}

// Escapes control bytes, quotes and backslashes; long texts are cut so a log
// line stays within one atomic pipe write.
std::string Printable(const std::string& s) {
  constexpr size_t kMaxShown = 1024;
  std::string out;
  for (unsigned char c : s) {
    if (out.size() >= kMaxShown) {
      out += "...";
      break;
    }
    if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

bool EndsWith(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

struct ReleaseServer::Impl {
  Config config;
  RootDir root;
  std::unique_ptr<httplib::Server> server;
  std::function<void()> stopAccepting;
  std::atomic<bool> draining{false};

  void Setup();
  void ServeGet(const httplib::Request& req, httplib::Response& res);
  void ServeBatch(const httplib::Request& req, const std::string& body, httplib::Response& res);
  static void Unsatisfiable(httplib::Response& res, uint64_t size, int fd);
  void Log(const httplib::Request& req, const httplib::Response& res);
};

ReleaseServer::ReleaseServer(Config config) : impl_(std::make_unique<Impl>()) { impl_->config = std::move(config); }
ReleaseServer::~ReleaseServer() = default;

int ReleaseServer::Bind(std::string& error) {
  Impl& d = *impl_;
  if (!d.root.Open(d.config.root, error)) return -1;
  if (d.config.tlsCert.empty() != d.config.tlsKey.empty()) {
    error = "--tls-cert and --tls-key go together";
    return -1;
  }
  if (!d.config.tlsCert.empty()) {
    auto tls = std::make_unique<DrainableServer<httplib::SSLServer>>(d.config.tlsCert.c_str(), d.config.tlsKey.c_str());
    if (!tls->is_valid()) {
      error = "cannot load the TLS certificate " + d.config.tlsCert + " or key " + d.config.tlsKey;
      return -1;
    }
    d.stopAccepting = [s = tls.get()] { s->StopAccepting(); };
    d.server = std::move(tls);
  } else {
    auto plain = std::make_unique<DrainableServer<httplib::Server>>();
    d.stopAccepting = [s = plain.get()] { s->StopAccepting(); };
    d.server = std::move(plain);
  }
  d.Setup();
  int port = d.config.port;
  if (port == 0) {
    port = d.server->bind_to_any_port(d.config.host);
  } else if (!d.server->bind_to_port(d.config.host, port)) {
    port = -1;
  }
  if (port < 0) error = "cannot listen on " + d.config.host + ":" + std::to_string(d.config.port);
  return port;
}

bool ReleaseServer::Run() {
  bool ok = impl_->server->listen_after_bind();
  return ok || impl_->draining;
}

void ReleaseServer::Drain() {
  impl_->draining = true;
  if (impl_->stopAccepting) impl_->stopAccepting();
}

void ReleaseServer::Impl::Setup() {
  httplib::Server& s = *server;
  size_t maxConnections = std::max<size_t>(1, config.maxConnections);
  s.new_task_queue = [maxConnections] { return new BoundedPool(maxConnections); };
  s.set_payload_max_length(config.maxBodyBytes);
  s.set_keep_alive_max_count(1000);
  s.set_keep_alive_timeout(config.idleTimeoutSeconds);
  s.set_read_timeout(config.idleTimeoutSeconds, 0);
  s.set_write_timeout(config.writeTimeoutSeconds, 0);
  s.set_tcp_nodelay(true);
  s.set_pre_routing_handler([this](const httplib::Request&, httplib::Response& res) {
    tStarted = true;
    tStart = Clock::now();
    tBytes = 0;
    if (tRejected) {
      Answer(res, 503, "server busy, try again later\n");
      res.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    }
    // While draining, every answer is the connection's last.
    if (draining) res.set_header("Connection", "close");
    return httplib::Server::HandlerResponse::Unhandled;
  });
  s.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { ServeGet(req, res); });
  // The body is read here rather than by the library, whose form reading
  // refuses anything over 8 KiB; a launcher batch may name thousands of files.
  s.Post("/download.php",
         [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
           std::string body;
           bool ok = reader([&](const char* data, size_t length) {
             if (body.size() + length > config.maxBodyBytes) return false;
             body.append(data, length);
             return true;
           });
           if (!ok) return Answer(res, 413, "request body too large\n");
           ServeBatch(req, body, res);
         });
  // Errors the library answers by itself get the same short texts as ours.
  s.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    switch (res.status) {
      case 400: res.set_content("bad request\n", "text/plain"); break;
      case 404: res.set_content("file not found\n", "text/plain"); break;
      case 413: res.set_content("request body too large\n", "text/plain"); break;
      case 414: res.set_content("request line too long\n", "text/plain"); break;
      default: res.set_content("request refused\n", "text/plain"); break;
    }
    return httplib::Server::HandlerResponse::Handled;
  }));
  s.set_logger([this](const httplib::Request& req, const httplib::Response& res) { Log(req, res); });
}

void ReleaseServer::Impl::ServeGet(const httplib::Request& req, httplib::Response& res) {
  httplib::Ranges ranges = TakeRanges(req);
  std::string name = req.path.size() > 1 ? req.path.substr(1) : std::string();
  if (name == "download.php") {
    res.set_header("Allow", "POST");
    return Answer(res, 405, "method not allowed\n");
  }
  bool manifest = name == "files.xml";
  if (!manifest && !EndsWith(name, ".bz2")) return Answer(res, 404, "file not found\n");
  std::optional<std::string> rel = NormaliseName(name);
  ServedFile file;
  int fd = rel ? root.OpenBelow(*rel, file) : -1;
  if (fd < 0) return Answer(res, 404, "file not found\n");
  const char* type = manifest ? "application/xml" : "application/x-bzip2";
  const uint64_t size = file.size;
  res.set_header("Accept-Ranges", "bytes");
  // One range is answered with 206; several are answered with the whole file,
  // which a server may always do.
  if (ranges.size() == 1) {
    auto [first, last] = ranges.front();
    uint64_t start, end;  // inclusive
    if (first < 0) {
      if (last <= 0 || size == 0) return Unsatisfiable(res, size, fd);
      start = size - std::min<uint64_t>(static_cast<uint64_t>(last), size);
      end = size - 1;
    } else {
      start = static_cast<uint64_t>(first);
      if (start >= size || (last >= 0 && static_cast<uint64_t>(last) < start)) return Unsatisfiable(res, size, fd);
      end = last < 0 ? size - 1 : std::min<uint64_t>(static_cast<uint64_t>(last), size - 1);
    }
    res.status = 206;
    res.set_header("Content-Range",
                   "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" + std::to_string(size));
    return StreamFiles(res, root, {file}, type, start, end - start + 1, fd);
  }
  StreamFiles(res, root, {file}, type, 0, size, fd);
}

void ReleaseServer::Impl::Unsatisfiable(httplib::Response& res, uint64_t size, int fd) {
  ::close(fd);
  res.set_header("Content-Range", "bytes */" + std::to_string(size));
  Answer(res, 416, "range not satisfiable\n");
}

void ReleaseServer::Impl::ServeBatch(const httplib::Request& req, const std::string& body, httplib::Response& res) {
  TakeRanges(req);
  BatchRequest batch = ParseBatchBody(body, config.maxBatchFiles);
  if (batch.status != 200) return Answer(res, batch.status, batch.message);
  // Every file is checked before the first byte goes out, so a missing one
  // turns the whole answer into a short error text, never half a batch.
  std::vector<ServedFile> files;
  files.reserve(batch.names.size());
  for (const std::string& name : batch.names) {
    std::optional<std::string> rel = EndsWith(name, ".bz2") ? NormaliseName(name) : std::nullopt;
    std::optional<ServedFile> file = rel ? root.Resolve(*rel) : std::nullopt;
    if (!file) return Answer(res, 404, "file not found\n");
    files.push_back(std::move(*file));
  }
  uint64_t total = TotalSize(files);
  StreamFiles(res, root, std::move(files), "application/octet-stream", 0, total);
}

void ReleaseServer::Impl::Log(const httplib::Request& req, const httplib::Response& res) {
  double ms = tStarted ? std::chrono::duration<double, std::milli>(Clock::now() - tStart).count() : 0.0;
  uint64_t bytes = tBytes + (req.method == "HEAD" ? 0 : res.body.size());
  tStarted = false;
  tBytes = 0;
  if (config.quiet || config.logFd < 0) return;
  char when[32];
  std::time_t now = std::time(nullptr);
  std::tm tm {};
  gmtime_r(&now, &tm);
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
  std::string line = std::string(when) + " " + req.remote_addr + " " + Printable(req.method) + " \"" +
                     Printable(req.path) + "\" " + std::to_string(res.status) + " " + std::to_string(bytes) + " ";
  char took[32];
  std::snprintf(took, sizeof took, "%.1fms\n", ms);
  line += took;
  // One write per line and no lock: lines below PIPE_BUF reach a pipe or an
  // O_APPEND file whole, and fifty threads never queue behind one another.
  while (!line.empty()) {
    ssize_t put = ::write(config.logFd, line.data(), line.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    line.erase(0, static_cast<size_t>(put));
  }
}

}  // namespace UpdateServer
