#include "update-server/ReleaseServer.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>  // before Asio, whose C++20 parts use std::exchange
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "update-server/AccessLog.h"
#include "update-server/Batch.h"
#include "update-server/Confine.h"
#include "update-server/ConnectionLimit.h"
#include "update-server/FileStreamer.h"
#include "update-server/Request.h"

namespace UpdateServer {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using ErrorCode = boost::system::error_code;

constexpr size_t kReadChunk = 128 * 1024;
// sendfile moves this much at most before the connection lets others run.
constexpr size_t kSendTurn = 4 * 1024 * 1024;
constexpr uint32_t kHeaderLimit = 16 * 1024;
// After an answer that closes the connection, what the client still sends is
// read and dropped for this long, so the answer is not lost to a reset.
constexpr auto kLinger = std::chrono::seconds(2);

std::string_view View(beast::string_view s) { return {s.data(), s.size()}; }

// A message the client framed wrongly, as opposed to a connection it closed.
bool Malformed(const ErrorCode& ec) {
  return ec.category() == ErrorCode(http::error::end_of_stream).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

bool EndsWith(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// What one request is answered with: a short text, or a run of bytes taken
// from files laid end to end.
struct Answer {
  int status = 200;
  std::string text;  // the body when `files` is empty
  const char* contentType = "text/plain";
  std::vector<ServedFile> files;
  uint64_t start = 0;   // first byte of the files' concatenation
  uint64_t length = 0;  // bytes of the files answered
  UniqueFd openFirst;   // already open descriptor of the first file
  std::vector<std::pair<std::string, std::string>> headers;

  static Answer Text(int status, std::string text) {
    Answer a;
    a.status = status;
    a.text = std::move(text);
    return a;
  }
};

}  // namespace

class SessionBase;

// What every connection shares with the server and reaches through the one
// reference it holds: the settings, the release folder, the bound on
// connections, the access log, the drain flag and the list of live
// connections.
struct ServerState {
  explicit ServerState(Config c)
      : config(std::move(c)), limit(config.maxConnections), log(config.quiet ? -1 : config.logFd) {}

  const Config config;
  RootDir root;
  ConnectionLimit limit;
  const AccessLog log;
  std::atomic<bool> draining{false};
  std::mutex sessionsMutex;
  std::map<SessionBase*, std::weak_ptr<SessionBase>> sessions;

  Answer Route(const std::string& method, const std::string& path, const std::string& rangeHeader,
               const std::string& body);
  Answer ServeGet(const std::string& path, const std::string& rangeHeader);
  Answer ServeBatch(const std::string& body);
};

struct ReleaseServer::Impl : ServerState {
  explicit Impl(Config c) : ServerState(std::move(c)) {}
  asio::io_context io;
  std::optional<tcp::acceptor> acceptor;
  // The acceptor and its retry timer are touched from the accept handler and
  // from Drain; the loop runs on several threads, so both run on this strand.
  asio::strand<asio::io_context::executor_type> acceptStrand{asio::make_strand(io)};
  asio::steady_timer acceptRetry{acceptStrand};
  std::optional<asio::ssl::context> tls;

  void Accept();
};

// One connection; the stream type tells plain TCP from TLS.
class SessionBase : public std::enable_shared_from_this<SessionBase> {
 public:
  virtual ~SessionBase() = default;
  virtual void Start() = 0;
  // Closes the connection unless an answer is under way; that one closes
  // when it has been sent.
  virtual void RequestDrain() = 0;
};

namespace {

template <class Stream>
class Session final : public SessionBase {
 public:
  static constexpr bool kTls = !std::is_same_v<Stream, tcp::socket>;

  template <class... Args>
  Session(ServerState& d, ConnectionLimit::Ticket ticket, std::string remote, Args&&... args)
      : d_(d),
        stream_(std::forward<Args>(args)...),
        timer_(stream_.get_executor()),
        ticket_(std::move(ticket)),
        reject_(ticket_.admission() == ConnectionLimit::Admission::kBusy) {
    request_.remote = std::move(remote);
  }

  ~Session() override {
    Log(Ending::kStopped);  // only when a request is still unlogged
    timer_.cancel();
    streamer_.Close();
    std::lock_guard lock(d_.sessionsMutex);
    d_.sessions.erase(this);
  }

  void Start() override {
    if constexpr (kTls) {
      ArmIn(std::chrono::seconds(d_.config.headerTimeoutSeconds));
      stream_.async_handshake(asio::ssl::stream_base::server, [self = Self()](const ErrorCode& ec) {
        if (ec) return self->Close();
        self->Begin();
      });
    } else {
      Begin();
    }
  }

  void RequestDrain() override {
    asio::dispatch(stream_.get_executor(), [self = Self()] {
      if (!self->working_) self->Close();
    });
  }

 private:
  std::shared_ptr<Session> Self() { return std::static_pointer_cast<Session>(shared_from_this()); }
  tcp::socket& Socket() { return beast::get_lowest_layer(stream_); }

  void Begin() {
    Socket().set_option(tcp::no_delay(true), ignored_);
    if (reject_) {
      Finish(Answer::Text(503, "server busy, try again later\n"), false);
    } else {
      NextRequest();
    }
  }

  // ---- deadlines: one timer; when it fires the connection is closed.
  void ArmAt(Clock::time_point when) {
    timer_.expires_at(when);
    timer_.async_wait([weak = std::weak_ptr<SessionBase>(shared_from_this())](const ErrorCode& ec) {
      if (ec == asio::error::operation_aborted) return;
      if (auto self = weak.lock()) {
        auto* session = static_cast<Session*>(self.get());
        // Past the request, the deadline is the reader's: too slow, dropped.
        session->Close(session->answering_ ? Ending::kStalled : Ending::kTimedOut);
      }
    });
  }
  void ArmIn(Clock::duration d) { ArmAt(Clock::now() + d); }

  // Writes the request's line, once: `ending` says how its answer ended.
  void Log(Ending ending) {
    if (!unlogged_) return;
    unlogged_ = false;
    request_.status = answering_ ? answer_.status : 0;
    request_.bytes = answering_ ? sent_ : 0;
    request_.ending = ending;
    d_.log.Write(request_);
  }

  // Ends the connection; a request under way is logged with `why`.
  void Close(Ending why = Ending::kClientClosed) {
    Log(why);
    if (closed_) return;
    closed_ = true;
    timer_.cancel();
    Socket().shutdown(tcp::socket::shutdown_both, ignored_);
    Socket().close(ignored_);
  }

  // ---- reading a request
  void NextRequest() {
    working_ = false;
    if (d_.draining || closed_) return Close();
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(d_.config.maxBodyBytes);
    request_.method = "-";
    request_.path = "-";
    // A kept-alive connection may idle this long before its next request
    // begins; pipelined bytes already read begin it at once.
    if (buffer_.size() > 0) return ReadHeader();
    ArmIn(std::chrono::seconds(d_.config.idleTimeoutSeconds));
    stream_.async_read_some(buffer_.prepare(kHeaderLimit),
                            [self = Self()](const ErrorCode& ec, size_t n) {
                              if (ec) return self->Close();
                              self->buffer_.commit(n);
                              self->ReadHeader();
                            });
  }

  void ReadHeader() {
    request_.start = Clock::now();
    ArmAt(request_.start + std::chrono::seconds(d_.config.headerTimeoutSeconds));
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = Self()](const ErrorCode& ec, size_t) { self->OnHeader(ec); });
  }

  void OnHeader(const ErrorCode& ec) {
    if (closed_) return;
    if (ec) {
      if (ec == http::error::header_limit) return Refuse(431, "request header too large\n");
      // The parser compares a declared length with the bound as soon as it sees it.
      if (ec == http::error::body_limit) return Refuse(413, "request body too large\n");
      if (Malformed(ec)) return Refuse(400, "bad request\n");
      return Close();
    }
    working_ = true;
    unlogged_ = true;
    const auto& req = parser_->get();
    request_.method = std::string(View(req.method_string()));
    std::optional<std::string> path = DecodeRequestPath(View(req.target()));
    request_.path = path ? *path : std::string(View(req.target()));
    if (!path) return Refuse(400, "bad request: malformed path\n");
    for (const auto& field : req) {
      if (field.name() != http::field::transfer_encoding) continue;
      int status = CheckTransferEncoding(View(field.value()));
      if (status == 501) return Refuse(501, "transfer coding not supported\n");
      if (status != 0) return Refuse(400, "bad request: malformed Transfer-Encoding\n");
    }
    if (req.count(http::field::transfer_encoding) > 1)
      return Refuse(400, "bad request: malformed Transfer-Encoding\n");
    const bool hasBody = parser_->chunked() || parser_->content_length().value_or(0) > 0;
    const bool batch = req.method() == http::verb::post && request_.path == "/download.php";
    if (req.method() == http::verb::post && !batch) return Refuse(404, "file not found\n");
    if (!batch) {
      if (req.method() != http::verb::get && req.method() != http::verb::head)
        return Refuse(405, "method not allowed\n");
      if (hasBody) return Refuse(400, "bad request: a GET carries no body\n");
      return Respond();
    }
    if (parser_->content_length().value_or(0) > d_.config.maxBodyBytes)
      return Refuse(413, "request body too large\n");
    if (!hasBody || parser_->is_done()) return Respond();
    bodyStart_ = Clock::now();
    if (beast::iequals(req[http::field::expect], "100-continue")) {
      continueLine_ = "HTTP/1.1 100 Continue\r\n\r\n";
      ArmAt(bodyStart_ + std::chrono::seconds(d_.config.headerTimeoutSeconds));
      return asio::async_write(stream_, asio::buffer(continueLine_),
                               [self = Self()](const ErrorCode& ec, size_t) {
                                 if (ec) return self->Close();
                                 self->ReadBody();
                               });
    }
    ReadBody();
  }

  // The body must keep pace with the minimum rate after a grace period as
  // long as the header deadline: bytes received by time t must reach
  // rate * (t - start - grace).
  void ReadBody() {
    const Config& c = d_.config;
    uint64_t got = parser_->get().body().size();
    auto grace = std::chrono::seconds(c.headerTimeoutSeconds);
    auto earned =
        std::chrono::milliseconds(got * 1000 / std::max<size_t>(1, c.minBodyBytesPerSecond));
    ArmAt(bodyStart_ + grace + earned);
    http::async_read_some(stream_, buffer_, *parser_, [self = Self()](const ErrorCode& ec, size_t) {
      if (self->closed_) return;
      if (ec == http::error::body_limit) return self->Refuse(413, "request body too large\n");
      if (ec) {
        if (Malformed(ec)) return self->Refuse(400, "bad request\n");
        return self->Close();
      }
      if (self->parser_->is_done()) return self->Respond();
      self->ReadBody();
    });
  }

  void Respond() {
    const auto& req = parser_->get();
    std::string range(View(req[http::field::range]));
    Answer answer = d_.Route(request_.method, request_.path, range, req.body());
    bool keepAlive = req.keep_alive();
    Finish(std::move(answer), keepAlive);
  }

  // A request the server will not read on: the answer, then the connection closes.
  void Refuse(int status, const char* text) { Finish(Answer::Text(status, text), false); }

  // ---- writing an answer
  void Finish(Answer answer, bool keepAlive) {
    working_ = true;
    unlogged_ = true;
    answering_ = true;
    // Every refusal closes: after a 4xx the rest of the stream cannot be trusted.
    keepAlive_ = keepAlive && answer.status < 400 && !d_.draining;
    answer_ = std::move(answer);
    head_ = request_.method == "HEAD";
    sent_ = 0;
    const uint64_t length = answer_.files.empty() ? answer_.text.size() : answer_.length;
    response_.emplace();
    response_->result(static_cast<unsigned>(answer_.status));
    response_->version(parser_ && parser_->get().version() == 10 ? 10 : 11);
    response_->set(http::field::content_type, answer_.contentType);
    response_->set(http::field::content_length, std::to_string(length));
    for (auto& [name, value] : answer_.headers) response_->set(name, value);
    if (!keepAlive_) {
      response_->set(http::field::connection, "close");
    } else if (response_->version() == 10) {
      response_->set(http::field::connection, "keep-alive");
    }
    remaining_ = head_ ? 0 : length;
    fromFiles_ = !answer_.files.empty();
    if (fromFiles_)
      streamer_.Start(d_.root, std::move(answer_.files), answer_.start,
                      std::move(answer_.openFirst));
    serializer_.emplace(*response_);
    windowStart_ = Clock::now();
    windowBytes_ = 0;
    ArmAt(windowStart_ + std::chrono::seconds(d_.config.sendWindowSeconds));
    http::async_write_header(stream_, *serializer_, [self = Self()](const ErrorCode& ec, size_t) {
      if (ec) return self->Close();
      self->SendBody();
    });
  }

  // Counts bytes the client took; a window that fills its minimum starts
  // the next one, so the deadline only bites a client that reads too slowly.
  void Sent(size_t n) {
    sent_ += n;
    remaining_ -= n;
    windowBytes_ += n;
    const Config& c = d_.config;
    if (windowBytes_ >= c.minSendBytesPerSecond * static_cast<size_t>(c.sendWindowSeconds)) {
      windowStart_ = Clock::now();
      windowBytes_ = 0;
      ArmAt(windowStart_ + std::chrono::seconds(c.sendWindowSeconds));
    }
  }

  void SendBody() {
    if (closed_) return;
    if (remaining_ == 0) return Done();
    if (!fromFiles_) {
      return stream_.async_write_some(asio::buffer(answer_.text.data() + sent_, remaining_),
                                      [self = Self()](const ErrorCode& ec, size_t n) {
                                        if (ec) return self->Close();
                                        self->Sent(n);
                                        self->SendBody();
                                      });
    }
    // A file that changed since it was checked ends the answer early (and the
    // connection with it) rather than sending bytes that do not add up to
    // the promised length.
    if (!streamer_.Next()) return Close(Ending::kAborted);
    if constexpr (!kTls) {
      // Plain connections: the kernel copies from the page cache to the socket.
      size_t turn = 0;
      while (remaining_ > 0 && turn < kSendTurn) {
        std::optional<FileStreamer::Piece> piece = streamer_.Next();
        if (!piece) return Close(Ending::kAborted);
        size_t want =
            static_cast<size_t>(std::min<uint64_t>({remaining_, piece->available, kSendTurn}));
        off_t at = static_cast<off_t>(piece->offset);
        ssize_t n = ::sendfile(Socket().native_handle(), piece->fd, &at, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          return Socket().async_wait(tcp::socket::wait_write, [self = Self()](const ErrorCode& ec) {
            if (ec) return self->Close();
            self->SendBody();
          });
        }
        if (n <= 0) return Close();
        Advance(static_cast<size_t>(n));
        turn += static_cast<size_t>(n);
      }
      if (remaining_ == 0) return Done();
      return asio::post(stream_.get_executor(), [self = Self()] { self->SendBody(); });
    } else {
      if (chunk_.empty()) {
        if (!streamer_.Read(chunk_,
                            static_cast<size_t>(std::min<uint64_t>(remaining_, kReadChunk))))
          return Close(Ending::kAborted);
        chunkAt_ = 0;
      }
      stream_.async_write_some(asio::buffer(chunk_.data() + chunkAt_, chunk_.size() - chunkAt_),
                               [self = Self()](const ErrorCode& ec, size_t n) {
                                 if (ec) return self->Close();
                                 self->chunkAt_ += n;
                                 if (self->chunkAt_ == self->chunk_.size()) self->chunk_.clear();
                                 self->Advance(n);
                                 self->SendBody();
                               });
    }
  }

  void Advance(size_t n) {
    Sent(n);
    streamer_.Advance(n);
  }

  void Done() {
    streamer_.Close();
    Log(Ending::kComplete);
    answering_ = false;
    answer_ = Answer();
    serializer_.reset();
    response_.reset();
    if (keepAlive_) return NextRequest();
    Linger();
  }

  // Ends the connection after its last answer: our side is shut, and what
  // the client still sends is read and dropped until it closes or the
  // linger time passes, so the answer reaches it whole.
  void Linger() {
    working_ = false;
    if constexpr (kTls) {
      ArmIn(kLinger);
      stream_.async_shutdown([self = Self()](const ErrorCode&) { self->Close(); });
    } else {
      Socket().shutdown(tcp::socket::shutdown_send, ignored_);
      ArmIn(kLinger);
      DropInput();
    }
  }
  void DropInput() {
    Socket().async_read_some(asio::buffer(drop_), [self = Self()](const ErrorCode& ec, size_t) {
      if (ec) return self->Close();
      self->DropInput();
    });
  }

  ServerState& d_;
  Stream stream_;
  asio::steady_timer timer_;
  const ConnectionLimit::Ticket ticket_;
  const bool reject_;  // over the bound: told 503 at once
  ErrorCode ignored_;
  bool closed_ = false;
  bool working_ = false;    // a request's header is in: its answer will be finished
  bool unlogged_ = false;   // a request is under way and its log line not yet written
  bool answering_ = false;  // its answer has begun (status and bytes count)

  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string continueLine_;
  Clock::time_point bodyStart_;
  RequestRecord request_;  // the request under way, for the access log

  Answer answer_;
  bool keepAlive_ = false;
  bool head_ = false;
  std::optional<http::response<http::empty_body>> response_;
  std::optional<http::response_serializer<http::empty_body>> serializer_;
  uint64_t sent_ = 0, remaining_ = 0;
  bool fromFiles_ = false;  // the answer's body comes from files, through the streamer
  FileStreamer streamer_;
  std::string chunk_;  // TLS: bytes read from the files, not yet all written
  size_t chunkAt_ = 0;
  Clock::time_point windowStart_;
  uint64_t windowBytes_ = 0;
  std::array<char, 4096> drop_{};
};

}  // namespace

ReleaseServer::ReleaseServer(Config config) : impl_(std::make_unique<Impl>(std::move(config))) {}
ReleaseServer::~ReleaseServer() = default;

Result<int> ReleaseServer::Bind() {
  Impl& d = *impl_;
  if (Result<void> opened = d.root.Open(d.config.root); !opened) return opened.error();
  if (d.config.tlsCert.empty() != d.config.tlsKey.empty())
    return Fail("--tls-cert and --tls-key go together");
  if (!d.config.tlsCert.empty()) {
    d.tls.emplace(asio::ssl::context::tls_server);
    ErrorCode e1, e2;
    d.tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                       asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                       asio::ssl::context::no_tlsv1_1);
    d.tls->use_certificate_chain_file(d.config.tlsCert, e1);
    d.tls->use_private_key_file(d.config.tlsKey, asio::ssl::context::pem, e2);
    if (e1 || e2)
      return Fail("cannot load the TLS certificate " + d.config.tlsCert + " or key " +
                  d.config.tlsKey);
  }
  ErrorCode ec;
  asio::ip::address address = asio::ip::make_address(d.config.host, ec);
  if (ec) {
    tcp::resolver resolver(d.io);
    auto results = resolver.resolve(d.config.host, "", ec);
    if (!ec && !results.empty()) address = results.begin()->endpoint().address();
  }
  const std::string where =
      "cannot listen on " + d.config.host + ":" + std::to_string(d.config.port);
  if (ec || d.config.port < 0 || d.config.port > 65535) return Fail(where);
  tcp::endpoint endpoint(address, static_cast<unsigned short>(d.config.port));
  d.acceptor.emplace(d.io);
  d.acceptor->open(endpoint.protocol(), ec);
  if (!ec) d.acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) d.acceptor->bind(endpoint, ec);
  if (!ec) d.acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Fail(where + ": " + ec.message());
  return static_cast<int>(d.acceptor->local_endpoint().port());
}

void ReleaseServer::Impl::Accept() {
  if (!acceptor->is_open()) return;
  auto accepted = [this](const ErrorCode& ec, tcp::socket socket) {
    if (!acceptor->is_open() || ec == asio::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors, or a connection gone before it was taken: try
      // again shortly rather than spinning.
      acceptRetry.expires_after(std::chrono::milliseconds(50));
      acceptRetry.async_wait([this](const ErrorCode& waited) {
        if (!waited) Accept();
      });
      return;
    }
    ErrorCode ignored;
    auto peer = socket.remote_endpoint(ignored);
    std::string remote = peer.address().to_string();
    // Over the bound, a connection is told 503 at once; a flood beyond twice
    // the bound is closed unanswered.
    ConnectionLimit::Ticket ticket = limit.Admit();
    if (ticket.admission() == ConnectionLimit::Admission::kDrop) {
      socket.close(ignored);
      return Accept();
    }
    std::shared_ptr<SessionBase> session;
    if (tls) {
      session = std::make_shared<Session<asio::ssl::stream<tcp::socket>>>(
          *this, std::move(ticket), remote, std::move(socket), *tls);
    } else {
      session = std::make_shared<Session<tcp::socket>>(*this, std::move(ticket), remote,
                                                       std::move(socket));
    }
    {
      std::lock_guard lock(sessionsMutex);
      sessions[session.get()] = session;
    }
    session->Start();
    Accept();
  };
  acceptor->async_accept(asio::make_strand(io),
                         asio::bind_executor(acceptStrand, std::move(accepted)));
}

bool ReleaseServer::Run() {
  Impl& d = *impl_;
  auto work = asio::make_work_guard(d.io);
  asio::post(d.acceptStrand, [&d] { d.Accept(); });
  // The guard only keeps the loop alive until the first accept is posted.
  work.reset();
  int threads = d.config.threads;
  if (threads <= 0)
    threads = std::max(4, 2 * static_cast<int>(std::thread::hardware_concurrency()));
  std::vector<std::thread> pool;
  for (int i = 1; i < threads; ++i) pool.emplace_back([&d] { d.io.run(); });
  d.io.run();
  for (std::thread& t : pool) t.join();
  return true;
}

void ReleaseServer::Drain() {
  Impl& d = *impl_;
  d.draining = true;
  asio::post(d.acceptStrand, [&d] {
    ErrorCode ignored;
    if (d.acceptor) d.acceptor->close(ignored);
    d.acceptRetry.cancel();
    std::vector<std::shared_ptr<SessionBase>> live;
    {
      std::lock_guard lock(d.sessionsMutex);
      for (auto& [raw, weak] : d.sessions)
        if (auto s = weak.lock()) live.push_back(std::move(s));
    }
    for (auto& s : live) s->RequestDrain();
  });
}

Answer ServerState::Route(const std::string& method, const std::string& path,
                          const std::string& rangeHeader, const std::string& body) {
  if (method == "POST") return ServeBatch(body);
  return ServeGet(path, rangeHeader);
}

Answer ServerState::ServeGet(const std::string& path, const std::string& rangeHeader) {
  std::string name = path.size() > 1 ? path.substr(1) : std::string();
  if (name == "download.php") {
    Answer a = Answer::Text(405, "method not allowed\n");
    a.headers.emplace_back("Allow", "POST");
    return a;
  }
  bool manifest = name == "files.xml";
  if (!manifest && !EndsWith(name, ".bz2")) return Answer::Text(404, "file not found\n");
  std::optional<std::string> rel = NormaliseName(name);
  ServedFile file;
  UniqueFd fd = rel ? root.OpenBelow(*rel, file) : UniqueFd();
  if (!fd) return Answer::Text(404, "file not found\n");
  Answer a;
  a.openFirst = std::move(fd);
  a.contentType = manifest ? "application/xml" : "application/x-bzip2";
  a.headers.emplace_back("Accept-Ranges", "bytes");
  const uint64_t size = file.size;
  ByteRange range = rangeHeader.empty() ? ByteRange{} : ParseByteRange(rangeHeader, size);
  if (range.kind == ByteRange::kUnsatisfiable) {
    Answer refused = Answer::Text(416, "range not satisfiable\n");
    refused.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return refused;  // `a` closes the descriptor
  }
  a.files.push_back(std::move(file));
  if (range.kind == ByteRange::kPart) {
    a.status = 206;
    a.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.start) + "-" +
                                                std::to_string(range.end) + "/" +
                                                std::to_string(size));
    a.start = range.start;
    a.length = range.end - range.start + 1;
  } else {
    a.length = size;
  }
  return a;
}

Answer ServerState::ServeBatch(const std::string& body) {
  BatchRequest batch = ParseBatchBody(body, config.maxBatchFiles);
  if (batch.status != 200) return Answer::Text(batch.status, batch.message);
  // Every file is checked before the first byte goes out, so a missing one
  // turns the whole answer into a short error text, never half a batch.
  Answer a;
  a.contentType = "application/octet-stream";
  a.files.reserve(batch.names.size());
  for (const std::string& name : batch.names) {
    std::optional<std::string> rel = EndsWith(name, ".bz2") ? NormaliseName(name) : std::nullopt;
    std::optional<ServedFile> file = rel ? root.Resolve(*rel) : std::nullopt;
    if (!file) return Answer::Text(404, "file not found\n");
    a.length += file->size;
    a.files.push_back(std::move(*file));
  }
  return a;
}

}  // namespace UpdateServer
