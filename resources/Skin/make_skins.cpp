// tw-make-skins: draws the program's skin images from the table skins.tsv and
// writes them, with a resource description that puts them under ":/Skin/".
//
//   tw-make-skins --table skins.tsv --out DIR --qrc FILE [--sheet PREFIX]
//
// The images go to DIR in the format their names say (PNG, JPEG, TIFF, GIF);
// FILE lists them with the prefix "/Skin".  With --sheet the images are also
// laid out on contact sheets PREFIX-1.png, PREFIX-2.png, ... for review.
// Needs a QGuiApplication for text, so run it with QT_QPA_PLATFORM=offscreen.

#include "GifWriter.h"

#include <QColor>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtMath>

#include <cstdio>
#include <memory>

namespace {

// One parsed table row. Rows with the look "absent" keep their name, look, caption and extras but
// leave width, height and colour at their defaults, because ReadTable skips those checks for them.
struct Row
{
    // Table line of this row, kept so that write failures in main can be reported as "table:line".
    int line = 0;
    QString name;
    int width = 0;
    int height = 0;
    QString look;
    QColor colour;
    QString caption;
    // Key=value pairs from the seventh cell, with keys and values trimmed. A key given twice keeps
    // its last value, because QHash::insert replaces.
    QHash<QString, QString> extra;

    // Absent rows are kept in the row list but get no image, no resource entry and no
    // contact-sheet cell. Any file of that name left in the output folder is deleted as stale.
    bool Absent() const { return look == QLatin1String("absent"); }
    QString Extra(const char* key, const QString& fallback = QString()) const
    {
        return extra.value(QLatin1String(key), fallback);
    }
};

// Every look ReadTable accepts. DrawImage chooses its branch by these exact strings, so a new look
// needs both an entry here and a branch there; without a branch the image stays fully transparent.
const QStringList kLooks = {
    "solid", "strip", "strip-h", "panel", "tile", "button", "round", "icon", "device", "phone",
    "person", "folder", "check", "minus", "cross", "gear", "arrow-left", "arrow-right",
    "arrow-up", "arrow-down", "mark-up", "mark-down", "toggle", "caps", "handle", "bubble",
    "titlepanel", "marks", "emblem", "note", "reel", "spinner", "absent"};

// Maps the name's suffix, in any letter case, to the format name QImageWriter expects. For example
// "Logo.JPG" gives "jpeg". Any other suffix gives an empty string, which ReadTable rejects for
// every row that is not absent.
QString FormatOf(const QString& name)
{
    const QString suffix = QFileInfo(name).suffix().toLower();
    if (suffix == "png") return "png";
    if (suffix == "jpg" || suffix == "jpeg") return "jpeg";
    if (suffix == "tif" || suffix == "tiff") return "tiff";
    if (suffix == "gif") return "gif";
    return QString();
}

bool ParseColour(const QString& text, QColor* out)
{
    // Only the exact form #rrggbb passes. QColor alone would also accept colour names and other
    // notations, which the table is not allowed to use.
    if (!QRegularExpression(QStringLiteral("^#[0-9a-fA-F]{6}$")).match(text).hasMatch()) return false;
    *out = QColor(text);
    return out->isValid();
}

// Reads the table; on any fault prints "table:line: what" and returns false.
bool ReadTable(const QString& path, QVector<Row>* rows)
{
    QFile file(path);
    // Text mode turns CRLF into LF, so a table saved with Windows line ends splits into cells the
    // same way.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "%s: cannot open\n", qPrintable(path));
        return false;
    }
    QTextStream in(&file);
    in.setCodec("UTF-8");
    bool headerSeen = false;
    QSet<QString> names;
    int lineNo = 0;
    bool ok = true;
    // Marks the table as bad but lets reading go on, so a single run reports every faulty line
    // rather than only the first.
    auto complain = [&](const QString& what) {
        std::fprintf(stderr, "%s:%d: %s\n", qPrintable(path), lineNo, qPrintable(what));
        ok = false;
    };
    while (!in.atEnd()) {
        const QString line = in.readLine();
        ++lineNo;
        // Blank lines and lines beginning with '#' still advance lineNo, so reported numbers match
        // the file. A '#' after leading spaces does not make a comment.
        if (line.trimmed().isEmpty() || line.startsWith('#')) continue;
        const QStringList cells = line.split('\t');
        if (!headerSeen) {
            headerSeen = true;
            // The first row that is neither blank nor a comment is taken as the header whatever it
            // holds; only its first cell is checked, and it is never parsed as an image.
            if (cells.value(0) != "name") complain("the first row must be the header");
            continue;
        }
        // The cells are, in order: name, width, height, look, colour, caption and extras.
        if (cells.size() != 7) {
            complain(QString("expected 7 tab-separated cells, found %1").arg(cells.size()));
            continue;
        }
        Row row;
        row.line = lineNo;
        row.name = cells[0];
        row.look = cells[3];
        row.caption = cells[5];
        // A literal backslash followed by n in the caption cell becomes a real line break, which
        // DrawCaption lays out as two lines.
        row.caption.replace(QLatin1String("\\n"), QLatin1String("\n"));
        // Names become file names inside the output folder, so path separators are refused.
        if (row.name.isEmpty() || row.name.contains('/') || row.name.contains('\\')) {
            complain("bad image name \"" + row.name + "\"");
            continue;
        }
        if (names.contains(row.name)) {
            complain("image \"" + row.name + "\" listed twice");
            continue;
        }
        // The name is reserved even if a later check on this row fails. A second row with the same
        // name is then reported as a duplicate.
        names.insert(row.name);
        if (!kLooks.contains(row.look)) {
            complain("unknown look \"" + row.look + "\"");
            continue;
        }
        for (const QString& pair : cells[6].split(';', Qt::SkipEmptyParts)) {
            const int eq = pair.indexOf('=');
            // Rejects a pair with no '=' (index -1) or an empty key (index 0). An empty value is
            // allowed.
            if (eq <= 0) {
                complain("bad extra \"" + pair + "\"");
                continue;
            }
            row.extra.insert(pair.left(eq).trimmed(), pair.mid(eq + 1).trimmed());
        }
        // Absent rows skip the size, colour and format checks, so those cells may hold anything.
        if (row.Absent()) {
            rows->append(row);
            continue;
        }
        bool wOk = false, hOk = false;
        row.width = cells[1].toInt(&wOk);
        row.height = cells[2].toInt(&hOk);
        // Each side must be a whole number from 1 to 4096.
        if (!wOk || !hOk || row.width < 1 || row.height < 1 || row.width > 4096 || row.height > 4096) {
            complain("bad size " + cells[1] + " x " + cells[2]);
            continue;
        }
        if (!ParseColour(cells[4], &row.colour)) {
            complain("bad colour \"" + cells[4] + "\"");
            continue;
        }
        if (FormatOf(row.name).isEmpty()) {
            complain("no image format for \"" + row.name + "\"");
            continue;
        }
        // These extras are later passed straight to QColor, so they are checked here with the same
        // #rrggbb rule. Other extras, such as marks, frames, knob, tail and state, are used as
        // they stand.
        for (const char* key : {"text", "mark", "band", "note", "margin"}) {
            QColor c;
            if (row.extra.contains(key) && !ParseColour(row.extra.value(key), &c))
                complain(QString("bad colour in %1=").arg(key));
        }
        rows->append(row);
    }
    // A file made only of blank and comment lines fails here.
    if (!headerSeen) {
        std::fprintf(stderr, "%s: no header row\n", qPrintable(path));
        ok = false;
    }
    return ok;
}

// ---------------------------------------------------------------- drawing

QColor Shade(const QColor& c, int delta)
{
    // Adds delta to each channel, clamped to 0..255, and drops alpha. For example (250,100,5)
    // shaded by +8 gives (255,108,13).
    return QColor(qBound(0, c.red() + delta, 255), qBound(0, c.green() + delta, 255),
                  qBound(0, c.blue() + delta, 255));
}

// darker(135) divides the colour's HSV value by 1.35.
QColor BorderOf(const QColor& c) { return c.darker(135); }

// An explicit text colour wins, then the disabled state gets light grey. Otherwise the luminance
// from qGray decides: for #3a6ea5, qGray is (58·11+110·16+165·5)/32 = 100, which is below 185, so
// the text is white.
QColor TextOf(const Row& row)
{
    if (row.extra.contains("text")) return QColor(row.Extra("text"));
    if (row.Extra("state") == "disabled") return QColor(236, 236, 236);
    return qGray(row.colour.rgb()) < 185 ? QColor(255, 255, 255) : QColor(40, 40, 40);
}

QColor MarkOf(const Row& row, const QColor& fallback)
{
    return row.extra.contains("mark") ? QColor(row.Extra("mark")) : fallback;
}

// Caption centred in rect, bold sans, shrunk until it fits.
void DrawCaption(QPainter& p, const QRectF& rect, const QString& text, const QColor& colour,
                 int maxPixelSize = 20)
{
    // An empty caption draws nothing, which several looks rely on when their caption cell is
    // empty.
    if (text.isEmpty()) return;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    font.setStyleStrategy(QFont::PreferAntialias);
    // The start size is 45% of the rect height, kept between 6 and maxPixelSize; a 40-pixel-high
    // rect starts at 18.
    int px = qBound(6, int(rect.height() * 0.45), maxPixelSize);
    const QRect box = rect.adjusted(4, 2, -4, -2).toRect();
    // Shrinks one pixel at a time until the wrapped text fits the box inset by 4 and 2. The loop
    // stops at 6 pixels even if the text still overflows.
    for (; px > 6; --px) {
        font.setPixelSize(px);
        const QRect need = QFontMetrics(font).boundingRect(box, Qt::AlignCenter, text);
        if (need.width() <= box.width() && need.height() <= box.height()) break;
    }
    font.setPixelSize(px);
    // save and restore keep the caption's font and pen from leaking into whatever the caller draws
    // next.
    p.save();
    p.setFont(font);
    p.setPen(colour);
    p.drawText(rect, Qt::AlignCenter, text);
    p.restore();
}

void FillPanel(QPainter& p, const Row& row, qreal radius = 0)
{
    // The half-pixel offset puts a 1-pixel pen on pixel centres, so the border covers whole pixels
    // instead of blurring across two.
    const QRectF r(0.5, 0.5, row.width - 1, row.height - 1);
    p.setBrush(row.colour);
    // Images under 8 pixels on either side get no border. With a radius they get a borderless
    // rounded shape; without one, a plain fill of every pixel.
    if (row.width >= 8 && row.height >= 8)
        p.setPen(QPen(BorderOf(row.colour), 1));
    else
        p.setPen(Qt::NoPen);
    if (radius > 0)
        p.drawRoundedRect(r, radius, radius);
    else if (row.width >= 8 && row.height >= 8)
        p.drawRect(r);
    else
        p.fillRect(QRect(0, 0, row.width, row.height), row.colour);
}

// Along dir the triangle spans 0.8·s; across it, the full s. Any dir other than left, right or up
// gives a downward triangle.
QPolygonF Triangle(const QPointF& c, qreal s, const QString& dir)
{
    // A triangle of width/height s pointing in dir, centred at c.
    const qreal h = s / 2;
    if (dir == "left") return QPolygonF({{c.x() - h * 0.8, c.y()}, {c.x() + h * 0.8, c.y() - h}, {c.x() + h * 0.8, c.y() + h}});
    if (dir == "right") return QPolygonF({{c.x() + h * 0.8, c.y()}, {c.x() - h * 0.8, c.y() - h}, {c.x() - h * 0.8, c.y() + h}});
    if (dir == "up") return QPolygonF({{c.x(), c.y() - h * 0.8}, {c.x() - h, c.y() + h * 0.8}, {c.x() + h, c.y() + h * 0.8}});
    return QPolygonF({{c.x(), c.y() + h * 0.8}, {c.x() - h, c.y() - h * 0.8}, {c.x() + h, c.y() - h * 0.8}});
}

void DrawArrow(QPainter& p, const Row& row, const QString& dir)
{
    // "Small" means the shorter side is under 24 pixels. Small arrows get a corner radius of a
    // fifth of that side and a bare triangle 45% of its size; larger ones get radius 6 and a head
    // with a shaft.
    const bool small = qMin(row.width, row.height) < 24;
    FillPanel(p, row, small ? qMin(row.width, row.height) / 5.0 : 6);
    const QColor mark = MarkOf(row, QColor(255, 255, 255));
    const QPointF c(row.width / 2.0, row.height / 2.0);
    p.setPen(Qt::NoPen);
    p.setBrush(mark);
    if (small) {
        p.drawPolygon(Triangle(c, qMin(row.width, row.height) * 0.45, dir));
        return;
    }
    // Head plus shaft for the large back arrows.
    const qreal s = row.height * 0.5;
    const qreal shaft = row.width * 0.22;
    // The head moves by 0.6 of the shaft length: toward the left for "left", toward the right for
    // every other direction. The shaft bar stays centred.
    const int sign = dir == "left" ? -1 : 1;
    p.drawPolygon(Triangle(QPointF(c.x() + sign * shaft * 0.6, c.y()), s, dir));
    p.drawRect(QRectF(c.x() - shaft * 0.9, c.y() - s * 0.16, shaft * 1.8, s * 0.32));
}

// Outlines a handset in r: the body with corners of 14% of its width, a screen inset 10% from each
// side, and a round button near the bottom.
void DrawPhoneOutline(QPainter& p, const QRectF& r, const QColor& line, qreal stroke)
{
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(line, stroke));
    p.drawRoundedRect(r, r.width() * 0.14, r.width() * 0.14);
    const qreal m = r.width() * 0.1;
    p.drawRect(QRectF(r.left() + m, r.top() + r.height() * 0.12, r.width() - 2 * m, r.height() * 0.72));
    const qreal d = r.width() * 0.12;
    p.drawEllipse(QPointF(r.center().x(), r.bottom() - r.height() * 0.08), d / 2, d / 2);
}

// Draws one picture of the row. frame matters only for the spinner look. Antialiasing is off for
// spinners, so each frame holds only the dot colours with hard edges, which fits EncodeGif's limit
// of 255 opaque colours and its alpha cut at 128.
QImage DrawImage(const Row& row, int frame = 0)
{
    QImage img(row.width, row.height, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, row.look != "spinner");
    p.setRenderHint(QPainter::TextAntialiasing, true);
    const int w = row.width, h = row.height;
    const QColor c = row.colour;
    const QString& look = row.look;

    if (look == "solid") {
        p.fillRect(img.rect(), c);
    } else if (look == "strip" || look == "strip-h") {
        // A gentle gradient whose middle is the table colour.
        const bool vertical = look == "strip";
        const int n = vertical ? h : w;
        for (int i = 0; i < n; ++i) {
            // The shade runs from +8 on the first line to -8 on the last; five lines get +8, +4,
            // 0, -4, -8. A single line gets 0.
            const int delta = n > 1 ? qRound(8.0 - 16.0 * i / (n - 1)) : 0;
            if (vertical)
                p.fillRect(QRect(0, i, w, 1), Shade(c, delta));
            else
                p.fillRect(QRect(i, 0, 1, h), Shade(c, delta));
        }
    } else if (look == "panel") {
        FillPanel(p, row);
        DrawCaption(p, QRectF(0, 0, w, h), row.caption, TextOf(row));
    } else if (look == "button") {
        // The corner radius is a quarter of the height, at most 6.
        FillPanel(p, row, qMin(6.0, h / 4.0));
        // A lighter top line gives the button some relief without touching
        // the middle rows.
        p.setPen(QPen(Shade(c, 28), 1));
        // The line is inset by the corner radius (up to 6) on each side so it stays off the
        // rounded corners. y = 1.5 is the centre of pixel row 1, just inside the border.
        p.drawLine(QPointF(qMin(6, w / 4), 1.5), QPointF(w - qMin(6, w / 4), 1.5));
        DrawCaption(p, QRectF(0, 0, w, h), row.caption, TextOf(row));
    } else if (look == "round") {
        p.setBrush(c);
        p.setPen(QPen(BorderOf(c), 1.5));
        p.drawEllipse(QRectF(1, 1, w - 2, h - 2));
        // The caption stays within the middle 70% of the width and 40% of the height, where the
        // ellipse is wide enough to hold it.
        DrawCaption(p, QRectF(0, 0, w, h).adjusted(w * 0.15, h * 0.3, -w * 0.15, -h * 0.3), row.caption, TextOf(row));
    } else if (look == "icon") {
        FillPanel(p, row, qMin(w, h) / 5.0);
        DrawCaption(p, QRectF(0, 0, w, h).adjusted(1, h * 0.2, -1, -h * 0.2), row.caption, TextOf(row), 18);
    } else if (look == "tile") {
        FillPanel(p, row);
        // The window writes each tile's name and description from x = 87
        // on (the least of the four tiles): the emblem stays left of that.
        const QRectF emblem(12, (h - 60) / 2.0, 60, 60);
        p.setPen(Qt::NoPen);
        p.setBrush(c.darker(125));
        p.drawRoundedRect(emblem, 12, 12);
        DrawCaption(p, emblem, row.caption, QColor(255, 255, 255));
    } else if (look == "device") {
        FillPanel(p, row);
        // The handset takes 56% of the height without a caption and 50% with one, leaving room for
        // the text below. Its width is 55% of its height.
        const qreal ph = h * (row.caption.isEmpty() ? 0.56 : 0.5);
        const qreal pw = ph * 0.55;
        const QRectF phone((w - pw) / 2, h * 0.1, pw, ph);
        // The outline is lighter than a dark fill and darker than a light one, so it stays visible
        // either way.
        const QColor line = qGray(c.rgb()) < 150 ? c.lighter(170) : c.darker(150);
        DrawPhoneOutline(p, phone, line, qMax(2.0, ph / 40));
        DrawCaption(p, QRectF(0, phone.bottom() + h * 0.05, w, h * 0.2), row.caption, TextOf(row), 40);
    } else if (look == "phone") {
        p.setBrush(c);
        p.setPen(QPen(BorderOf(c), 1));
        p.drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), w * 0.2, w * 0.2);
        p.setPen(Qt::NoPen);
        p.setBrush(c.lighter(220));
        // The screen is inset 4 pixels on three sides and 6 at the bottom.
        p.drawRect(QRectF(4, 4, w - 8, h - 10));
    } else if (look == "person") {
        FillPanel(p, row, 4);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255));
        p.drawEllipse(QPointF(w / 2.0, h * 0.38), h * 0.17, h * 0.17);
        // The body ellipse is centred near the bottom edge. The clip cuts it just inside the
        // 1-pixel border instead of letting it paint over the border.
        p.setClipRect(QRectF(1, 1, w - 2, h - 2));
        p.drawEllipse(QPointF(w / 2.0, h * 0.98), w * 0.32, h * 0.36);
    } else if (look == "folder") {
        p.setPen(QPen(BorderOf(c), 1));
        p.setBrush(c.darker(112));
        // The tab covers the left half of the width; the body drawn after it overlaps the tab's
        // lower part.
        p.drawRoundedRect(QRectF(0.5, h * 0.14, w * 0.5, h * 0.3), 1.5, 1.5);
        p.setBrush(c);
        p.drawRect(QRectF(0.5, h * 0.28, w - 1, h * 0.72 - 1.5));
    } else if (look == "check") {
        FillPanel(p, row, qMin(w, h) / 5.0);
        // The stroke grows with the width (an eighth of it) but is never under 1.6 pixels.
        QPen pen(MarkOf(row, QColor(255, 255, 255)), qMax(1.6, w / 8.0));
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF({{w * 0.32, h * 0.52}, {w * 0.46, h * 0.68}, {w * 0.74, h * 0.34}}));
    } else if (look == "minus" || look == "cross" || look == "gear") {
        FillPanel(p, row, 3);
        QPen pen(MarkOf(row, QColor(255, 255, 255)), 2);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        const QPointF m(w / 2.0, h / 2.0);
        // s is 22% of the height. The minus sits 0.6·s below centre. The gear is a ring of radius
        // 0.8·s with six spokes, one every 60 degrees, reaching out to 1.3·s.
        const qreal s = h * 0.22;
        if (look == "minus") {
            p.drawLine(QPointF(m.x() - s, m.y() + s * 0.6), QPointF(m.x() + s, m.y() + s * 0.6));
        } else if (look == "cross") {
            p.drawLine(m + QPointF(-s, -s), m + QPointF(s, s));
            p.drawLine(m + QPointF(-s, s), m + QPointF(s, -s));
        } else {
            p.drawEllipse(m, s * 0.8, s * 0.8);
            for (int i = 0; i < 6; ++i) {
                const qreal a = i * M_PI / 3;
                p.drawLine(m + QPointF(qCos(a), qSin(a)) * s * 0.8, m + QPointF(qCos(a), qSin(a)) * s * 1.3);
            }
        }
    } else if (look.startsWith("arrow-")) {
        // Drops the "arrow-" prefix, leaving the direction that Triangle expects.
        DrawArrow(p, row, look.mid(6));
    } else if (look.startsWith("mark-")) {
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        // A bare triangle with no panel behind it, 80% of the shorter side.
        p.drawPolygon(Triangle(QPointF(w / 2.0, h / 2.0), qMin(w, h) * 0.8, look.mid(5)));
    } else if (look == "toggle") {
        p.setBrush(c);
        p.setPen(QPen(BorderOf(c), 1));
        p.drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), h / 2.0 - 0.5, h / 2.0 - 0.5);
        const qreal r = h / 2.0 - 2;
        // The knob sits at the right end only when knob=right. For h = 20 and w = 40, its centre
        // is at x = 30 or 10, with radius 8.
        const qreal x = row.Extra("knob") == "right" ? w - h / 2.0 : h / 2.0;
        p.setBrush(QColor(255, 255, 255));
        p.setPen(QPen(QColor(0, 0, 0, 60), 1));
        p.drawEllipse(QPointF(x, h / 2.0), r, r);
    } else if (look == "caps") {
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(QRectF(0, 0, w, h), h / 2.0, h / 2.0);
        p.setBrush(Shade(c, 30));
        // A highlight bar a fifth of the height (at least 1 pixel), running between the two
        // rounded ends.
        p.drawRoundedRect(QRectF(h / 2.0, 1, w - h, qMax(1.0, h / 5.0)), 1, 1);
    } else if (look == "handle") {
        FillPanel(p, row, 4);
        p.setPen(QPen(Shade(c, 35), 1));
        // An image taller than it is wide gets horizontal grip lines. The three lines are 3 pixels
        // apart around the centre; +0.5 lands each on a pixel centre.
        const bool vertical = h > w;
        for (int i = -1; i <= 1; ++i) {
            if (vertical)
                p.drawLine(QPointF(w * 0.3, h / 2.0 + i * 3 + 0.5), QPointF(w * 0.7, h / 2.0 + i * 3 + 0.5));
            else
                p.drawLine(QPointF(w / 2.0 + i * 3 + 0.5, h * 0.3), QPointF(w / 2.0 + i * 3 + 0.5, h * 0.7));
        }
    } else if (look == "bubble") {
        // The tail is on the left unless tail names another side. The body gives up 10 pixels of
        // width to it, and the tip spans y = 16 to 30 whatever the height.
        const bool left = row.Extra("tail", "left") == "left";
        const qreal tail = 10;
        const QRectF body(left ? tail : 0.5, 0.5, w - tail - 1, h - 1);
        QPainterPath path;
        path.addRoundedRect(body, 12, 12);
        QPolygonF tip;
        if (left)
            tip << QPointF(tail + 2, 16) << QPointF(0.5, 24) << QPointF(tail + 2, 30);
        else
            tip << QPointF(w - tail - 2, 16) << QPointF(w - 0.5, 24) << QPointF(w - tail - 2, 30);
        path.addPolygon(tip);
        // Winding fill with simplified() merges the body and the tip into one outline, so the
        // border is not drawn where they overlap.
        path.setFillRule(Qt::WindingFill);
        p.setPen(QPen(BorderOf(c), 1));
        p.setBrush(c);
        p.drawPath(path.simplified());
    } else if (look == "titlepanel") {
        FillPanel(p, row);
        // The band defaults to #3a6ea5 and is a third of the height, at most 28 pixels, inside the
        // border.
        p.fillRect(QRect(1, 1, w - 2, qMin(28, h / 3)), QColor(row.Extra("band", "#3a6ea5")));
    } else if (look == "marks") {
        FillPanel(p, row);
        // marks holds entries "x,y,colour" separated by '|'; each becomes a 9-pixel square.
        // Entries without exactly three parts are skipped, and coordinates that are not numbers
        // become 0.
        for (const QString& mark : row.Extra("marks").split('|', Qt::SkipEmptyParts)) {
            const QStringList parts = mark.split(',');
            if (parts.size() != 3) continue;
            p.fillRect(QRect(parts[0].toInt(), parts[1].toInt(), 9, 9), QColor(parts[2]));
        }
    } else if (look == "emblem") {
        // Blocks stacked in the corner of an L-shaped axis.
        const qreal m = qMax(4.0, w * 0.08);
        const qreal axis = qMax(2.0, w * 0.03);
        p.fillRect(QRectF(m, m, axis, h - 2 * m), c.darker(170));
        p.fillRect(QRectF(m, h - m - axis, w - 2 * m, axis), c.darker(170));
        const qreal cell = (qMin(w, h) - 2 * m - axis) / 4.2;
        p.setPen(QPen(c.darker(130), 1));
        p.setBrush(c);
        for (int col = 0; col < 3; ++col)
            for (int level = 0; level < 3 - col; ++level)
                p.drawRect(QRectF(m + axis + 3 + col * (cell + 2), h - m - axis - 2 - (level + 1) * (cell + 2), cell, cell));
    } else if (look == "note") {
        // The margin colour fills the corners left outside the 6-pixel inset rounded body.
        p.fillRect(img.rect(), QColor(row.Extra("margin", "#ffffff")));
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(QRectF(6, 6, w - 12, h - 12), 12, 12);
        const QColor note(row.Extra("note", "#8c8c8c"));
        p.setBrush(note);
        const QPointF head(w * 0.42, h * 0.66);
        p.drawEllipse(head, w * 0.1, h * 0.08);
        // The stem rises from just right of the note head to 26% of the height; the flag runs
        // right from its top.
        p.drawRect(QRectF(head.x() + w * 0.07, h * 0.26, w * 0.035, head.y() - h * 0.26));
        p.drawRect(QRectF(head.x() + w * 0.07, h * 0.26, w * 0.16, h * 0.05));
    } else if (look == "reel") {
        QPainterPath path;
        const QPointF m(w / 2.0, h / 2.0);
        const qreal r = qMin(w, h) / 2.0 - 2;
        path.addEllipse(m, r, r);
        for (int i = 0; i < 5; ++i) {
            const qreal a = -M_PI / 2 + i * 2 * M_PI / 5;
            path.addEllipse(m + QPointF(qCos(a), qSin(a)) * r * 0.55, r * 0.2, r * 0.2);
        }
        path.addEllipse(m, r * 0.1, r * 0.1);
        // Odd-even fill leaves the five holes and the hub unpainted, because each lies inside the
        // disc.
        path.setFillRule(Qt::OddEvenFill);
        p.setPen(QPen(BorderOf(c), 1));
        p.setBrush(c);
        p.drawPath(path);
    } else if (look == "spinner") {
        // The default is 8 frames; values under 1 or not numeric give 1. FrameCount must compute
        // the same number.
        const int n = qMax(1, row.Extra("frames", "8").toInt());
        const QPointF m(w / 2.0, h / 2.0);
        const qreal ring = qMin(w, h) * 0.34;
        const qreal dot = qMax(1.6, qMin(w, h) * 0.085);
        p.setPen(Qt::NoPen);
        for (int i = 0; i < n; ++i) {
            // The head dot carries the table colour, the tail fades to white.
            const int age = (frame - i + n) % n;
            const qreal f = 0.8 * age / n;
            const QColor dc(qRound(c.red() + (255 - c.red()) * f), qRound(c.green() + (255 - c.green()) * f),
                            qRound(c.blue() + (255 - c.blue()) * f));
            p.setBrush(dc);
            const qreal a = -M_PI / 2 + i * 2 * M_PI / n;
            p.drawEllipse(m + QPointF(qCos(a), qSin(a)) * ring, dot, dot);
        }
    }
    p.end();
    // Straight, non-premultiplied ARGB32 is what WithColourTable, the JPEG flattening and
    // EncodeGif read pixel by pixel.
    return img.convertToFormat(QImage::Format_ARGB32);
}

int FrameCount(const Row& row)
{
    // Non-spinner looks have one frame. The spinner uses the same rule as DrawImage, so each GIF
    // frame matches one head position.
    return row.look == "spinner" ? qMax(1, row.Extra("frames", "8").toInt()) : 1;
}

// The picture with a colour table when it has no more than 256 colours
// (alpha included), pixel for pixel the same; otherwise the picture as it is.
// A PNG with a colour table is stored unfiltered and a quarter of the size,
// and decodes in under half the time.
QImage WithColourTable(const QImage& image)
{
    // The first pass collects distinct ARGB values in order of first appearance. It gives up only
    // when a new colour arrives while the table already holds 256, so exactly 256 colours still
    // converts.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    QVector<QRgb> table;
    QHash<QRgb, int> index;
    for (int y = 0; y < argb.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            if (index.contains(line[x]))
                continue;
            if (table.size() == 256)
                return image;
            index.insert(line[x], table.size());
            table.append(line[x]);
        }
    }
    // The second pass replaces each pixel with its table index; every colour is in the hash, so no
    // pixel changes value.
    QImage indexed(argb.size(), QImage::Format_Indexed8);
    indexed.setColorTable(table);
    for (int y = 0; y < argb.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        uchar* out = indexed.scanLine(y);
        for (int x = 0; x < argb.width(); ++x)
            out[x] = uchar(index.value(line[x]));
    }
    return indexed;
}

bool WriteImage(const Row& row, const QString& path, QString* error)
{
    const QString format = FormatOf(row.name);
    // A GIF holds every frame with 8 centiseconds (80 ms) between them. EncodeGif sets error when
    // it returns empty, so that case passes the error straight up.
    if (format == "gif") {
        QVector<QImage> frames;
        for (int i = 0; i < FrameCount(row); ++i) frames.append(DrawImage(row, i));
        const QByteArray bytes = twskins::EncodeGif(frames, 8, error);
        if (bytes.isEmpty()) return false;
        // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
        // write leaves any earlier image intact.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
            *error = file.errorString();
            return false;
        }
        return true;
    }
    QImage img = DrawImage(row);
    if (format == "jpeg") {
        // JPEG has no alpha: lay the picture on white first.
        QImage flat(img.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter p(&flat);
        p.drawImage(0, 0, img);
        p.end();
        img = flat;
    }
    // The other formats are written in place by QImageWriter, which reports failures through
    // errorString.
    QImageWriter writer(path, format.toLatin1());
    // JPEG quality runs from 0 to 100; 95 keeps the flat fills close to their table colours.
    if (format == "jpeg") writer.setQuality(95);
    // The window decodes every skin picture at start-up. For PNG the quality
    // picks the deflate level: the fastest level costs a few percent in size
    // and inflates in about half the time.
    if (format == "png") {
        img = WithColourTable(img);
        writer.setQuality(89);
    }
    if (!writer.write(img)) {
        *error = writer.errorString();
        return false;
    }
    return true;
}

QString XmlEscape(QString s)
{
    // The ampersand is replaced first, so the entities added after it are not escaped a second
    // time.
    s.replace('&', "&amp;");
    s.replace('<', "&lt;");
    s.replace('>', "&gt;");
    s.replace('"', "&quot;");
    return s;
}

// Contact sheets: a grid of cells with each image (shrunk when large) over a
// checkerboard, so that transparency shows, and its name and size below.
bool WriteSheets(const QVector<Row>& rows, const QString& prefix)
{
    // Each page holds 48 cells in 8 columns, so at most 6 rows. With 50 images, page 1 is
    // 1600×1020 and page 2 holds 2 cells in one row, 1600×170.
    const int cellW = 200, cellH = 170, cols = 8, perPage = 48;
    QVector<const Row*> shown;
    for (const Row& r : rows)
        if (!r.Absent()) shown.append(&r);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(11);
    for (int page = 0; page * perPage < shown.size(); ++page) {
        const int count = qMin(perPage, shown.size() - page * perPage);
        const int rowsOnPage = (count + cols - 1) / cols;
        QImage sheet(cols * cellW, rowsOnPage * cellH, QImage::Format_RGB32);
        sheet.fill(QColor(250, 250, 250));
        QPainter p(&sheet);
        p.setFont(font);
        for (int i = 0; i < count; ++i) {
            const Row& r = *shown[page * perPage + i];
            const QRect cell((i % cols) * cellW, (i / cols) * cellH, cellW, cellH);
            QImage img = DrawImage(r);
            // Images larger than 180×130 are scaled down keeping their aspect; smaller ones are
            // shown at their own size, centred.
            const QSize box(cellW - 20, cellH - 40);
            if (img.width() > box.width() || img.height() > box.height())
                img = img.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            const QRect target(cell.left() + (cellW - img.width()) / 2, cell.top() + 8 + (box.height() - img.height()) / 2,
                               img.width(), img.height());
            // 6-pixel squares are clipped to the image area. Their parity is taken from the offset
            // inside the target, so every image starts with a white square.
            for (int y = target.top(); y < target.bottom() + 1; y += 6)
                for (int x = target.left(); x < target.right() + 1; x += 6)
                    p.fillRect(QRect(x, y, 6, 6).intersected(target),
                               (((x - target.left()) / 6 + (y - target.top()) / 6) % 2) ? QColor(200, 200, 200) : QColor(255, 255, 255));
            p.drawImage(target.topLeft(), img);
            p.setPen(QColor(120, 120, 120));
            p.drawRect(cell.adjusted(0, 0, -1, -1));
            p.setPen(Qt::black);
            // The name and a "w x h look" line fill the bottom 31 pixels of the cell, under the
            // image box.
            p.drawText(QRect(cell.left() + 2, cell.bottom() - 31, cellW - 4, 15), Qt::AlignCenter, r.name);
            p.drawText(QRect(cell.left() + 2, cell.bottom() - 16, cellW - 4, 15), Qt::AlignCenter,
                       QString("%1 x %2  %3").arg(r.width).arg(r.height).arg(r.look));
        }
        p.end();
        // Pages are numbered from 1. QImage::save picks PNG from the suffix.
        const QString path = QString("%1-%2.png").arg(prefix).arg(page + 1);
        if (!sheet.save(path)) {
            std::fprintf(stderr, "%s: cannot write\n", qPrintable(path));
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    // A build runs outside any session: without a runtime folder of its
    // own, Qt would make one in the temporary folder and leave it there.
    std::unique_ptr<QTemporaryDir> runtime;
    // Only an empty or unset variable is replaced. The temporary folder is removed when runtime
    // goes out of scope at the end of main.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        runtime = std::make_unique<QTemporaryDir>();
        if (runtime->isValid())
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime->path()));
    }
    // Created after the environment is set so that Qt's platform plugin sees the runtime folder.
    // Text drawing in DrawCaption needs this application object.
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Draws the skin images listed in a table.");
    parser.addHelpOption();
    const QCommandLineOption tableOpt("table", "The image table (tab-separated).", "file");
    const QCommandLineOption outOpt("out", "Folder for the images.", "dir");
    const QCommandLineOption qrcOpt("qrc", "Resource description to write.", "file");
    const QCommandLineOption sheetOpt("sheet", "Also write contact sheets PREFIX-N.png.", "prefix");
    parser.addOptions({tableOpt, outOpt, qrcOpt, sheetOpt});
    parser.process(app);
    // Only --table and one of --out or --sheet are required; --qrc is read only when --out is
    // given.
    if (!parser.isSet(tableOpt) || (!parser.isSet(outOpt) && !parser.isSet(sheetOpt))) {
        std::fprintf(stderr, "usage: tw-make-skins --table FILE --out DIR --qrc FILE [--sheet PREFIX]\n");
        return 2;
    }

    QVector<Row> rows;
    // Any fault in the table stops the run before a single image or file is written.
    if (!ReadTable(parser.value(tableOpt), &rows)) return 1;

    if (parser.isSet(outOpt)) {
        const QString outDir = parser.value(outOpt);
        if (!QDir().mkpath(outDir)) {
            std::fprintf(stderr, "%s: cannot create\n", qPrintable(outDir));
            return 1;
        }
        QDir dir(outDir);
        QSet<QString> wanted;
        // The prefix "/Skin" combined with each alias gives resource paths of the form
        // ":/Skin/<name>".
        QString qrc = "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<qresource prefix=\"/Skin\">\n";
        for (const Row& row : rows) {
            if (row.Absent()) continue;
            QString error;
            // The first failing image stops the run with exit 1. Images already written stay, and
            // the resource description is not written.
            if (!WriteImage(row, dir.filePath(row.name), &error)) {
                std::fprintf(stderr, "%s:%d: %s: %s\n", qPrintable(parser.value(tableOpt)), row.line,
                             qPrintable(row.name), qPrintable(error));
                return 1;
            }
            wanted.insert(row.name);
            // The alias is the bare image name, so the resource path does not depend on where DIR
            // lies. The file path is relative to the folder of the resource description, which is
            // where rcc resolves it.
            qrc += QString("  <file alias=\"%1\">%2</file>\n")
                       .arg(XmlEscape(row.name), XmlEscape(QDir(QFileInfo(parser.value(qrcOpt)).absolutePath())
                                                              .relativeFilePath(dir.absoluteFilePath(row.name))));
        }
        qrc += "</qresource>\n</RCC>\n";
        // Pictures of rows that left the table must not linger in the folder.
        const QString qrcPath = QFileInfo(parser.value(qrcOpt)).absoluteFilePath();
        // Every plain file in DIR that is neither a current image nor the resource description is
        // deleted, including files of absent rows, so DIR must hold nothing else.
        for (const QString& stale : dir.entryList(QDir::Files))
            if (!wanted.contains(stale) && dir.absoluteFilePath(stale) != qrcPath) dir.remove(stale);
        if (parser.isSet(qrcOpt)) {
            QSaveFile file(parser.value(qrcOpt));
            // The description is written through QSaveFile, so a failure leaves any earlier copy
            // unchanged.
            if (!file.open(QIODevice::WriteOnly) || file.write(qrc.toUtf8()) < 0 || !file.commit()) {
                std::fprintf(stderr, "%s: %s\n", qPrintable(parser.value(qrcOpt)), qPrintable(file.errorString()));
                return 1;
            }
        }
    }
    // Sheets are drawn from the rows themselves, so --sheet alone produces sheets without writing
    // any images.
    if (parser.isSet(sheetOpt) && !WriteSheets(rows, parser.value(sheetOpt))) return 1;
    return 0;
}
