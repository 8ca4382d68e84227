/*
 * Paints the gauge from the percentage its model works out. The setters ask for a repaint only
 * when the model reports a change, and paintEvent then redraws the whole widget.
 */
#include "gauge.h"

#include <QPainter>

namespace pelorin {

TGauge::TGauge(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void TGauge::SetMaxValue(std::int64_t value) {
  if (model_.SetMaxValue(value)) update();
}

void TGauge::SetProgress(std::int64_t value) {
  if (model_.SetProgress(value)) update();
}

void TGauge::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  const QRect outer = rect();
  painter.setPen(Qt::black);
  painter.setBrush(Qt::white);
  // A one-pixel pen draws one pixel past the rectangle's width and height, hence the -1.
  painter.drawRect(outer.adjusted(0, 0, -1, -1));

  const QRect inner = outer.adjusted(1, 1, -1, -1);
  const int percent = PercentDone();
  // Rounded down: a gauge 309 wide has 307 inside, so 50 percent fills 153 pixels.
  const int fillWidth = inner.width() * percent / 100;
  const QRect filled(inner.left(), inner.top(), fillWidth, inner.height());
  painter.fillRect(filled, Qt::black);

  // The text in black over the white part and in white over the fill.
  const QString text = QString::number(percent) + QLatin1Char('%');
  painter.setFont(font());
  painter.save();
  painter.setClipRect(QRect(inner.left() + fillWidth, inner.top(), inner.width() - fillWidth, inner.height()));
  painter.setPen(Qt::black);
  painter.drawText(inner, Qt::AlignCenter, text);
  painter.restore();
  painter.setClipRect(filled);
  painter.setPen(Qt::white);
  painter.drawText(inner, Qt::AlignCenter, text);
}

}  // namespace pelorin
