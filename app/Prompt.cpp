#include "app/Prompt.h"

#include <QEvent>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

namespace amd {

IPrompt::~IPrompt() = default;

IPrompt::Answer IPrompt::AskWhile(QWidget* parent, const QString& title, const std::function<QString()>& question)
{
    const QString text = question();
    if (text.isEmpty())
        return Answer::Gone;
    return Confirm(parent, title, text) ? Answer::Ok : Answer::Cancel;
}

QString IPrompt::ChooseFile(QWidget* parent, const QString& title, const QString& start, const QString& filter)
{
    return QFileDialog::getOpenFileName(parent, title, start, filter);
}

QString FitMessageText(const QString& text, const QFontMetrics& metrics, int maxWidth)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        QStringList words = line.split(QLatin1Char(' '));
        for (QString& word : words) {
            if (metrics.horizontalAdvance(word) > maxWidth)
                word = metrics.elidedText(word, Qt::ElideMiddle, maxWidth);
        }
        line = words.join(QLatin1Char(' '));
    }
    return lines.join(QLatin1Char('\n'));
}

namespace {

// Keeps a box above the window it is about: raised whenever that window is
// shown or raised again while the box is up.
class KeepAbove : public QObject {
public:
    KeepAbove(QWidget* box, QWidget* window) : QObject(box), m_box(box), m_window(window)
    {
        if (m_window)
            m_window->installEventFilter(this);
    }
    ~KeepAbove() override
    {
        if (m_window)
            m_window->removeEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && m_box && m_box->isVisible() &&
            (event->type() == QEvent::Show || event->type() == QEvent::ZOrderChange)) {
            m_box->raise();
            m_box->activateWindow();
        }
        return false;
    }

private:
    QPointer<QWidget> m_box;
    QPointer<QWidget> m_window;
};

// Texts often carry names from the device or its backup: they are shown as
// they are, never read as markup. A box wraps its text between words only:
// a path or a name wider than the box may be is cut in its middle, so that
// the box stays on the screen (the toolkit's own limit on its width).
// follow, when given, runs while the box is up, every kFollowMs; it sets a
// new text through the fitting it is handed.
using FitText = std::function<QString(const QString&)>;
int PlainWarning(QWidget* parent, const QString& title, const QString& text, QMessageBox::StandardButtons buttons,
                 const std::function<void(QMessageBox&, const FitText&)>& follow = nullptr)
{
    QWidget* window = parent ? parent->window() : nullptr;
    QMessageBox box(QMessageBox::Warning, title, QString(), buttons, window);
    const QScreen* screen = window && window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    const int screenWidth = screen ? screen->availableGeometry().width() : 1024;
    const int boxLimit = screenWidth <= 1024 ? screenWidth : qMin(screenWidth - 480, 1000);
    // What the box's icon and margins take beside its text.
    constexpr int kBeside = 160;
    const FitText fit = [&box, boxLimit](const QString& raw) {
        return FitMessageText(raw, box.fontMetrics(), qMax(200, boxLimit - kBeside));
    };
    box.setText(fit(text));
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Ok);
    KeepAbove keep(&box, window);
    QTimer::singleShot(0, &box, [&box] {
        box.raise();
        box.activateWindow();
    });
    QTimer following;
    if (follow) {
        constexpr int kFollowMs = 100;
        QObject::connect(&following, &QTimer::timeout, &box, [&box, &follow, &fit] { follow(box, fit); });
        following.start(kFollowMs);
    }
    box.exec();
    // A box that nobody answered (the program's end left every loop, a
    // termination signal) counts as closed: it agrees to nothing.
    return box.clickedButton() ? int(box.standardButton(box.clickedButton())) : int(QMessageBox::Cancel);
}

} // namespace

bool CDefaultPrompt::Confirm(QWidget* parent, const QString& title, const QString& text)
{
    return PlainWarning(parent, title, text, QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Cancel;
}

void CDefaultPrompt::Warn(QWidget* parent, const QString& title, const QString& text)
{
    PlainWarning(parent, title, text, QMessageBox::Ok);
}

IPrompt::Answer CDefaultPrompt::AskWhile(QWidget* parent, const QString& title,
                                         const std::function<QString()>& question)
{
    const QString text = question();
    if (text.isEmpty())
        return Answer::Gone;
    bool gone = false;
    QString shown = text;
    const int answer = PlainWarning(parent, title, text, QMessageBox::Ok | QMessageBox::Cancel,
                                    [&question, &gone, &shown](QMessageBox& box, const FitText& fit) {
                                        const QString now = question();
                                        if (now.isEmpty()) {
                                            gone = true;
                                            box.done(QMessageBox::Cancel);
                                        } else if (now != shown) {
                                            shown = now;
                                            box.setText(fit(now));
                                        }
                                    });
    if (gone)
        return Answer::Gone;
    return answer == QMessageBox::Cancel ? Answer::Cancel : Answer::Ok;
}

QString CDefaultPrompt::ChooseFolder(QWidget* parent, const QString& title, const QString& start)
{
    return QFileDialog::getExistingDirectory(parent, title, start,
                                             QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
}

namespace {
CDefaultPrompt g_defaultPrompt;
IPrompt* g_prompt = nullptr;
} // namespace

IPrompt* Prompt()
{
    return g_prompt ? g_prompt : &g_defaultPrompt;
}

void SetPrompt(IPrompt* prompt)
{
    g_prompt = prompt;
}

} // namespace amd
