// In the fonts the program chooses, every text of the window (all pages, the
// no-device view and the view of an attached device) and of its dialogs fits
// the widget that shows it, across and up and down, and every table header
// fits its column; text the layout makes bold is drawn bolder than its
// regular form. CTest runs it at the desktop font DPIs 96 and 120: the
// layout is in pixels, so the texts must be too.

#include "MainWindowFixture.h"

#include "widgets/OptionForm.h"
#include "widgets/UFProgress.h"
#include "widgets/WaitOper.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocument>

#include <climits>

namespace {

// Widest line of a plain text.
int TextWidth(const QFontMetrics& fm, const QString& text)
{
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        widest = qMax(widest, fm.horizontalAdvance(line));
    return widest;
}

// The rows of w where its text is drawn, text lines tall in font metrics fm
// and aligned as align says, leave glyphs outside the widget (cut off):
// "name: text cut off (ink rows a..b, has 0..h)"; empty when they do not.
QString CutVertically(QWidget* w, const QRect& box, Qt::Alignment align, const QFontMetrics& fm, const QString& text)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    const int block = fm.height() * lines.size();
    qreal top = box.top() + (box.height() - block) / 2.0;
    if (align & Qt::AlignTop)
        top = box.top();
    else if (align & Qt::AlignBottom)
        top = box.bottom() + 1 - block;
    int inkTop = INT_MAX;
    int inkBottom = INT_MIN;
    for (int i = 0; i < lines.size(); ++i) {
        const QRect ink = fm.tightBoundingRect(lines[i]);
        if (ink.isEmpty())
            continue;
        const int baseline = qRound(top) + i * fm.height() + fm.ascent();
        inkTop = qMin(inkTop, baseline + ink.top());
        inkBottom = qMax(inkBottom, baseline + ink.bottom());
    }
    if (inkTop == INT_MAX || (inkTop >= 0 && inkBottom < w->height()))
        return QString();
    return QStringLiteral("%1: \"%2\" cut off (ink rows %3..%4, has 0..%5)")
        .arg(w->objectName(), text.left(40)).arg(inkTop).arg(inkBottom).arg(w->height() - 1);
}

// What does not fit, as "name: text (needs n, has m)"; empty when it fits.
QString Misfit(QWidget* w)
{
    QString text;
    int room = 0;
    int extra = 0;
    bool wrap = false;
    int height = 0;
    QRect box = w->rect();
    Qt::Alignment align = Qt::AlignVCenter;
    if (auto* label = qobject_cast<QLabel*>(w)) {
        box = label->contentsRect();
        align = label->alignment();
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
            if (need.width() > room + 1 || need.height() > height + 2)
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
        if (need.width() <= room)
            return CutVertically(w, box, align, fm, text);
        return QStringLiteral("%1: \"%2\" wraps to %3 x %4, has %5 x %6")
            .arg(w->objectName(), text.left(40)).arg(need.width()).arg(need.height()).arg(room).arg(height);
    }
    const int need = TextWidth(fm, text) + extra;
    if (need <= room)
        return CutVertically(w, box, align, fm, text);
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

// Header sections whose caption is wider than the column or taller than the
// header.
QStringList HeaderMisfits(QHeaderView* header)
{
    QStringList problems;
    if (header->orientation() != Qt::Horizontal || !header->model())
        return problems;
    const QFontMetrics fm(header->font());
    const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    for (int i = 0; i < header->count(); ++i) {
        if (header->isSectionHidden(i) || header->sectionSize(i) == 0)
            continue;
        const QString text = header->model()->headerData(i, Qt::Horizontal).toString();
        if (text.trimmed().isEmpty())
            continue;
        const int need = TextWidth(fm, text) + 2 * margin;
        if (need > header->sectionSize(i) || fm.height() > header->height())
            problems << QStringLiteral("%1 column %2: \"%3\" needs %4 x %5, has %6 x %7")
                            .arg(header->parentWidget()->objectName()).arg(i).arg(text)
                            .arg(need).arg(fm.height()).arg(header->sectionSize(i)).arg(header->height());
    }
    return problems;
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
        if (auto* header = qobject_cast<QHeaderView*>(w))
            problems << HeaderMisfits(header);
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
        // The desktop's font DPI this run stands for.
        const int dpi = qEnvironmentVariableIntValue("QT_FONT_DPI");
        if (dpi > 0)
            QCOMPARE(f.window->logicalDpiY(), dpi);
    }
    void cleanupTestCase() { f.Cleanup(); }

    void windowTextsFit()
    {
        // No device: the no-device view and every page as built.
        const QStringList problems = Problems(f.window.get());
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    // A device attached with long values: its status page and every page
    // it makes visible.
    void deviceTextsFit()
    {
        twdev::DeviceImage image = twdev::DeviceImage::Create(f.DevicesDir(), QStringLiteral("fits"));
        const QString name = QStringLiteral("Margaret's iPhone 12");
        image.SetValue(QStringLiteral("DeviceName"), name);
        image.SetValue(QStringLiteral("ProductVersion"), QStringLiteral("14.8.1"));
        image.SetValue(QStringLiteral("SerialNumber"), QStringLiteral("F17QX0ABCDEF"));
        image.SetValue(QStringLiteral("PhoneNumber"), QStringLiteral("+44 7700 900123"));
        QVERIFY(f.AttachAndWait(image, name));
        QStringList problems;
        for (const char* page : {"ResponeTopBotton_DeviceStatus", "ResponeTopBotton_DiskManager",
                                 "ResponeTopBotton_PrivacyClean", "ResponeTopBotton_SystemCleaner",
                                 "ResponeTopBotton_FindLargreFiles", "ResponeTopBotton_OneClickCopy"}) {
            f.Invoke(page);
            QCoreApplication::processEvents();
            for (const QString& problem : Problems(f.window.get()))
                if (!problems.contains(problem))
                    problems << problem;
        }
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    // The check itself: a page title shrunk until it is cut through the
    // middle is reported, at every DPI.
    void cutTitleIsFound()
    {
        QLabel* title = nullptr;
        for (QLabel* label : f.window->findChildren<QLabel*>())
            if (label->text() == QLatin1String("Privacy Clean") || label->text() == QLatin1String("Disk Manager"))
                title = label;
        QVERIFY(title);
        const QRect was = title->geometry();
        title->setGeometry(was.x(), was.y(), was.width(), QFontMetrics(title->font()).height() / 2);
        const QString cut = Misfit(title);
        title->setGeometry(was);
        QVERIFY2(cut.contains(QLatin1String("cut off")), qPrintable(cut));
        QVERIFY2(Misfit(title).isEmpty(), qPrintable(Misfit(title)));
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
