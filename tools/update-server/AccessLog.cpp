/*
 * Turns the record of one request into one line of text and writes it straight to a file
 * descriptor. Write measures the duration and has AccessLogLine lay out the fields, which passes
 * method and path through Printable so that neither can break the line or its quotes.
 */
#include "update-server/AccessLog.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace UpdateServer {

std::string Printable(std::string_view s) {
  constexpr size_t kMaxShown = 1024;
  std::string out;
  for (unsigned char c : s) {
    // The limit counts escaped output and is tested before each byte. An escape begun at 1023
    // characters ends at 1027, and the dots make 1030, the longest result.
    if (out.size() >= kMaxShown) {
      out += "...";
      break;
    }
    // The unsigned type matters: as signed values, bytes from 0x80 up would count as control
    // bytes, and UTF-8 text would be escaped.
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

const char* EndingName(Ending ending) {
  switch (ending) {
    case Ending::kComplete:
      return "complete";
    case Ending::kClientClosed:
      return "client-closed";
    case Ending::kStalled:
      return "stalled";
    case Ending::kTimedOut:
      return "timed-out";
    case Ending::kAborted:
      return "aborted";
    case Ending::kStopped:
      return "stopped";
  }
  return "-";
}

std::string AccessLogLine(const RequestRecord& record, std::time_t now, double milliseconds) {
  char when[32];
  std::tm tm{};
  gmtime_r(&now, &tm);
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
  std::string line = std::string(when) + " " + record.remote + " " + Printable(record.method) +
                     " \"" + Printable(record.path) + "\" " + std::to_string(record.status) + " " +
                     std::to_string(record.bytes) + " ";
  char took[32];
  std::snprintf(took, sizeof took, "%.1fms ", milliseconds);
  line += took;
  line += EndingName(record.ending);
  line += '\n';
  return line;
}

void AccessLog::Write(const RequestRecord& record) const {
  if (fd_ < 0) return;
  // The steady clock keeps the duration right when the system time is changed.
  double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - record.start)
          .count();
  std::string line = AccessLogLine(record, std::time(nullptr), ms);
  // One write per line and no lock: lines below PIPE_BUF reach a pipe or an
  // O_APPEND file whole, and the loop threads never queue behind one another.
  while (!line.empty()) {
    // After a partial write the loop sends the rest; an error other than EINTR drops it.
    ssize_t put = ::write(fd_, line.data(), line.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    line.erase(0, static_cast<size_t>(put));
  }
}

}  // namespace UpdateServer
