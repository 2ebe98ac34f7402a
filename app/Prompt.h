#pragma once
// Every modal question of the window (confirmations, warnings, folder
// choosers) goes through one prompt object, so that tests can answer them
// without a person at the screen.

#include <QString>

#include <functional>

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
    // A question that holds only while its reason does (a job that is
    // running): question() gives it as things stand now, and an empty text
    // once its reason has ended. Asked as Confirm asks; while the box is up
    // it follows question(): its text changes with it, and the box goes,
    // answered Gone, once it is empty. Gone also when it was empty already.
    enum class Answer { Ok, Cancel, Gone };
    virtual Answer AskWhile(QWidget* parent, const QString& title, const std::function<QString()>& question);
    // A folder chooser that shows folders only and does not resolve links;
    // an empty text when it was cancelled.
    virtual QString ChooseFolder(QWidget* parent, const QString& title, const QString& start) = 0;
    // An open-file chooser; an empty text when it was cancelled.
    virtual QString ChooseFile(QWidget* parent, const QString& title, const QString& start, const QString& filter);
};

// The message boxes and the folder dialog of the toolkit. A box stands
// above the window it is about: parented to it, raised and made active when
// it shows, and raised again whenever that window is shown or raised while
// the box is up (without a window manager nothing else keeps it there).
class CDefaultPrompt : public IPrompt {
public:
    bool Confirm(QWidget* parent, const QString& title, const QString& text) override;
    void Warn(QWidget* parent, const QString& title, const QString& text) override;
    Answer AskWhile(QWidget* parent, const QString& title, const std::function<QString()>& question) override;
    QString ChooseFolder(QWidget* parent, const QString& title, const QString& start) override;
};

// The prompt in use; never null.
IPrompt* Prompt();
// Replaces the prompt in use (null restores the default one). The caller
// keeps ownership and keeps the object alive while it is set. GUI thread.
void SetPrompt(IPrompt* prompt);

} // namespace amd
