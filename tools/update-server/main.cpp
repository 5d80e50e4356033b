// update-server --root RELEASE_DIR [--listen HOST:PORT] [--tls-cert FILE --tls-key FILE] [--quiet]
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <thread>

#include "update-server/ReleaseServer.h"

namespace {
// "HOST:PORT" or "[V6]:PORT".
bool SplitListen(const std::string& text, std::string& host, int& port) {
  // The last colon separates the port, so the colons of a V6 address stay in the host:
  // "[::1]:8080" gives "::1" and 8080.
  size_t colon = text.rfind(':');
  // Both an empty host (":8080") and an empty port ("localhost:") are refused.
  if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
  host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  try {
    size_t used = 0;
    port = std::stoi(text.substr(colon + 1), &used);
    // stoi stops quietly at the first character that is not a digit, so "80x" is caught by
    // comparing the characters used with the length of the port text. Host and port may already be
    // overwritten when this returns false.
    return used == text.size() - colon - 1 && port >= 0 && port <= 65535;
  } catch (const std::exception&) {
    // stoi throws when the text does not start with a number or the number does not fit an int.
    return false;
  }
}
}  // namespace

// Parses the options into a Config, prepares signals and descriptor limits, then binds, announces
// the port and serves until a stop signal. Exit status is 0 after a clean stop, 1 when binding or
// serving fails, and 2 for a malformed --listen; option errors use the status CLI11 chooses.
int main(int argc, char** argv) {
  CLI::App app{
      "Serves a release folder made by publish:\n"
      "  GET/HEAD /files.xml and /<path>.bz2 (byte ranges, keep-alive)\n"
      "  POST /download.php with the form body files=<percent-encoded list of path.bz2 joined by "
      "';'>:\n"
      "       the named .bz2 files back to back, Content-Length their sum; any missing name: 404, "
      "no data.\n"
      "The first line on stdout is \"listening on HOST:PORT\" (port 0 picks a free port); then "
      "one\n"
      "access-log line per request: time, client, method, path, status, bytes, duration.\n"
      "Slow clients: a request's header must arrive within --header-timeout, its body at "
      "--min-body-rate,\n"
      "and a client must read answers at --min-send-rate; connections over --max-connections get "
      "503.\n"
      "SIGTERM or SIGINT: stop accepting, finish the answers under way, exit 0.",
      "update-server"};
  // The options write straight into these fields, so an option left out keeps the default from
  // Config. The defaults quoted in the help texts are typed by hand and must be changed together
  // with those in Config.
  UpdateServer::Config config;
  // Kept as one string until parsing is over, then split into config.host and config.port.
  std::string listen = "127.0.0.1:8080";
  app.add_option("--root", config.root, "the release folder (files.xml and the .bz2 files)")
      ->required();
  app.add_option("--listen", listen, "address and port, HOST:PORT (default 127.0.0.1:8080)");
  app.add_option("--tls-cert", config.tlsCert, "PEM certificate (chain) for HTTPS");
  app.add_option("--tls-key", config.tlsKey, "PEM private key for HTTPS");
  app.add_flag("--quiet", config.quiet, "no access log");
  app.add_option("--max-connections", config.maxConnections,
                 "open connections served at once; more are answered 503 at once (default 1024)");
  app.add_option("--max-body", config.maxBodyBytes,
                 "largest request body in bytes; larger gets 413 (default 1048576)");
  app.add_option("--max-batch-files", config.maxBatchFiles,
                 "most files in one batch; more gets 413 (default 10000)");
  app.add_option("--idle-timeout", config.idleTimeoutSeconds,
                 "seconds a connection may wait before its next request begins (default 5)");
  app.add_option(
      "--header-timeout", config.headerTimeoutSeconds,
      "seconds from a request's first byte to the end of its header; also the grace before a body "
      "must keep up --min-body-rate (default 10)");
  app.add_option("--min-body-rate", config.minBodyBytesPerSecond,
                 "bytes per second a request body must arrive at, on average (default 1000)");
  app.add_option(
      "--min-send-rate", config.minSendBytesPerSecond,
      "bytes per second a client must read an answer at, over each --send-window (default 1000)");
  app.add_option(
      "--send-window", config.sendWindowSeconds,
      "seconds over which --min-send-rate is measured; a slower reader is dropped (default 60)");
  app.add_option("--threads", config.threads,
                 "event-loop threads (default two per core, at least four)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help arrives here as well: CLI11 throws for it, and exit() prints the help or the error
    // and returns the matching status.
    return app.exit(e);
  }
  if (!SplitListen(listen, config.host, config.port)) {
    std::fprintf(stderr, "update-server: --listen wants HOST:PORT, got \"%s\"\n", listen.c_str());
    return 2;
  }

  // Signals are taken by one waiting thread; every other thread blocks them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  // This must come before any thread starts, because threads inherit the mask of their creator. A
  // stop signal that arrives before the waiter runs is not lost: it stays pending until sigwait
  // takes it.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Writing to a connection the client has closed would otherwise kill the process; now the write
  // fails with an error instead.
  signal(SIGPIPE, SIG_IGN);
  // Each connection holds a socket and, while it answers, a file: take all
  // the descriptors the system allows this process.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    // The result is not checked: if raising the limit fails, the server runs on with the old one.
    setrlimit(RLIMIT_NOFILE, &files);
  }

  // The server gets its own copy of the config, so config.host can still be read below.
  UpdateServer::ReleaseServer server(config);
  const Result<int> bound = server.Bind();
  if (!bound) {
    std::fprintf(stderr, "update-server: %s\n", bound.message().c_str());
    return 1;
  }
  // The port actually bound, which differs from config.port when that is 0.
  const int port = *bound;
  // A colon in the host means a V6 address, whose brackets SplitListen removed; they are put back
  // so that host and port can be told apart.
  bool v6 = config.host.find(':') != std::string::npos;
  std::printf("listening on %s%s%s:%d\n", v6 ? "[" : "", config.host.c_str(), v6 ? "]" : "", port);
  // Output to a pipe or file is buffered, so without the flush a program waiting for this line to
  // learn the port might not see it while the server runs.
  std::fflush(stdout);

  // The thread takes one signal and ends. Later stop signals stay blocked, so a second SIGTERM
  // does not cut short the answers under way.
  std::thread signalWaiter([&server, stopSignals] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    server.Drain();
  });
  // Blocks the main thread until the server has stopped, normally after the waiter has called
  // Drain().
  bool ok = server.Run();
  // The waiter must be gone before the server is: when the server stopped by
  // itself the waiter still sits in sigwait, and a signal aimed at it alone
  // wakes it; when it is already past sigwait the signal stays pending, blocked.
  pthread_kill(signalWaiter.native_handle(), SIGTERM);
  // The lambda holds a reference to server and may still be inside Drain(), even after Run() has
  // returned. Destroying a thread that has not been joined would also terminate the process.
  signalWaiter.join();
  std::fflush(stdout);
  return ok ? 0 : 1;
}
