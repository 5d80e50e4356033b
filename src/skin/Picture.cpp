/*
 * Computes everything about a picture once, in the constructor, and then shares it read-only
 * between copies. A default picture has no data, so the getters fall back to empty values.
 */
#include "skin/Picture.h"

#include <algorithm>

namespace Skin {

Picture::Picture(Image image, Image hiRes) {
  auto d = std::make_shared<Data>();
  d->premultiplied = Skin::Premultiplied(image);
  d->hasAlpha = std::any_of(image.argb.begin(), image.argb.end(),
                            [](uint32_t p) { return (p >> 24) != 255; });
  // Only an exact double lines up with the 1x layout to the pixel.
  if (!image.Empty() && hiRes.width == image.width * 2 && hiRes.height == image.height * 2)
    d->hiRes = Skin::Premultiplied(hiRes);
  // Moved last, since the steps above still read image.
  d->straight = std::move(image);
  d_ = std::move(d);
}

const Image& Picture::Straight() const {
  // Static, so the returned reference stays valid.
  static const Image empty;
  return d_ ? d_->straight : empty;
}

const Pixels& Picture::Premultiplied() const {
  static const Pixels empty;
  return d_ ? d_->premultiplied : empty;
}

const Pixels* Picture::HiRes() const { return d_ && !d_->hiRes.Empty() ? &d_->hiRes : nullptr; }

bool Picture::operator==(const Picture& o) const {
  // Shared data settles it without comparing pixels; hiRes is never compared.
  if (d_ == o.d_) return true;
  if (Empty() && o.Empty()) return true;
  return d_ && o.d_ && d_->straight == o.d_->straight;
}

}  // namespace Skin
