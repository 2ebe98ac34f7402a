// Key releases stop at the widget that receives them: plain widgets, frames,
// labels, tables, trees and the program's own classes swallow them, while
// buttons, check boxes and graphics views keep the toolkit's handling.
// Debian's Qt cannot have its QWidget::keyReleaseEvent replaced from the
// executable, so one application-wide filter does it.
#pragma once

#include <QObject>

class QCoreApplication;

namespace tw {

class KeyReleaseFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Installs the one filter on the application (once).
void InstallKeyReleaseFilter(QCoreApplication* app);

}  // namespace tw
