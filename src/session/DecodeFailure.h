#pragma once
// How a step of the stream decoder ended: it went on, or it stopped, named for
// the session to judge the transfer by, with the box the player sees for it
// (the session shows it; some stops have none).
#include <optional>
#include <utility>

#include "platform/MessageBox.h"
#include "platform/Text.h"

enum class DecodeStop {
  kNone,           // it went on
  kNoStreamStart,  // no bzip2 signature where a stream must begin (an error page); a try may cure
                   // it
  kDamaged,        // a damaged stream, or bytes after the last expected one
  kFile,           // the file could not be created, written or installed, or overran its bound
  kDigest,         // a digest could not be started or fed
  kDecoder,        // the bzip2 decoder could not be started
  kDecoderLost,    // the bzip2 decoder could not be started again: the session ends
};

struct DecoderBox {
  Text text;
  Text caption;
  MsgIcon icon = MsgIcon::None;
};

class [[nodiscard]] DecodeResult {
 public:
  DecodeResult() = default;
  static DecodeResult Stopped(DecodeStop stop, std::optional<DecoderBox> box = std::nullopt) {
    DecodeResult r;
    r.stop_ = stop;
    r.box_ = std::move(box);
    return r;
  }

  bool ok() const { return stop_ == DecodeStop::kNone; }
  explicit operator bool() const { return ok(); }
  DecodeStop stop() const { return stop_; }
  // The box to show for a stop; none for a stop the player is not told of.
  const std::optional<DecoderBox>& box() const { return box_; }

 private:
  DecodeStop stop_ = DecodeStop::kNone;
  std::optional<DecoderBox> box_;
};
