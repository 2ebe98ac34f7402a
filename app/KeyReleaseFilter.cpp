/*
 * Consumes every key release sent to a widget, except buttons and graphics views, before the
 * widget's own handler sees it.
 */
#include "app/KeyReleaseFilter.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QGraphicsView>
#include <QWidget>

namespace tw {

bool KeyReleaseFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyRelease || !watched->isWidgetType()) return false;
    if (qobject_cast<QAbstractButton*>(watched) || qobject_cast<QGraphicsView*>(watched)) return false;
    event->accept();
    return true;
}

void InstallKeyReleaseFilter(QCoreApplication* app)
{
    static KeyReleaseFilter* filter = nullptr;
    // Installs once per process; a null app or any later call does nothing.
    if (!app || filter) return;
    filter = new KeyReleaseFilter(app);
    app->installEventFilter(filter);
}

}  // namespace tw
