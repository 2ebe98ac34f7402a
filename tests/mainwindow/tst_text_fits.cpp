// In the fonts the program chooses, every text of the window (all pages and
// the no-device view) and of its dialogs fits the widget that shows it, and
// text the layout makes bold is drawn bolder than its regular form.

#include "MainWindowFixture.h"

#include "widgets/OptionForm.h"
#include "widgets/UFProgress.h"
#include "widgets/WaitOper.h"

#include <QCheckBox>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocument>

namespace {

// Widest line of a plain text.
int TextWidth(const QFontMetrics& fm, const QString& text)
{
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        widest = qMax(widest, fm.horizontalAdvance(line));
    return widest;
}

// What does not fit, as "name: text (needs n, has m)"; empty when it fits.
QString Misfit(QWidget* w)
{
    QString text;
    int room = 0;
    int extra = 0;
    bool wrap = false;
    int height = 0;
    if (auto* label = qobject_cast<QLabel*>(w)) {
        text = label->text();
        room = label->contentsRect().width();
        height = label->contentsRect().height();
        wrap = label->wordWrap();
        if (Qt::mightBeRichText(text) && label->textFormat() != Qt::PlainText) {
            QTextDocument doc;
            doc.setDefaultFont(label->font());
            doc.setDocumentMargin(0);
            doc.setHtml(text);
            if (wrap)
                doc.setTextWidth(room);
            const QSizeF need = wrap ? doc.size() : QSizeF(doc.idealWidth(), doc.size().height());
            if (need.width() > room + 1 || (wrap && need.height() > height + 1))
                return QStringLiteral("%1: rich text needs %2 x %3, has %4 x %5")
                    .arg(w->objectName()).arg(need.width()).arg(need.height()).arg(room).arg(height);
            return QString();
        }
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        text = button->text();
        room = button->width();
        if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w)) {
            // The indicator and the gap to the text come before it.
            QStyleOptionButton option;
            option.initFrom(button);
            const bool check = qobject_cast<QCheckBox*>(w);
            extra = button->style()->pixelMetric(check ? QStyle::PM_IndicatorWidth : QStyle::PM_ExclusiveIndicatorWidth,
                                                 &option, button)
                    + button->style()->pixelMetric(check ? QStyle::PM_CheckBoxLabelSpacing
                                                         : QStyle::PM_RadioButtonLabelSpacing,
                                                   &option, button);
        } else {
            extra = 4;  // a little air on each side of a push button's caption
        }
    } else {
        return QString();
    }
    text.remove(QLatin1Char('&'));
    if (text.trimmed().isEmpty())
        return QString();
    const QFontMetrics fm(w->font());
    if (wrap) {
        const QRect need = fm.boundingRect(QRect(0, 0, room, 100000), Qt::TextWordWrap, text);
        if (need.width() <= room && need.height() <= height)
            return QString();
        return QStringLiteral("%1: \"%2\" wraps to %3 x %4, has %5 x %6")
            .arg(w->objectName(), text.left(40)).arg(need.width()).arg(need.height()).arg(room).arg(height);
    }
    const int need = TextWidth(fm, text) + extra;
    if (need <= room)
        return QString();
    return QStringLiteral("%1: \"%2\" needs %3, has %4").arg(w->objectName(), text).arg(need).arg(room);
}

// Dark pixels of a text drawn in a font.
qint64 Ink(const QFont& font, const QString& text)
{
    QImage image(QFontMetrics(font).horizontalAdvance(text) + 20, QFontMetrics(font).height() + 10,
                 QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(10, QFontMetrics(font).ascent() + 5, text);
    painter.end();
    qint64 ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ink += 255 - qGray(image.pixel(x, y));
    return ink;
}

// Every misfit below root, and every bold font that draws no bolder than
// its regular form.
QStringList Problems(QWidget* root)
{
    QStringList problems;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    QSet<QString> boldChecked;
    for (QWidget* w : widgets) {
        const QString misfit = Misfit(w);
        if (!misfit.isEmpty())
            problems << misfit;
        const QFont font = w->font();
        if (!font.bold() || !(qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w)))
            continue;
        if (boldChecked.contains(font.key()))
            continue;
        boldChecked.insert(font.key());
        QFont regular = font;
        regular.setBold(false);
        const QString sample = QStringLiteral("Call History Cleanup");
        if (Ink(font, sample) < Ink(regular, sample) * 115 / 100)
            problems << QStringLiteral("%1: bold %2 draws like its regular form").arg(w->objectName(), font.toString());
    }
    return problems;
}

} // namespace

class TestTextFits : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(f.Init());
    }
    void cleanupTestCase() { f.Cleanup(); }

    void windowTextsFit()
    {
        // No device: the no-device view and every page as built.
        const QStringList problems = Problems(f.window.get());
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    void dialogTextsFit()
    {
        COptionForm settings(nullptr);
        CWaitOper wait(nullptr);
        wait.SetTitle(QStringLiteral("1/4"));
        UFProgressDialog progress(nullptr, PromFormType(0));
        QStringList problems;
        for (QWidget* dialog : {static_cast<QWidget*>(&settings), static_cast<QWidget*>(&wait),
                                static_cast<QWidget*>(&progress)})
            problems << Problems(dialog);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

private:
    CMainWindowFixture f;
};

QTEST_MAIN(TestTextFits)
#include "tst_text_fits.moc"
