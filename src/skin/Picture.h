#pragma once
// One skin picture, shared by every copy: as decoded (straight alpha, for the
// frame strips and the region's clear pixels) and ready to compose
// (premultiplied), with the double-size picture the pack may hold for it
// (used on screens scaled by 2 or more instead of a resample). Views never
// build one from toolkit pictures other than through a decoder's Image.
#include <memory>

#include "skin/Pixels.h"

namespace Skin {

class Picture {
 public:
  Picture() = default;
  // `hiRes` is kept only when it is exactly twice the size of `image`.
  explicit Picture(Image image, Image hiRes = {});

  bool Empty() const { return !d_ || d_->straight.Empty(); }
  int Width() const { return d_ ? d_->straight.width : 0; }
  int Height() const { return d_ ? d_->straight.height : 0; }
  const Image& Straight() const;
  const Pixels& Premultiplied() const;
  // The double-size picture, premultiplied, or nullptr.
  const Pixels* HiRes() const;
  // Whether some pixel is not opaque.
  bool HasAlpha() const { return d_ && d_->hasAlpha; }

  // Same picture: the same shared data, or equal pixels.
  bool operator==(const Picture& o) const;

 private:
  struct Data {
    Image straight;
    Pixels premultiplied;
    Pixels hiRes;
    bool hasAlpha = false;
  };
  std::shared_ptr<const Data> d_;
};

}  // namespace Skin
