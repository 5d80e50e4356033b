/*
 * Gives the end-to-end tests their building blocks: hex MD5 digests, one-shot HTTP requests, the
 * launcher's form-encoded batch body and helpers for loopback ports. Http sets up a fresh libcurl
 * handle per call, and two callbacks fill the body and the header map of the HttpResult it
 * returns. LauncherBatchBody produces text meant for HttpOptions::post. A port from FreePort goes
 * to a child process, which WaitForPort then polls until it accepts connections.
 */
#include "OperatorHarness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace OperatorE2E {

fs::path BinDir() { return LAUNCHER_BIN_DIR; }
fs::path SourceDir() { return LAUNCHER_SOURCE_DIR; }

// Each digest byte becomes two lower-case digits, high half first: 0xAF gives "af", and the 16
// bytes of an MD5 give 32 characters.
std::string Md5Hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 15]);
  }
  return out;
}

namespace {
size_t CollectBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}
// libcurl passes one complete header line per call. A line without a colon, such as "HTTP/1.1 200
// OK", is skipped; "Content-Length: 10" is stored under content-length as "10", without the line
// ending. A repeated name keeps its last value.
size_t CollectHeader(char* data, size_t size, size_t count, void* user) {
  std::string line(data, size * count);
  size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    (*static_cast<std::map<std::string, std::string>*>(user))[name] = value;
  }
  return size * count;
}
}  // namespace

HttpResult Http(const std::string& url, const HttpOptions& options) {
  HttpResult result;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CollectHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result.headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, options.timeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (options.post) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, options.post->c_str());
    // The explicit size lets a body with zero bytes go out whole. CURLOPT_POSTFIELDS does not
    // copy, so options.post must stay alive until the transfer is over.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(options.post->size()));
  }
  if (options.head) curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  if (options.pathAsIs) curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  if (!options.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.caFile.c_str());
  if (options.maxRecvSpeed)
    curl_easy_setopt(curl, CURLOPT_MAX_RECV_SPEED_LARGE,
                     static_cast<curl_off_t>(options.maxRecvSpeed));
  struct curl_slist* list = nullptr;
  for (const std::string& h : options.headers) list = curl_slist_append(list, h.c_str());
  if (list) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  result.code = curl_easy_perform(curl);
  // Without any response the status stays 0, and result.code holds the transport error.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return result;
}

// {"a.txt", "big"} becomes "a.txt.bz2;big.bz2" and then "files=a.txt.bz2%3Bbig.bz2". An empty
// vector gives just "files=".
std::string LauncherBatchBody(const std::vector<std::string>& manifestPaths) {
  std::string list;
  for (const std::string& p : manifestPaths) list += p + ".bz2;";
  if (!list.empty()) list.pop_back();
  CURL* curl = curl_easy_init();
  char* escaped = curl_easy_escape(curl, list.data(), static_cast<int>(list.size()));
  std::string body = std::string("files=") + escaped;
  curl_free(escaped);
  curl_easy_cleanup(curl);
  return body;
}

// The port field is left at 0, which makes the kernel pick a free port at bind; getsockname then
// reads back its choice.
int FreePort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(s);
  return ntohs(addr.sin_port);
}

bool WaitForPort(int port, int timeoutMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < until) {
    // Each attempt takes a new socket, because a socket whose connect failed can't be portably
    // reused.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(s);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace OperatorE2E
