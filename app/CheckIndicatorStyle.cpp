/*
 * Draws check-box and checkable-item indicators itself as a light box with a dark tick, over a
 * base style made from the application's current one, and hands every other primitive to that
 * base. InstallCheckIndicatorStyle makes one instance the application's style, once, and only in a
 * widget application.
 */
#include "app/CheckIndicatorStyle.h"

#include <QApplication>
#include <QPainter>
#include <QPolygonF>
#include <QStyleFactory>
#include <QStyleOption>

namespace tw {

// The base is a fresh style made from the current style's name; with no application style the name
// is empty and QProxyStyle chooses its own base.
CheckIndicatorStyle::CheckIndicatorStyle()
    : QProxyStyle(QStyleFactory::create(QApplication::style() ? QApplication::style()->objectName() : QString()))
{
}

void CheckIndicatorStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                        const QWidget* widget) const
{
    if (element != PE_IndicatorCheckBox && element != PE_IndicatorItemViewItemCheck) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // Fixed colours: the palette a style sheet hands down may be transparent.
    const bool enabled = option->state & State_Enabled;
    // Moving each edge in by half a pixel puts the 1-pixel outline on pixel centres, so
    // antialiasing keeps it sharp.
    const QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    const QColor mark = enabled ? QColor(30, 30, 30) : QColor(140, 140, 140);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(QPen(enabled ? QColor(90, 90, 90) : QColor(160, 160, 160), 1));
    painter->setBrush(enabled ? QColor(255, 255, 255) : QColor(235, 235, 235));
    painter->drawRect(box);
    if (option->state & State_On) {
        // The tick's stroke grows with the box: a 12-pixel-wide box gives 12/7, about 1.7, and it
        // never goes below 1.5.
        QPen pen(mark, qMax(1.5, box.width() / 7.0));
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        const QPolygonF tick({box.topLeft() + QPointF(box.width() * 0.22, box.height() * 0.52),
                              box.topLeft() + QPointF(box.width() * 0.42, box.height() * 0.72),
                              box.topLeft() + QPointF(box.width() * 0.78, box.height() * 0.28)});
        painter->drawPolyline(tick);
    } else if (option->state & State_NoChange) {
        // A partial state shows a bar over the middle half of the width and the middle 16% of the
        // height.
        painter->fillRect(box.adjusted(box.width() * 0.25, box.height() * 0.42, -box.width() * 0.25, -box.height() * 0.42),
                          mark);
    }
    painter->restore();
}

void InstallCheckIndicatorStyle()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    // Skips a second install when the style in place is already one of these.
    if (dynamic_cast<CheckIndicatorStyle*>(QApplication::style())) return;
    QApplication::setStyle(new CheckIndicatorStyle);
}

}  // namespace tw
