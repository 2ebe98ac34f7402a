#pragma once
// Small helpers shared by the widget tests.
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <QtTest>
#include <functional>

namespace tw_test {

// A parent that records which events reach it from its children.
class RecordingParent : public QWidget
{
public:
    int nKeyReleases = 0;
    int nMousePresses = 0;

protected:
    void keyReleaseEvent(QKeyEvent* e) override
    {
        ++nKeyReleases;
        e->ignore();
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        ++nMousePresses;
        e->ignore();
    }
};

// Sends a key release to w through the application, as the window system
// would, so that an ignored event travels on to the parent.
inline void SendKeyRelease(QWidget* w, int key = Qt::Key_A)
{
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QStringLiteral("a"));
    QApplication::sendEvent(w, &release);
}

inline QImage Skin(const QString& name)
{
    return QImage(QStringLiteral(":/Skin/") + name).convertToFormat(QImage::Format_ARGB32);
}

#define TW_REQUIRE_SKIN(name)                                                   \
    do {                                                                        \
        if (tw_test::Skin(QStringLiteral(name)).isNull())                       \
            QSKIP("skin image " name " is not compiled in");                    \
    } while (0)

inline QImage Grab(QWidget* w)
{
    return w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// Runs trigger(), which is expected to open a modal popup menu; closes the
// menu and returns the texts of its entries ("-" for a separator), or an
// empty list when no menu opened.
inline QStringList MenuOpenedBy(const std::function<void()>& trigger, QMenu** shown = nullptr)
{
    QStringList entries;
    QMenu* found = nullptr;
    QObject scope;
    QTimer::singleShot(0, &scope, [&]() {
        found = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (found) {
            for (QAction* a : found->actions())
                entries << (a->isSeparator() ? QStringLiteral("-") : a->text());
            found->close();
        }
    });
    trigger();
    QCoreApplication::processEvents();
    if (shown)
        *shown = found;
    return entries;
}

} // namespace tw_test
