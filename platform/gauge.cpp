/*
 * Paints a bar with its percentage in the middle, from a progress value held between 0 and a
 * maximum. Both setters note the percentage before their change and hand it to Changed, which
 * requests a repaint only if the whole percent moved.
 */
#include "gauge.h"

#include <QPainter>
#include <algorithm>

namespace pelorin {

// Qt then skips erasing the background, so paintEvent must cover the whole widget itself.
TGauge::TGauge(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

int TGauge::PercentDone() const noexcept {
  if (maxValue_ <= 0) return 0;
  // 128-bit product: no overflow whatever the drive's size.
  __extension__ using Wide = unsigned __int128;
  // Rounds down: 999 of 1000 gives 99, and 100 appears only when progress_ equals maxValue_.
  return static_cast<int>(static_cast<Wide>(progress_) * 100u / static_cast<Wide>(maxValue_));
}

void TGauge::SetMaxValue(std::int64_t value) {
  const int before = PercentDone();
  maxValue_ = std::max<std::int64_t>(value, 0);
  progress_ = std::min(progress_, maxValue_);
  Changed(before);
}

void TGauge::SetProgress(std::int64_t value) {
  const int before = PercentDone();
  // Set the maximum first: while it is 0, any progress is clamped to 0.
  progress_ = std::clamp<std::int64_t>(value, 0, maxValue_);
  Changed(before);
}

void TGauge::Changed(int percentBefore) {
  if (PercentDone() != percentBefore) update();
}

void TGauge::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  const QRect outer = rect();
  painter.setPen(Qt::black);
  painter.setBrush(Qt::white);
  painter.drawRect(outer.adjusted(0, 0, -1, -1));

  const QRect inner = outer.adjusted(1, 1, -1, -1);
  const int percent = PercentDone();
  const int fillWidth = inner.width() * percent / 100;
  const QRect filled(inner.left(), inner.top(), fillWidth, inner.height());
  painter.fillRect(filled, Qt::black);

  // The text in black over the white part and in white over the fill.
  const QString text = QString::number(percent) + QLatin1Char('%');
  painter.setFont(font());
  painter.save();
  // The two clips meet at the fill's edge, so a digit lying across it changes colour there.
  painter.setClipRect(QRect(inner.left() + fillWidth, inner.top(), inner.width() - fillWidth, inner.height()));
  painter.setPen(Qt::black);
  painter.drawText(inner, Qt::AlignCenter, text);
  painter.restore();
  painter.setClipRect(filled);
  painter.setPen(Qt::white);
  painter.drawText(inner, Qt::AlignCenter, text);
}

}  // namespace pelorin
