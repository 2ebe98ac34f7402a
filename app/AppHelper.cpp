/*
 * Gathers shared services behind one process-wide object that Instance() creates on first use.
 * These are table and scroll-bar styling, nine- and three-slice skin drawing, image fitting, texts
 * for sizes, durations and stored dates, and stripping of note markup. It also finds this
 * process's backup-tool children, loads a device library whose entry points are cached as function
 * pointers, copies shared libraries from a folder named in the registry, and forwards raw SQLite
 * page reading to twsql. SharedFont and SharedTextPalette hand out references to one member object
 * each, so every call changes what earlier callers hold. The device wrappers only give answers
 * after LoadDeviceHelperDll has resolved the entries.
 */
#include "app/AppHelper.h"

#include "app/BackupTool.h"
#include "app/Fonts.h"
#include "app/Picture.h"
#include "app/SqlitePageReader.h"
#include "platform/registry/Registry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>
#include <QTableView>
#include <QVarLengthArray>

#include <dirent.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Skins the vertical scroll bar with images from the resource tree; StyleVerticalScrollBar and
// StyleTableWidget apply it.
const char kVerticalScrollBarStyle[] =
    "QScrollBar:vertical{margin:0px,0px,0px,0px;padding-top:16px;padding-bottom:16px;background-image: url(:/Skin/SrollVBG.png);}"
    "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none;}"
    "QScrollBar::handle:vertical {border-width: 4px;border-image: url(:/Skin/SrollVNormal.png) 4 4 4 4 stretch stretch;}"
    "QScrollBar::handle:vertical:hover {border-width: 4px;border-image: url(:/Skin/SrollVHot.png) 4 4 4 4 stretch stretch}"
    "QScrollBar::handle:vertical:hover:pressed {border-width: 4px;border-image: url(:/Skin/SrollVDown.png) 4 4 4 4 stretch stretch}"
    "QScrollBar::sub-line:vertical {background-image: url(:/Skin/SrollUpNormal.png);}"
    "QScrollBar::sub-line:vertical:hover {background-image: url(:/Skin/SrollUpHot.png);}"
    "QScrollBar::sub-line:vertical::hover:pressed {background-image: url(:/Skin/SrollUpDown.png);}"
    "QScrollBar::add-line:vertical {background-image: url(:/Skin/SrollDownNormal.png);}"
    "QScrollBar::add-line:vertical:hover {background-image: url(:/Skin/SrollDownHot.png);}"
    "QScrollBar::add-line:vertical:hover:pressed {background-image: url(:/Skin/SrollDownDown.png);}";

const char kHorizontalScrollBarStyle[] =
    "QScrollBar:horizontal{margin:0px,0px,0px,0px;padding-left:16px;padding-right:16px;background-image: url(:/Skin/SrollHBG.png)}"
    "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: none;}"
    "QScrollBar::handle:horizontal {border-width: 4px;border-image: url(:/Skin/SrollHNormal.png) 4 4 4 4 stretch stretch}"
    "QScrollBar::handle:horizontal:hover {border-width: 4px;border-image: url(:/Skin/SrollHHot.png) 4 4 4 4 stretch stretch}"
    "QScrollBar::handle:horizontal:hover:pressed {border-width: 4px;border-image: url(:/Skin/SrollHDown.png) 4 4 4 4 stretch stretch}"
    "QScrollBar::sub-line:horizontal {background-image: url(:/Skin/SrollLeftNormal.png);}"
    "QScrollBar::sub-line:horizontal:hover {background-image: url(:/Skin/SrollLeftHot.png);}"
    "QScrollBar::sub-line:horizontal::hover:pressed {background-image: url(:/Skin/SrollLeftDown.png);}"
    "QScrollBar::add-line:horizontal {background-image: url(:/Skin/SrollRightNormal.png);}"
    "QScrollBar::add-line:horizontal:hover {background-image: url(:/Skin/SrollRightHot.png);}"
    "QScrollBar::add-line:horizontal:hover:pressed {background-image: url(:/Skin/SrollRightDown.png);}";

// Header look applied last by StyleTableWidget.
const char kTableHeaderStyle[] =
    "QHeaderView::section{background-color:rgb(117,181,243);height: 22px; border: 2px solid rgb(117,181,243);}"
    "QHeaderView::down-arrow {size:20px; position:right;image:url(:/Skin/HeaderViewDown.png);}"
    "QHeaderView::up-arrow {position:right;image:url(:/Skin/HeaderViewUp.png);}";

// Scales (w, h) into the box (W, H) by the program's fitting rules; returns
// false when the image stays as it is.
bool FitSize(int w, int h, int W, int H, float boxRatio, int* outW, int* outH)
{
    // Products go through long long so that w * H cannot overflow int, and each result is kept at
    // 1 or more, so a very thin image never fits to a zero size.
    auto atLeast1 = [](long long v) { return static_cast<int>(v < 1 ? 1 : v); };
    if (w <= 0 || h <= 0) return false;
    const auto byHeight = [&] { *outW = atLeast1(static_cast<long long>(w) * H / h); *outH = atLeast1(H); };
    const auto byWidth = [&] { *outW = atLeast1(W); *outH = atLeast1(static_cast<long long>(h) * W / w); };
    // Box 100x50 (ratio 2): 80x200 fits by height to 20x50; 300x40 fits by width to 100x13;
    // 400x300 has ratio 1.33 below 2, so it fits by height to 66x50; 300x600 is no wider than it
    // is tall, so it goes by height to 25x50. An image smaller than the box both ways, such as
    // 80x40, reaches the final false and is never enlarged.
    if (w <= W && h >= H) { byHeight(); return true; }
    if (w >= W && h <= H) { byWidth(); return true; }
    if (w > W && h > H && w <= h) { byHeight(); return true; }
    if (w > W && h > H) {
        float imageRatio = static_cast<float>(w) / static_cast<float>(h);
        if (boxRatio > imageRatio) byHeight(); else byWidth();
        return true;
    }
    return false;
}

// Scaling ignores the aspect ratio because FitSize already chose both sides, and fast (unsmoothed)
// scaling is used. A null image, one FitSize leaves alone, or one already at the fitted size comes
// back as it is.
QImage ApplyFit(const QImage& image, int W, int H, float boxRatio)
{
    int nw = 0, nh = 0;
    if (image.isNull() || !FitSize(image.width(), image.height(), W, H, boxRatio, &nw, &nh)) return image;
    if (nw == image.width() && nh == image.height()) return image;
    return image.scaled(nw, nh, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

QString TwoDigits(long long v)
{
    // Pads 0 to 9 with a leading zero; 123 stays "123", and a negative number is also below 10 and
    // gets the zero.
    return v < 10 ? QStringLiteral("0%1").arg(v) : QString::number(v);
}
}  // namespace

CAppHelper* CAppHelper::Instance()
{
    // First call comes from the GUI thread before any worker exists; a
    // function-local static keeps later calls from other threads safe too.
    static CAppHelper* instance = new CAppHelper;
    // The object is created once and is not destroyed afterwards; it lasts until the process
    // exits.
    return instance;
}

CAppHelper::CAppHelper() = default;
CAppHelper::~CAppHelper() = default;

QString CAppHelper::SkinPath(const QString& name) const
{
    // Qt resource paths: "bg.png" becomes ":/Skin/bg.png".
    return QStringLiteral(":/Skin/") + name;
}

QFont& CAppHelper::SharedFont(bool bold, float pointSize)
{
    // Rewrites the single member font and returns it by reference, so a caller that keeps the
    // reference sees the next caller's settings; MakeTahomaFont gives an independent copy instead.
    m_font.setFamily(QStringLiteral("Tahoma"));
    m_font.setBold(bold);
    m_font.setPixelSize(tw::PixelsForPoints(pointSize));
    return m_font;
}

QPalette& CAppHelper::SharedTextPalette(int red, int green, int blue)
{
    // Only WindowText, in every colour group, is set on the shared palette, fully opaque; like
    // SharedFont, each call changes what earlier callers hold.
    m_palette.setColor(QPalette::All, QPalette::WindowText, QColor(red, green, blue, 255));
    return m_palette;
}

QFont CAppHelper::MakeTahomaFont(bool bold, float pointSize) const
{
    QFont font;
    font.setFamily(QStringLiteral("Tahoma"));
    font.setBold(bold);
    font.setPixelSize(tw::PixelsForPoints(pointSize));
    return font;
}

QPalette CAppHelper::MakePalette(int red, int green, int blue) const
{
    QPalette palette;
    palette.setColor(QPalette::All, QPalette::WindowText, QColor(red, green, blue, 255));
    return palette;
}

void CAppHelper::DrawNineSlice(int cw, int ch, QPixmap* target, const QPixmap& source) const
{
    // cw and ch are the corner sizes. Both target and source must be at least 2*cw wide and 2*ch
    // tall for the edge rectangles to have positive sizes.
    if (!target || target->isNull() || source.isNull()) return;
    const int tw = target->width(), th = target->height();
    const int sw = source.width(), sh = source.height();
    QPainter p(target);
    // The four corners are copied unscaled, and the four edges are stretched between them, going
    // clockwise from the top left. With a 20x20 source, cw = 5 and a 100-wide target, the top
    // edge's source x 5..15 is stretched over target x 5..95.
    p.drawPixmap(QRect(0, 0, cw, ch), source, QRect(0, 0, cw, ch));
    p.drawPixmap(QRect(cw, 0, tw - 2 * cw, ch), source, QRect(cw, 0, sw - 2 * cw, ch));
    p.drawPixmap(QRect(tw - cw, 0, cw, ch), source, QRect(sw - cw, 0, cw, ch));
    p.drawPixmap(QRect(tw - cw, ch, cw, th - 2 * ch), source, QRect(sw - cw, ch, cw, sh - 2 * ch));
    p.drawPixmap(QRect(tw - cw, th - ch, cw, ch), source, QRect(sw - cw, sh - ch, cw, ch));
    p.drawPixmap(QRect(cw, th - ch, tw - 2 * cw, ch), source, QRect(cw, sh - ch, sw - 2 * cw, ch));
    p.drawPixmap(QRect(0, th - ch, cw, ch), source, QRect(0, sh - ch, cw, ch));
    p.drawPixmap(QRect(0, ch, cw, th - 2 * ch), source, QRect(0, ch, cw, sh - 2 * ch));
    // The centre is not stretched from the source's middle. A single pixel at (cw+1, ch+1) is
    // spread over it, so the middle is one flat colour. QRectF keeps the 1x1 source exact.
    p.drawPixmap(QRectF(cw, ch, tw - 2.0 * cw, th - 2.0 * ch), source, QRectF(cw + 1, ch + 1, 1, 1));
}

void CAppHelper::DrawThreeSlice(QPixmap* target, const QPixmap& source, int l, int r) const
{
    // Only the width is sliced: the l left and r right columns keep their size and the middle
    // stretches. Each piece is drawn at the source's height, whatever the target's height.
    if (!target || target->isNull() || source.isNull()) return;
    const int tw = target->width();
    const int sw = source.width(), sh = source.height();
    QPainter p(target);
    p.drawPixmap(QRect(0, 0, l, sh), source, QRect(0, 0, l, sh));
    p.drawPixmap(QRect(l, 0, tw - l - r, sh), source, QRect(l, 0, sw - l - r, sh));
    p.drawPixmap(QRect(tw - r, 0, r, sh), source, QRect(sw - r, 0, r, sh));
}

void CAppHelper::DrawRoundedBackground(QPainter* painter, const QString& imageName, int width, int height,
                                       int cornerWidth, int cornerHeight) const
{
    if (!painter || width <= 0 || height <= 0) return;
    // Antialiasing stays switched on for the caller's painter after this returns.
    painter->setRenderHint(QPainter::Antialiasing, true);
    QPixmap source(SkinPath(imageName));
    QPixmap canvas(width, height);
    // If the skin image fails to load, DrawNineSlice returns at once and the canvas stays
    // transparent, so only the outline is drawn.
    canvas.fill(Qt::transparent);
    DrawNineSlice(cornerWidth, cornerHeight, &canvas, source);
    painter->setBrush(QBrush(canvas));
    // The canvas serves as a brush under a rounded rectangle with a fixed 7-pixel radius, so the
    // corners outside the curve are left unpainted. The outline uses whatever pen the painter
    // already has.
    painter->drawRoundedRect(QRect(0, 0, width, height), 7, 7, Qt::AbsoluteSize);
}

// Each points at a constant string of this file that lasts for the whole program.
const char* CAppHelper::VerticalScrollBarStyle() { return kVerticalScrollBarStyle; }
const char* CAppHelper::HorizontalScrollBarStyle() { return kHorizontalScrollBarStyle; }
const char* CAppHelper::TableHeaderStyle() { return kTableHeaderStyle; }

void CAppHelper::StyleTableWidget(QTableView* table) const
{
    if (!table) return;
    // The horizontal scroll bar is styled even though the policy set below never shows it.
    table->horizontalHeader()->setFont(MakeTahomaFont(true, 8));
    StyleVerticalScrollBar(table->verticalScrollBar());
    StyleHorizontalScrollBar(table->horizontalScrollBar());
    table->setFrameShape(QFrame::NoFrame);
    table->setFrameShadow(QFrame::Sunken);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->setVisible(false);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->horizontalHeader()->setStyleSheet(QString::fromLatin1(kTableHeaderStyle));
}

// Sorting is switched on, but the header shows no sort indicator. The last column stretches, no
// column gets narrower than 100, and only one row can be selected at a time.
void CAppHelper::StyleTableView(QTableView* table) const
{
    if (!table) return;
    table->setFrameShape(QFrame::NoFrame);
    table->setFrameShadow(QFrame::Sunken);
    table->clearSpans();
    table->setDragDropMode(QAbstractItemView::NoDragDrop);
    table->setDragEnabled(false);
    table->setSortingEnabled(true);
    // Only the rows present at this moment are sized to their contents; rows added later keep the
    // default height.
    table->resizeRowsToContents();
    table->setTextElideMode(Qt::ElideRight);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    QHeaderView* header = table->horizontalHeader();
    header->setStretchLastSection(true);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setMinimumSectionSize(100);
    header->setSortIndicatorShown(false);
    header->setFixedHeight(22);
    table->verticalHeader()->setVisible(false);
}

void CAppHelper::StyleVerticalScrollBar(QWidget* scrollBar) const
{
    if (scrollBar) scrollBar->setStyleSheet(QString::fromLatin1(kVerticalScrollBarStyle));
}

void CAppHelper::StyleHorizontalScrollBar(QWidget* scrollBar) const
{
    if (scrollBar) scrollBar->setStyleSheet(QString::fromLatin1(kHorizontalScrollBarStyle));
}

namespace {

// The picture of bytes decoded straight to the size the fit gives it.
QImage DecodeFitted(const QByteArray& bytes, int W, int H, QString* error = nullptr)
{
    // With no usable box, the picture is decoded at its natural size and not fitted.
    if (W <= 0 || H <= 0) return tw::DecodePictureBytes(bytes, {}, error);
    const float boxRatio = static_cast<float>(W) / static_cast<float>(H);
    // The lambda answers, for the size the decoder reports, the size FitSize picks, or that size
    // unchanged. ApplyFit then runs on the decoded image and leaves it alone when it already fits:
    // with a 100x50 box, a 400x300 picture decoded at 66x50 gets FitSize(66, 50) = 66x50 and is
    // returned as it is.
    return ApplyFit(tw::DecodePictureBytes(bytes,
                                           [&](const QSize& size) {
                                               int nw = 0, nh = 0;
                                               return FitSize(size.width(), size.height(), W, H, boxRatio, &nw, &nh)
                                                          ? QSize(nw, nh)
                                                          : size;
                                           },
                                           error),
                    W, H, boxRatio);
}

}  // namespace

QImage CAppHelper::ScaleImageToFit(const QString& imagePath, int boxWidth, int boxHeight) const
{
    // An empty path gives a null image with no warning; a read or decode failure gives a null
    // image and a warning with the error text and the path, so callers must check isNull.
    if (imagePath.isEmpty()) return QImage();
    QString error;
    const QByteArray bytes = tw::ReadPictureFile(imagePath, &error);
    QImage image = bytes.isEmpty() ? QImage() : DecodeFitted(bytes, boxWidth, boxHeight, &error);
    if (image.isNull()) qWarning("%s (%s)", qPrintable(error), qPrintable(imagePath));
    return image;
}

QImage CAppHelper::FitImageLetterbox(const char* data, int length) const
{
    // The box is fixed at 500x273. Missing data, a non-positive length or undecodable bytes give
    // this opaque black image.
    QImage black(500, 273, QImage::Format_ARGB32);
    black.fill(QColor(0, 0, 0, 255));
    if (!data || length <= 0) return black;
    // fromRawData does not copy, so data has to stay valid until this call returns. A decoded
    // picture comes back at its fitted size, not laid onto the black image.
    const QImage image = DecodeFitted(QByteArray::fromRawData(data, length), 500, 273);
    return image.isNull() ? black : image;
}

QString CAppHelper::SizeText(quint64 bytes) const
{
    // Single precision throughout, as the tables have always shown it.
    // Each text is made only for the unit it ends in: a size is formatted
    // for every row of a walk.
    float value = static_cast<float>(bytes);
    // Below 1024 the plain count is shown: 512 gives "512 byte", and 0 is shown as "0 KB".
    if (value < 1024.0f) {
        const QString text = QStringLiteral("%1 byte").arg(static_cast<double>(value), 0, 'g', 6);
        return text == QLatin1String("0 byte") ? QStringLiteral("0 KB") : text;
    }
    value /= 1024.0f;
    const char* unit = "KB";
    // 1536 gives "1.50 KB", and 1048576 gives "1.00 MB". The step to GB needs strictly more than
    // 1024 MB, so exactly 1073741824 bytes shows as "1024.00 MB". Anything larger than GB is still
    // shown in GB.
    if (value >= 1024.0f) {
        value /= 1024.0f;
        unit = "MB";
        if (value > 1024.0f) {
            value /= 1024.0f;
            unit = "GB";
        }
    }
    return QString::asprintf("%.2f %s", static_cast<double>(value), unit);
}

QString CAppHelper::ElapsedText(qint32 seconds) const
{
    // A negative count is no elapsed time at all: no text rather than "00:00:0-5".
    if (seconds < 0) return QString();
    // 3725 gives 1 hour and a rest of 125 seconds, so "01:02:05". The last time shown in full is
    // 359999, "99:59:59".
    const long long hours = seconds / 3600;
    const long long rest = seconds % 3600;
    if (hours > 99) return QStringLiteral("More than 99 hours");
    return TwoDigits(hours) + QLatin1Char(':') + TwoDigits(rest / 60) + QLatin1Char(':') + TwoDigits(rest % 60);
}

QString CAppHelper::DurationText(quint32 seconds) const
{
    // Hours have no upper limit: 360000 gives "100:00:00". Unsigned input cannot be negative.
    const unsigned long long hours = seconds / 3600u;
    const unsigned long long minutes = (seconds / 60u) % 60u;
    const unsigned long long secs = seconds % 60u;
    return TwoDigits(static_cast<long long>(hours)) + QLatin1Char(':') + TwoDigits(static_cast<long long>(minutes)) +
           QLatin1Char(':') + TwoDigits(static_cast<long long>(secs));
}

QString CAppHelper::DurationWords(quint32 seconds) const
{
    // Every step rounds down: 119 gives "1 minute", 3599 gives "59 minutes", 7199 gives "1 hour"
    // and 7200 gives "2 hours". Zero is worded in hours.
    if (seconds == 0) return QStringLiteral("0 hours");
    if (seconds == 1) return QStringLiteral("1 second");
    if (seconds < 60) return QStringLiteral("%1 seconds").arg(seconds);
    if (seconds < 120) return QStringLiteral("1 minute");
    if (seconds < 3600) return QStringLiteral("%1 minutes").arg(seconds / 60);
    if (seconds < 7200) return QStringLiteral("1 hour");
    return QStringLiteral("%1 hours").arg(seconds / 3600);
}

namespace {

// Month, day, year, hour and minute of a stored date (see AppleTimeText).
bool AppleTimeParts(qint64 value, bool variant, int parts[5])
{
    // Past the year 3000 there is nothing sensible to show.
    constexpr qint64 kYear3000 = 32503680000LL;
    constexpr qint64 kAppleEpochOffset = 978307200LL;  // 2001-01-01 00:00 UTC in 1970-based seconds
    // A negative value has no text; the caller receives an empty string.
    if (value < 0) return false;

    std::tm tm{};
    if (!variant) {
        // Stored dates come in three forms: nanoseconds, seconds since 2001
        // (anything that would fall before 2001 as a 1970-based value), and
        // plain 1970-based seconds.
        qint64 seconds = value > 100000000000000LL ? value / 1000000000LL : value;
        if (seconds > kYear3000) return false;
        // localtime_r uses the machine's time zone, so the same value can give different parts on
        // other machines.
        time_t t = static_cast<time_t>(seconds);
        if (!localtime_r(&t, &tm)) return false;
        // tm_year counts from 1900, so a value below 101 is read again from the later epoch by
        // adding the offset; 700000000, read from 1970, falls below that threshold and is shifted.
        if (tm.tm_year < 101) {
            t = static_cast<time_t>(seconds + kAppleEpochOffset);
            if (!localtime_r(&t, &tm)) return false;
        }
        parts[0] = tm.tm_mon + 1;
        parts[1] = tm.tm_mday;
        parts[2] = tm.tm_year + 1900;
        parts[3] = tm.tm_hour;
        parts[4] = tm.tm_min;
        return true;
    }

    if (value > kYear3000) return false;
    time_t t = static_cast<time_t>(value);
    if (!localtime_r(&t, &tm)) return false;
    int year = tm.tm_year;
    // Trace of the year mapping, in tm_year units: 90 becomes 77, 60 stays 60 and 30 becomes 61.
    // The shown year is the mapped number plus 1931.
    if (year > 85) year -= 13;
    else if (year < 50) year += 31;
    const int target = year + 1931;
    const bool leap = (target % 4 == 0 && target % 100 != 0) || target % 400 == 0;
    static const int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    static const int kMonthEnd[11] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30};
    int month = tm.tm_mon;
    int day = tm.tm_mday;
    // From March on, tm_yday + 1 exceeds day + kDaysBefore[month] exactly when the source year has
    // a 29 February; for a target year that is not a leap year, the day then moves on by one. In
    // January and February, the day moves on when the target year is a leap year.
    if (month <= 1) {
        if (leap) ++day;
    } else if (!leap && tm.tm_yday + 1 != day + kDaysBefore[month]) {
        ++day;
    }
    // A day pushed past its month's end rolls over, so 31 April becomes 1 May. December is checked
    // by day of year instead, and rolling over there also increments the year.
    if (month < 11) {
        int end = (month == 1 && leap) ? 29 : kMonthEnd[month];
        if (day > end) { day = 1; ++month; }
    } else if (tm.tm_yday >= (leap ? 366 : 365)) {
        day = 1;
        month = 0;
        ++year;
    }
    parts[0] = month + 1;
    parts[1] = day;
    parts[2] = year + 1931;
    parts[3] = tm.tm_hour;
    parts[4] = tm.tm_min;
    return true;
}

}  // namespace

std::optional<std::wstring> CAppHelper::AppleTimeText(qint64 value, bool variant) const
{
    const QString text = AppleTimeString(value, variant);
    // The text form is empty exactly when the parts could not be worked out; that becomes "no
    // value" here.
    if (text.isEmpty()) return std::nullopt;
    return text.toStdWString();
}

QString CAppHelper::AppleTimeString(qint64 value, bool variant) const
{
    // Made digit by digit: the readers make one per message of a phone. The
    // year stays near 3000 at most (see AppleTimeParts): four digits hold it.
    int p[5];
    // The result has the form "MM-DD-YYYY HH:MM", always 16 characters.
    if (!AppleTimeParts(value, variant, p)) return QString();
    QChar text[16];
    auto put = [&text](int at, int number, int digits) {
        // Digits are written from right to left as number % 10. put(11, 9, 2) writes '9' and then
        // '0', giving "09"; a number wider than digits keeps only its low digits.
        for (int k = digits - 1; k >= 0; --k, number /= 10) text[at + k] = QChar('0' + number % 10);
    };
    put(0, p[0], 2);
    text[2] = QLatin1Char('-');
    put(3, p[1], 2);
    text[5] = QLatin1Char('-');
    put(6, p[2], 4);
    text[10] = QLatin1Char(' ');
    put(11, p[3], 2);
    text[13] = QLatin1Char(':');
    put(14, p[4], 2);
    return QString(text, 16);
}

namespace {

// Where the run of characters from i ends: at the first character a mark
// starts with ('<', '&', '\r'), or at n. Eight at a time where the
// processor can: a note's body is mostly such runs.
int RunEnd(const QChar* s, int i, int n)
{
#ifdef __SSE2__
    // Each 16-byte load holds eight UTF-16 units, and each unit is compared with the three mark
    // characters.
    const __m128i lt = _mm_set1_epi16('<'), amp = _mm_set1_epi16('&'), cr = _mm_set1_epi16('\r');
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, lt), _mm_cmpeq_epi16(v, amp)),
                                         _mm_cmpeq_epi16(v, cr));
        // movemask yields two bits per 16-bit lane, so halving the count of trailing zeros gives
        // the lane. A '&' in lane 3 sets bits 6 and 7, ctz is 6, and the result is i + 3.
        if (const int mask = _mm_movemask_epi8(hit)) return i + __builtin_ctz(unsigned(mask)) / 2;
    }
#endif
    // Handles the fewer than eight units left over, or the whole range on builds without SSE2.
    for (; i < n; ++i) {
        const ushort c = s[i].unicode();
        if (c == '<' || c == '&' || c == '\r') return i;
    }
    return n;
}

}  // namespace

QString CAppHelper::HtmlToPlainText(QString text) const
{
    const int length = text.size();
    // The text is taken by value, so it is stripped in place and only this copy changes.
    StripMarkup(&text);
    // What the marks took is given back (in place): readers keep the texts.
    if (text.size() < length) text.squeeze();
    return text;
}

void CAppHelper::StripMarkup(QString* pText) const
{
    QString& text = *pText;
    // What each mark stands for: a block's start or end ("<div>",
    // "</div>") ends the line before it unless one ended there already; a
    // line break ("<br>", "</br>", a "\r" alone) is a line break; "&nbsp;"
    // is a blank; the "\r" of a "\r\n" goes.
    enum Kind { kBlock, kBreak, kBlank, kReturn };
    // Matching is exact and case-sensitive: "<DIV>" and "<br/>" stay as text. No mark is a prefix
    // of another, so the order of the list never decides a match.
    static const struct {
        QLatin1String text;
        Kind kind;
    } kMarks[] = {{QLatin1String("<div>"), kBlock},  {QLatin1String("</div>"), kBlock}, {QLatin1String("</br>"), kBreak},
                  {QLatin1String("<br>"), kBreak},   {QLatin1String("&nbsp;"), kBlank}, {QLatin1String("\r"), kReturn}};
    // The mark that starts at i, or -1.
    auto markAt = [](const QChar* s, int i, int n) {
        // Most positions are rejected on their first character, before the list is searched.
        const ushort c = s[i].unicode();
        if (c != '<' && c != '&' && c != '\r') return -1;
        for (int k = 0; k < int(sizeof kMarks / sizeof *kMarks); ++k) {
            const int m = kMarks[k].text.size();
            // A mark that would run past the end cannot match there.
            if (i + m > n) continue;
            int j = 0;
            while (j < m && s[i + j].unicode() == uchar(kMarks[k].text.data()[j])) ++j;
            if (j == m) return k;
        }
        return -1;
    };
    const int length = text.size();
    int i = 0;
    {
        // Skips from run to run until the first real mark; a '<' or '&' that starts no mark is
        // passed over by starting the next run one place further on.
        const QChar* s = text.constData();
        while (i < length && markAt(s, i, length) < 0) i = RunEnd(s, i + 1, length);
    }
    // Most texts hold none of the marks: they are left untouched.
    if (i >= length) return;
    // In place, in one pass: no mark stands for more characters than it
    // takes (a block's line break is paid for by its mark), so what is
    // written never overtakes what is read.
    QChar* s = text.data();
    // Everything before i is already in its final place, so writing starts there.
    int w = i;
    bool blockEnded = false;  // a block mark waits for the text after it
    // Adds a line break only if a block is pending, something has already been written, and the
    // last written character is not a break. "<div>a</div><div>b</div>" becomes "a\nb": the first
    // div finds nothing written, and the last one has no text after it to end.
    auto endLine = [&] {
        if (blockEnded && w > 0 && s[w - 1] != QLatin1Char('\n')) s[w++] = QLatin1Char('\n');
        blockEnded = false;
    };
    while (i < length) {
        const int k = markAt(s, i, length);
        if (k >= 0) {
            switch (kMarks[k].kind) {
            case kBlock:
                blockEnded = true;
                break;
            // "a</div><br>b" gives "a\n\nb": the pending block ends the line, and the break adds
            // its own.
            case kBreak:
                endLine();
                s[w++] = QLatin1Char('\n');
                break;
            case kBlank:
                endLine();
                s[w++] = QLatin1Char(' ');
                break;
            case kReturn:
                // "\r\n" is one break: the "\n" that follows makes it.
                if (i + 1 >= length || s[i + 1] != QLatin1Char('\n')) {
                    blockEnded = false;
                    s[w++] = QLatin1Char('\n');
                }
                break;
            }
            i += kMarks[k].text.size();
            continue;
        }
        // The text up to the next character a mark may start with moves in
        // one step; a line break of its own ends a block's line already.
        if (s[i] == QLatin1Char('\n'))
            blockEnded = false;
        endLine();
        // The run starts at i + 1 because s[i] may be a '<' or '&' that began no mark; starting at
        // i would return i again and never move on.
        const int end = RunEnd(s, i + 1, length);
        // The ranges can overlap, so memmove is needed. Nothing needs to move while no mark has
        // yet been removed.
        if (w != i) std::memmove(s + w, s + i, std::size_t(end - i) * sizeof(QChar));
        w += end - i;
        i = end;
    }
    // Cuts off the stale characters left behind the last written one.
    text.truncate(w);
}

bool CAppHelper::KillBackupProcess(bool kill)
{
    const std::vector<pid_t> children = tw::FindOwnBackupToolChildren();
    // Only the first child found is sent SIGKILL. The return value describes the state before
    // that, so a call that kills a child still returns false.
    if (kill && !children.empty()) ::kill(children.front(), SIGKILL);
    return children.empty();
}

void CAppHelper::LoadDeviceHelperDll()
{
    // QLibrary adds the platform's suffix and prefix to the bare name, and resolve() loads the
    // library on its first call. An entry that cannot be found stays null.
    m_deviceHelperLib.setFileName(QStringLiteral("Vellicor"));
    auto resolve = [this](const char* name) { return m_deviceHelperLib.resolve(name); };
    m_pInitDevice = reinterpret_cast<IntFn>(resolve("initDevice"));
    m_pGetDeviceStatus = reinterpret_cast<IntFn>(resolve("getDeviceStatus"));
    m_pGetDeviceUID = reinterpret_cast<TextFn>(resolve("getDeviceUID"));
    m_pGetDeviceName = reinterpret_cast<TextFn>(resolve("getDeviceName"));
    // Kept only as an untyped pointer; nothing in this code calls it.
    m_pFindAndEndProcess = reinterpret_cast<void*>(resolve("FindAndEndProcess"));
    m_pGetBackupPath = reinterpret_cast<TextFn>(resolve("getBackupPath"));
    m_pGetDeviceType = reinterpret_cast<TextFn>(resolve("getDeviceType"));
    m_pGetIOSType = reinterpret_cast<TextFn>(resolve("getIOSType"));
    m_pGetDeviceSerialNumber = reinterpret_cast<TextFn>(resolve("getDeviceSerialNumber"));
}

// An entry that did not resolve answers like a library that has nothing to say.
int CAppHelper::InitDevice() { return m_pInitDevice ? m_pInitDevice() : -1; }
// True only when the entry resolved and returned exactly 1.
bool CAppHelper::DeviceStatus() { return m_pGetDeviceStatus && m_pGetDeviceStatus() == 1; }
QString CAppHelper::CallText(TextFn fn) const
{
    if (!fn) return QString();
    const char* text = fn();
    // The library's text is copied as UTF-8 and its pointer is not freed here. A missing entry and
    // a null answer both give an empty text.
    return text ? QString::fromUtf8(text) : QString();
}
QString CAppHelper::DeviceName() { return CallText(m_pGetDeviceName); }
QString CAppHelper::DeviceSerialNumber() { return CallText(m_pGetDeviceSerialNumber); }
QString CAppHelper::DeviceType() { return CallText(m_pGetDeviceType); }
QString CAppHelper::IOSType() { return CallText(m_pGetIOSType); }
QString CAppHelper::DeviceUID() { return CallText(m_pGetDeviceUID); }
QString CAppHelper::BackupPath() { return CallText(m_pGetBackupPath); }

int CAppHelper::CopyAppleSupportDlls()
{
    twreg::HKEY key = nullptr;
    long rc = twreg::OpenKey(twreg::LocalMachine(), "SOFTWARE\\Apple Inc.\\Apple Application Support",
                             twreg::KEY_READ_, &key);
    // A failed open or query returns the registry's error code. A failure inside
    // CopyDllsFromFolder is not passed on: the result is still 0.
    if (rc != twreg::ERROR_SUCCESS_) return static_cast<int>(rc);
    // The value is read into a zeroed 2048-byte buffer, whose size goes in with the query.
    char buffer[2048] = {0};
    uint32_t size = sizeof(buffer);
    rc = twreg::QueryValueA(key, "InstallDir", buffer, &size);
    twreg::CloseKey(key);
    if (rc != twreg::ERROR_SUCCESS_) return static_cast<int>(rc);
    CopyDllsFromFolder(QString::fromUtf8(buffer));
    return 0;
}

int CAppHelper::CopyDllsFromFolder(const QString& folder)
{
    QDir dir(folder);
    // -1 when the path is empty, the folder is missing, or the folder has no entries.
    if (folder.isEmpty() || !dir.exists()) return -1;
    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    if (entries.isEmpty()) return -1;
    const QString programDir = QCoreApplication::applicationDirPath();
    for (const QFileInfo& entry : entries) {
        if (entry.isDir()) continue;
        const QString name = entry.fileName();
        // Shared libraries are ".so" here; the threads library keeps its
        // old exclusion.
        if (!name.endsWith(QLatin1String(".so")) || name.toLower() == QLatin1String("pthreadvc2.dll")) continue;
        const QString target = programDir + QLatin1Char('/') + name;
        // Any file of the same name next to the program is replaced. Failed removes and copies are
        // ignored.
        if (QFile::exists(target)) QFile::remove(target);
        QFile::copy(entry.absoluteFilePath(), target);
    }
    return 0;
}

namespace tw {

std::vector<pid_t> FindOwnBackupToolChildren()
{
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    const pid_t self = getpid();
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        // strtol together with the end check keeps only all-digit names such as "1234", so entries
        // like "self" are skipped. A process that exits between readdir and fopen is skipped as
        // well.
        if (pid <= 0 || *end != '\0') continue;
        char path[64];
        std::snprintf(path, sizeof(path), "/proc/%ld/stat", pid);
        FILE* f = std::fopen(path, "r");
        if (!f) continue;
        char buf[1024];
        // The buffer only needs to reach the state and parent-pid fields, which come straight
        // after the command name.
        size_t n = std::fread(buf, 1, sizeof(buf) - 1, f);
        std::fclose(f);
        buf[n] = '\0';
        // The command name may hold spaces and parentheses: the fields
        // after it start behind the last ')'.
        const char* close = std::strrchr(buf, ')');
        if (!close) continue;
        char state = 0;
        long ppid = 0;
        // Keeps direct children of this process that are not zombies.
        if (std::sscanf(close + 1, " %c %ld", &state, &ppid) != 2 || ppid != self || state == 'Z') continue;
        // The full executable name: /proc/<pid>/comm is cut at 15 characters.
        std::snprintf(path, sizeof(path), "/proc/%ld/exe", pid);
        char exe[4096];
        ssize_t len = readlink(path, exe, sizeof(exe) - 1);
        if (len <= 0) continue;
        exe[len] = '\0';
        QString base = QFileInfo(QString::fromUtf8(exe)).fileName();
        // The kernel appends " (deleted)" to the link when the executable has been removed or
        // replaced since it started; the suffix is cut so that the name still compares.
        if (base.endsWith(QLatin1String(" (deleted)"))) base.chop(10);
        if (base.compare(QLatin1String(kBackupToolName), Qt::CaseInsensitive) == 0)
            found.push_back(static_cast<pid_t>(pid));
    }
    closedir(proc);
    return found;
}

}  // namespace tw

// Raw SQLite page and record reader: the helper only gives these a home.
char* CAppHelper::ReadHex(FILE* stream, quint64 offset, int count, char* out) const
{ return twsql::ReadHex(stream, offset, count, out); }
int CAppHelper::HexToInt(const char* text, int digits) const { return twsql::HexToInt(text, digits); }
int CAppHelper::PageType(FILE* stream, quint64 offset) const { return twsql::PageType(stream, offset); }
int CAppHelper::IsByte02(FILE* stream, quint64 offset) const { return twsql::IsByte02(stream, offset); }
int CAppHelper::HeaderSizeFor(FILE* stream, quint64 offset) const { return twsql::HeaderSizeFor(stream, offset); }
char* CAppHelper::ReadBytes(FILE* stream, char* dest, quint64 offset, int count) const
{ return twsql::ReadBytes(stream, dest, offset, count); }
qint64 CAppHelper::BigEndianValue(const unsigned char* bytes, int start, int count) const
{ return twsql::BigEndianValue(bytes, start, count); }
int CAppHelper::SerialTypeSize(int type) const { return twsql::SerialTypeSize(type); }
int CAppHelper::DecodeVarint2(int first, int second) const { return twsql::DecodeVarint2(first, second); }
// bodyPos is passed on as the same pointer, so any advance that twsql makes reaches the caller.
char* CAppHelper::ReadRecordField(FILE* stream, int typePos, int* bodyPos, quint64 recordStart, int bodyStart,
                                  char* dest, int destSize) const
{ return twsql::ReadRecordField(stream, typePos, bodyPos, recordStart, bodyStart, dest, destSize); }
char* CAppHelper::ReadRecordField2(FILE* stream, int typePos, int* bodyPos, quint64 recordStart, int skip,
                                   int bodyStart, char* dest, int destSize) const
{ return twsql::ReadRecordField2(stream, typePos, bodyPos, recordStart, skip, bodyStart, dest, destSize); }
char* CAppHelper::ReadVarintField(FILE* stream, int typePos, int* bodyPos, quint64 recordStart, int bodyStart,
                                  char* dest, int destSize) const
{ return twsql::ReadVarintField(stream, typePos, bodyPos, recordStart, bodyStart, dest, destSize); }
char* CAppHelper::ReadVarintField2(FILE* stream, int typePos, int* bodyPos, quint64 recordStart, int skip,
                                   int bodyStart, char* dest, int destSize) const
{ return twsql::ReadVarintField2(stream, typePos, bodyPos, recordStart, skip, bodyStart, dest, destSize); }
int CAppHelper::MatchRecordSignature(const char* hex, int kind) const { return twsql::MatchRecordSignature(hex, kind); }
int CAppHelper::FindRecordSignature(const char* hex, int kind, int window) const
{ return twsql::FindRecordSignature(hex, kind, window); }
