/*
 * Draws each dialog picture afresh into a transparent 32 by 32 pixmap with antialiasing. The
 * information and question pictures share one speech-bubble routine that differs only in its
 * glyph, while the error disc and the warning triangle are drawn inline. No state is kept between
 * calls.
 */
#include "ui/qt/icons.h"

#include <QPainter>
#include <QPainterPath>

namespace ui {
namespace {

constexpr int kSize = 32;

void SpeechBubble(QPainter& p, const QString& glyph) {
  QPainterPath bubble;
  bubble.addEllipse(QRectF(1.5, 1.5, 29, 24));
  QPainterPath tail;
  tail.moveTo(8, 20);
  tail.lineTo(6, 30.5);
  tail.lineTo(16, 23);
  tail.closeSubpath();
  // Uniting the ellipse with the tail gives one outline, so the pen draws no seam where they meet.
  bubble = bubble.united(tail);
  p.setPen(QPen(QColor(30, 70, 160), 1.5));
  p.setBrush(QColor(235, 242, 255));
  p.drawPath(bubble);
  QFont f("DejaVu Serif");
  f.setPixelSize(19);
  f.setBold(true);
  p.setFont(f);
  p.setPen(QColor(25, 80, 200));
  // The glyph is centred in the ellipse's box, not in the whole pixmap, so it sits above the tail.
  p.drawText(QRectF(1.5, 1.5, 29, 24), Qt::AlignCenter, glyph);
}

}  // namespace

QPixmap DrawDialogIcon(DialogIcon icon) {
  QPixmap pm(kSize, kSize);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  switch (icon) {
    case DialogIcon::kInformation:
      SpeechBubble(p, QStringLiteral("i"));
      break;
    case DialogIcon::kQuestion:
      SpeechBubble(p, QStringLiteral("?"));
      break;
    case DialogIcon::kError: {
      p.setPen(QPen(QColor(140, 0, 0), 1.5));
      p.setBrush(QColor(215, 30, 30));
      // The disc is inset by 1.5 so that the 1.5-pixel pen, half of which lies outside the edge,
      // still ends inside the 32 pixels.
      p.drawEllipse(QRectF(1.5, 1.5, 29, 29));
      p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(10, 10), QPointF(22, 22));
      p.drawLine(QPointF(22, 10), QPointF(10, 22));
      break;
    }
    case DialogIcon::kWarning: {
      QPolygonF tri;
      tri << QPointF(16, 2) << QPointF(30.5, 29.5) << QPointF(1.5, 29.5);
      p.setPen(QPen(QColor(120, 90, 0), 1.5, Qt::SolidLine, Qt::SquareCap, Qt::RoundJoin));
      p.setBrush(QColor(255, 210, 0));
      p.drawPolygon(tri);
      p.setPen(Qt::NoPen);
      p.setBrush(Qt::black);
      QPolygonF bar;
      bar << QPointF(14.2, 11) << QPointF(17.8, 11) << QPointF(17, 22) << QPointF(15, 22);
      p.drawPolygon(bar);
      p.drawEllipse(QRectF(14.3, 23.5, 3.4, 3.4));
      break;
    }
  }
  return pm;
}

}  // namespace ui
