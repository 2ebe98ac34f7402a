// Check indicators that always show their state.
//
// The layout's style sheets ("background:transparent;" on tables, frames
// and check boxes) reach the indicators of check boxes and of checkable
// table and tree items too, and under the default style they then draw a
// ticked and an unticked box alike (a black square, or nothing at all). The
// program's style draws every check indicator itself, a box with a tick
// when ticked, in the base style's size; everything else is the base
// style's. Style sheets that give ::indicator a picture of their own keep it.
#pragma once

#include <QProxyStyle>

namespace tw {

class CheckIndicatorStyle : public QProxyStyle {
public:
    CheckIndicatorStyle();
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override;
};

// Makes it the application's style (once); call before the first window.
void InstallCheckIndicatorStyle();

}  // namespace tw
