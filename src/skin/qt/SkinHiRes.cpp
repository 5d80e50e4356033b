/*
 * Pairs 1x pictures with double-size ones in a process-wide table and picks between them for
 * painting. GetImage fills the table through Keep; Draw and ForScale consult it through Find and
 * otherwise resample the 1x picture. Entries stay until the process ends.
 */
#include "skin/qt/SkinHiRes.h"

#include <QHash>
#include <QPainter>
#include <climits>
#include <cmath>
#include <exception>

#include "platform/SkinImages.h"
#include "skin/TPngPack.h"
#include "skin/qt/QtSkin.h"

namespace SkinHiRes {
namespace {

// Keyed by the 1x picture's cache key, which every unmodified copy shares.
QHash<qint64, QImage>& Pictures() {
  static QHash<qint64, QImage> pictures;
  return pictures;
}

}  // namespace

void GetImage(const TPngPack& pack, int32_t id, QImage& image) {
  QtSkin::GetImage(pack, id, image);
  // The addition below would overflow past this limit; the 1x picture is already delivered.
  if (id > INT32_MAX - SkinImages::kHiResOffset) return;
  QImage hiRes;
  try {
    QtSkin::GetImage(pack, id + SkinImages::kHiResOffset, hiRes);
  } catch (const std::exception&) {
    return;  // optional: the 1x picture is resampled
  }
  Keep(image, std::move(hiRes));
}

void Keep(const QImage& image, QImage hiRes) {
  // Only an exact double lines up with the 1x layout to the pixel.
  if (image.isNull() || hiRes.size() != image.size() * 2) return;
  hiRes.setDevicePixelRatio(2.0);
  // Modifying the 1x picture changes its cache key, so Find would then miss this entry.
  Pictures().insert(image.cacheKey(), std::move(hiRes));
}

const QImage* Find(const QImage& image) {
  if (image.isNull()) return nullptr;
  const auto it = Pictures().constFind(image.cacheKey());
  // The pointer leads into the table, and a later Keep may move entries, so it must not be held.
  return it == Pictures().constEnd() ? nullptr : &*it;
}

void Draw(QPainter& painter, const QRect& target, const QImage& image) {
  if (image.isNull()) return;
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const qreal ratio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
  const QImage* hiRes = ratio > 1.0 ? Find(image) : nullptr;
  painter.drawImage(target, hiRes != nullptr ? *hiRes : image);
  painter.restore();
}

QImage ForScale(const QImage& image, qreal ratio) {
  if (image.isNull() || ratio <= 1.0) return image;
  const QImage* hiRes = Find(image);
  if (hiRes != nullptr && std::abs(ratio - 2.0) < 0.01) return *hiRes;
  // Starting from the double-size picture keeps more detail: at ratio 1.5 a width of 101 becomes
  // 152, shrunk from 202 instead of enlarged from 101.
  const QImage& source = hiRes != nullptr ? *hiRes : image;
  const QSize device(static_cast<int>(std::lround(image.width() * ratio)),
                     static_cast<int>(std::lround(image.height() * ratio)));
  QImage scaled = source.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  scaled.setDevicePixelRatio(ratio);
  return scaled;
}

}  // namespace SkinHiRes
