#pragma once
// Every modal question of the window (confirmations, warnings, folder
// choosers) goes through one prompt object, so that tests can answer them
// without a person at the screen.

#include <QString>

class QFontMetrics;
class QWidget;

namespace amd {

class IPrompt {
public:
    virtual ~IPrompt();
    // A warning box with Ok and Cancel (Ok the default); true unless the
    // answer was Cancel or the box was closed.
    virtual bool Confirm(QWidget* parent, const QString& title, const QString& text) = 0;
    // A warning box with Ok only.
    virtual void Warn(QWidget* parent, const QString& title, const QString& text) = 0;
    // A folder chooser that shows folders only and does not resolve links;
    // an empty text when it was cancelled.
    virtual QString ChooseFolder(QWidget* parent, const QString& title, const QString& start) = 0;
    // An open-file chooser; an empty text when it was cancelled.
    virtual QString ChooseFile(QWidget* parent, const QString& title, const QString& start, const QString& filter);
};

// The message boxes and the folder dialog of the toolkit.
class CDefaultPrompt : public IPrompt {
public:
    bool Confirm(QWidget* parent, const QString& title, const QString& text) override;
    void Warn(QWidget* parent, const QString& title, const QString& text) override;
    QString ChooseFolder(QWidget* parent, const QString& title, const QString& start) override;
};

// text as a message box shows it: each word (a path, a name) wider than
// maxWidth pixels in metrics cut in its middle to that width.
QString FitMessageText(const QString& text, const QFontMetrics& metrics, int maxWidth);

// The prompt in use; never null.
IPrompt* Prompt();
// Replaces the prompt in use (null restores the default one). The caller
// keeps ownership and keeps the object alive while it is set. GUI thread.
void SetPrompt(IPrompt* prompt);

} // namespace amd
