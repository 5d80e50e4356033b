// The operator's deployment in server/deploy: Debian's nginx serving the
// static files and php-fpm running download.php, on loopback with the site
// and pool files as shipped (only their @...@ values filled in), against the
// real launcher and against 200 concurrent clients.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <random>
#include <regex>
#include <thread>

#include "OperatorHarness.h"
#include "support/LauncherSetup.h"

using namespace OperatorE2E;

namespace {

std::string Bin(const char* name) { return (BinDir() / name).string(); }

// The search resumes behind the inserted text, so a value that itself contains the placeholder is
// not expanded again. The placeholder must not be empty, since an empty one would match without
// end.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Tries the two fixed names first, then takes whichever directory entry starting with php-fpm
// comes up first. The error code turns an unreadable folder into an empty loop, and an empty
// result means that none was found.
std::string FindPhpFpm() {
  for (const char* name : {"/usr/sbin/php-fpm8.2", "/usr/sbin/php-fpm"})
    if (::access(name, X_OK) == 0) return name;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/usr/sbin", ec))
    if (e.path().filename().string().rfind("php-fpm", 0) == 0) return e.path().string();
  return {};
}

// nginx and php-fpm from a temporary folder: no root needed (as root, both
// keep the test's user instead of dropping to www-data or nobody).
class Deployment {
 public:
  // The result is read from the text itself, so the caller must pass an empty string; after a
  // false return it holds the reason for the skip.
  static bool Available(std::string& why) {
    if (::access("/usr/sbin/nginx", X_OK) != 0)
      why = "nginx is not installed";
    else if (FindPhpFpm().empty())
      why = "php-fpm is not installed";
    else if (::access("/etc/nginx/fastcgi_params", R_OK) != 0)
      why = "nginx's fastcgi_params is missing";
    return why.empty();
  }

  // Writes all configuration into the temporary folder, starts both servers and waits for them. A
  // constructor cannot use fatal assertions, so a failed start shows only in Started(), which a
  // test must check before it sends requests.
  explicit Deployment(const fs::path& release) : dir_("deploy") {
    const fs::path t = dir_.path();
    const bool root = ::geteuid() == 0;
    // The same socket path goes into the site file and the pool file; if they differed, nginx
    // would run but could not reach PHP.
    const std::string socket = (t / "php.sock").string();
    port_ = FreePort();
    base = "http://127.0.0.1:" + std::to_string(port_) + "/";

    // The shipped files with their placeholders filled in, as the operator does.
    std::string site = ReadFile(SourceDir() / "server/deploy/nginx-site.conf");
    site = Replace(site, "@LISTEN@", "127.0.0.1:" + std::to_string(port_));
    site = Replace(site, "@RELEASE_DIR@", release.string());
    site = Replace(site, "@DOWNLOAD_PHP@", (SourceDir() / "server/php/download.php").string());
    site = Replace(site, "@PHP_FPM_SOCKET@", socket);
    // Catches a placeholder that was added to the shipped file but is not filled in above.
    EXPECT_FALSE(std::regex_search(site, std::regex("@[A-Z_]+@")))
        << "a placeholder is left in the site file";
    WriteFile(t / "site.conf", site);
    // nginx resolves a relative include against the folder of its main configuration file, so the
    // copy has to lie beside nginx.conf.
    WriteFile(t / "fastcgi_params", ReadFile("/etc/nginx/fastcgi_params"));
    // The built-in temporary paths of nginx usually belong to the system and are not writable for
    // an ordinary user, so all five are redirected here.
    for (const char* d : {"body", "fastcgi", "proxy", "uwsgi", "scgi"})
      fs::create_directories(t / "tmp" / d);
    // With the daemon mode off, the master stays the process that was started, so the signals and
    // waits in the destructor reach it. The two workers with 4096 connections each leave ample
    // room for 200 clients, even when each request also takes a connection to PHP.
    WriteFile(t / "nginx.conf",
              std::string(root ? "user root;\n" : "") + "daemon off;\nworker_processes 2;\npid " +
                  (t / "nginx.pid").string() + ";\nerror_log " + (t / "nginx-error.log").string() +
                  ";\nevents { worker_connections 4096; }\nhttp {\n  access_log " +
                  (t / "access.log").string() + ";\n  client_body_temp_path " +
                  (t / "tmp/body").string() + ";\n  fastcgi_temp_path " +
                  (t / "tmp/fastcgi").string() + ";\n  proxy_temp_path " +
                  (t / "tmp/proxy").string() + ";\n  uwsgi_temp_path " +
                  (t / "tmp/uwsgi").string() + ";\n  scgi_temp_path " + (t / "tmp/scgi").string() +
                  ";\n  include " + (t / "site.conf").string() + ";\n}\n");

    std::string pool = ReadFile(SourceDir() / "server/deploy/php-fpm-pool.conf");
    pool = Replace(pool, "@PHP_FPM_SOCKET@", socket);
    // The pool runs as www-data in production; here as whoever runs the test.
    std::string user = root ? "root" : "";
    std::string kept;
    // Copies the pool file line by line. A last line without a newline ends the loop by moving
    // start to the end of the text, and each kept line gets a newline again.
    for (size_t start = 0; start < pool.size();) {
      size_t end = pool.find('\n', start);
      std::string line =
          pool.substr(start, end == std::string::npos ? std::string::npos : end - start);
      start = end == std::string::npos ? pool.size() : end + 1;
      // An ordinary user cannot switch accounts, so these lines are dropped. As root only the
      // value changes: in "listen.owner = www-data" the equals sign is at 13, so the first 15
      // characters stay and "root" follows. The pattern guarantees the space after the sign, which
      // keeps the cut in range.
      if (std::regex_search(line, std::regex("^(user|group|listen\\.owner|listen\\.group) = "))) {
        if (!root) continue;
        line = line.substr(0, line.find('=') + 2) + user;
      }
      kept += line + "\n";
    }
    EXPECT_FALSE(std::regex_search(kept, std::regex("@[A-Z_]+@")))
        << "a placeholder is left in the pool file";
    WriteFile(t / "pool.conf", kept);
    WriteFile(t / "php-fpm.conf", "[global]\npid = " + (t / "php-fpm.pid").string() +
                                      "\nerror_log = " + (t / "php-fpm.log").string() +
                                      "\ndaemonize = no\ninclude = " + (t / "pool.conf").string() +
                                      "\n");

    std::vector<std::string> fpm = {FindPhpFpm(), "--nodaemonize", "--fpm-config",
                                    (t / "php-fpm.conf").string()};
    // php-fpm refuses to run a pool as root without this option.
    if (root) fpm.push_back("--allow-to-run-as-root");
    phpFpm_ = std::make_unique<Child>(fpm, std::vector<std::string>{}, Stderr::Merge);
    nginx_ = std::make_unique<Child>(std::vector<std::string>{"/usr/sbin/nginx", "-p", t.string(),
                                                              "-c", (t / "nginx.conf").string()},
                                     std::vector<std::string>{}, Stderr::Merge);
    // nginx opens its port whether or not PHP is up and would then answer batches with a gateway
    // error, so the socket is awaited as well as the port. The two waits together can last about
    // 30 seconds.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!fs::exists(socket) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    started_ = fs::exists(socket) && WaitForPort(port_, 15000);
  }

  ~Deployment() {
    // Fast shutdown of both masters; each ends its own workers.
    if (nginx_) {
      nginx_->Signal(SIGTERM);
      nginx_->Wait(15000);
    }
    if (phpFpm_) {
      phpFpm_->Signal(SIGTERM);
      phpFpm_->Wait(15000);
    }
  }

  bool Started() const { return started_; }
  std::string Logs() {
    return "nginx: " + nginx_->Output() + ReadFile(dir_.path() / "nginx-error.log") +
           "\nphp-fpm: " + phpFpm_->Output() + ReadFile(dir_.path() / "php-fpm.log");
  }
  std::string AccessLog() { return ReadFile(dir_.path() / "access.log"); }

  // Ends with a slash, so names are appended without a leading one.
  std::string base;

 private:
  // Declared first and therefore destroyed last, after the process objects whose configuration,
  // socket and logs lie in it.
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<Child> phpFpm_, nginx_;
  bool started_ = false;
};

// The log is only ever appended to, so a count covers all requests since the deployment started,
// not just those of the latest run.
int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A skip in SetUp keeps the test body from running, so machines without the servers report a skip
// rather than a failure.
class NginxDeploy : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!Deployment::Available(why)) GTEST_SKIP() << why;
  }
};

}  // namespace

TEST_F(NginxDeploy, LauncherInstallsAndQuickChecksThroughNginxAndPhpFpm) {
  TempDir work("nginx-launcher");
  const fs::path game = work.path() / "game", release = work.path() / "release",
                 install = work.path() / "install";
  // Thousands of small files (one batch) in nested folders, and one entry
  // big enough to be fetched alone by GET.
  std::mt19937 rng(42);
  WriteFile(game / "game.sh", "#!/bin/sh\nexit 0\n");
  std::vector<fs::path> small;
  for (int i = 0; i < 3000; ++i) {
    fs::path p =
        game / "data" / ("d" + std::to_string(i % 40)) / ("file " + std::to_string(i) + ".dat");
    WriteFile(p, RandomBytes(50 + rng() % 2000, static_cast<unsigned>(i)));
    small.push_back(p);
  }
  // Random bytes hardly compress, so the published entry stays about as large as the file.
  WriteFile(game / "big.pak", RandomBytes(11 * 1024 * 1024, 99));
  std::string out;
  ASSERT_EQ(RunProgram({Bin("publish"), game.string(), release.string(), "--quiet", "-1"}, &out), 0)
      << out;

  Deployment deploy(release);
  ASSERT_TRUE(deploy.Started()) << deploy.Logs();

  fs::create_directories(install);
  const fs::path launcher = install / "launcher";
  // A fatal assertion inside the helper would only leave the helper; this wrapper ends the test as
  // well.
  ASSERT_NO_FATAL_FAILURE(TestLaunchers::MakeLauncher(launcher, deploy.base));

  // Fresh install: the big entry by GET, the 3,000 small ones in one batch.
  EXPECT_EQ(RunProgram({launcher.string(), "--headless"}, &out, install), 0)
      << out << deploy.Logs();
  EXPECT_NE(out.find("You may start the game"), std::string::npos) << out;
  for (const fs::path& p : small) {
    fs::path installed = install / fs::relative(p, game);
    // Comparing inside a plain truth check keeps binary contents out of the failure text, and the
    // first mismatch ends the test instead of repeating up to 3,000 times.
    ASSERT_TRUE(ReadFile(installed) == ReadFile(p)) << installed;
  }
  EXPECT_TRUE(ReadFile(install / "big.pak") == ReadFile(game / "big.pak"));
  const std::string log = deploy.AccessLog();
  // Exactly one POST shows that the small files were not split over several batches or asked for
  // again.
  EXPECT_EQ(CountOf(log, "\"POST /download.php HTTP/1.1\" 200"), 1) << log.substr(0, 2000);
  EXPECT_EQ(CountOf(log, "\"GET /big.pak.bz2 HTTP/1.1\" 200"), 1) << log.substr(0, 2000);

  // Quick check: nothing to fetch.
  EXPECT_EQ(RunProgram({launcher.string(), "--headless"}, &out, install), 0) << out;
  EXPECT_NE(out.find("All files are up to date"), std::string::npos) << out;
  // Still one, the POST of the fresh install: the quick check added none.
  EXPECT_EQ(CountOf(deploy.AccessLog(), "POST /download.php"), 1);

  // A damaged file is repaired by a full check through the same endpoint.
  WriteFile(install / "data" / "d7" / "file 7.dat", "damaged");
  // File 7 lies in d7 because 7 % 40 is 7. The last comparison shows that its original bytes came
  // back.
  EXPECT_EQ(RunProgram({launcher.string(), "--headless", "--full-check"}, &out, install), 0) << out;
  EXPECT_TRUE(ReadFile(install / "data" / "d7" / "file 7.dat") ==
              ReadFile(game / "data" / "d7" / "file 7.dat"));
}

TEST_F(NginxDeploy, TwoHundredClientsForThirtySecondsGetByteExactAnswers) {
  TempDir work("nginx-load");
  const fs::path release = work.path() / "release";
  // A release folder as publish lays it out; the server serves bytes, so the
  // content need not be bzip2.
  std::vector<std::string> names, contents;
  for (int i = 0; i < 200; ++i) {
    names.push_back("data/f" + std::to_string(i) + ".bin");
    // Sizes run from 1000 to 20303 bytes in steps of 97, so no two files are equally long and a
    // mixed-up or cut answer cannot match.
    contents.push_back(
        RandomBytes(1000 + 97 * static_cast<size_t>(i), static_cast<unsigned>(1000 + i)));
    WriteFile(release / (names.back() + ".bz2"), contents.back());
  }
  const std::string manifest = "<files><release timestamp=\"41D0000000000000\"/></files>\n";
  WriteFile(release / "files.xml", manifest);

  Deployment deploy(release);
  ASSERT_TRUE(deploy.Started()) << deploy.Logs();

  struct Client {
    int requests = 0;
    int wrong = 0;
    std::string firstError;
  };
  // Sized before the threads start and not resized later. Each thread writes only its own element
  // and the totals are read after the joins, so no lock is needed.
  std::vector<Client> clients(200);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (size_t c = 0; c < clients.size(); ++c) {
    // The index is captured by value because the loop goes on changing it. The rest is captured by
    // reference, so the threads must be joined before these locals go out of scope.
    threads.emplace_back([&, c] {
      Client& me = clients[c];
      std::mt19937 rng(static_cast<unsigned>(c));
      while (!stop) {
        HttpOptions o;
        o.timeoutSeconds = 60;
        std::string url, want;
        // Each client cycles through the manifest, one file and one batch, so all three kinds of
        // request run side by side, though every client begins with the manifest.
        switch (me.requests % 3) {
          case 0:
            url = deploy.base + "files.xml";
            want = manifest;
            break;
          case 1: {
            size_t i = rng() % names.size();
            url = deploy.base + names[i] + ".bz2";
            want = contents[i];
            break;
          }
          default: {
            // A batch of 20 names in the launcher's form (backslashes).
            std::vector<std::string> batch;
            for (int k = 0; k < 20; ++k) {
              size_t i = rng() % names.size();
              std::string p = names[i];
              std::replace(p.begin(), p.end(), '/', '\\');
              batch.push_back(p);
              // The expected body joins the contents in the order of the names. A name drawn twice
              // counts twice: f0, f1 and f0 again would give 1000 + 1097 + 1000 = 3097 bytes.
              want += contents[i];
            }
            url = deploy.base + "download.php";
            o.post = LauncherBatchBody(batch);
          }
        }
        HttpResult r = Http(url, o);
        ++me.requests;
        // Failures are counted here and asserted after the joins; only the first is kept as text,
        // so a broken server does not flood the output.
        if (r.code != CURLE_OK || r.status != 200 || r.body != want) {
          ++me.wrong;
          if (me.firstError.empty())
            me.firstError =
                url + " -> curl " + std::to_string(r.code) + ", HTTP " + std::to_string(r.status);
        }
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(30));
  // The flag is read only between requests, so joining can take as long as the slowest request
  // still running, up to its 60 second limit.
  stop = true;
  for (std::thread& t : threads) t.join();

  int total = 0;
  for (const Client& c : clients) {
    total += c.requests;
    // Checked for each client, since a large total could hide one that was never served.
    EXPECT_GT(c.requests, 0);
    EXPECT_EQ(c.wrong, 0) << c.firstError;
  }
  EXPECT_GT(total, static_cast<int>(clients.size()));
  // In the log the status follows the closing quote of the request line, so this text matches 500
  // to 509, as in HTTP/1.1" 502.
  EXPECT_EQ(deploy.AccessLog().find("\" 50"), std::string::npos)
      << "server errors in the access log";
}
