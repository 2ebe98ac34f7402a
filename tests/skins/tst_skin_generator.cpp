// The skin generator: its GIF encoder round-trips through Qt's reader, it
// refuses faulty tables with the line at fault, and it writes exactly the
// pictures of the table in the formats their names say.
#include "tests/support/Waits.h"
#include "resources/Skin/GifWriter.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

class TestSkinGenerator : public QObject
{
    Q_OBJECT
private slots:
    void gifRoundTrip_data();
    void gifRoundTrip();
    void gifRefusesTooManyColours();
    void faultyTableIsRefused_data();
    void faultyTableIsRefused();
    void writesTheTable();

private:
    // Writes the table to skins.tsv inside dir, runs the TW_MAKE_SKINS program on it with its
    // images going to dir/images and its resource list to dir/skins.qrc, and returns the program's
    // exit code. It returns -1 when the table cannot be written, -2 when the program does not
    // finish within twtest::kEventMs, and -3 when it ends abnormally. The error text is copied
    // only once the program has finished.
    int RunGenerator(const QString& table, const QString& dir, QString* errors);
};

namespace {

// Frames of random pixels from a palette of n colours, some transparent.
QVector<QImage> RandomFrames(QSize size, int colours, int frames, quint32 seed)
{
    // A seeded generator draws the same frames on every run, so a failing row can be reproduced
    // exactly.
    QRandomGenerator rng(seed);
    QVector<QRgb> palette;
    // Red is i and blue is 255 - i, so every entry differs as long as colours is at most 256. For
    // example, entry 2 is qRgb(2, 74, 253), because 2 * 37 = 74.
    for (int i = 0; i < colours; ++i) palette.append(qRgb(i, (i * 37) & 0xff, 255 - i));
    QVector<QImage> out;
    for (int f = 0; f < frames; ++f) {
        QImage img(size, QImage::Format_ARGB32);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                img.setPixel(x, y, rng.bounded(10) == 0 ? qRgba(0, 0, 0, 0) : palette[rng.bounded(colours)]);
        out.append(img);
    }
    return out;
}

} // namespace

void TestSkinGenerator::gifRoundTrip_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("colours");
    QTest::addColumn<int>("frames");
    QTest::newRow("one colour") << QSize(7, 5) << 1 << 1;
    QTest::newRow("few colours, animated") << QSize(40, 33) << 5 << 3;
    // Noise fills the 4096-entry code table many times over.
    QTest::newRow("full palette, table resets") << QSize(300, 257) << 255 << 2;
    QTest::newRow("one pixel") << QSize(1, 1) << 2 << 1;
}

void TestSkinGenerator::gifRoundTrip()
{
    QFETCH(QSize, size);
    QFETCH(int, colours);
    QFETCH(int, frames);
    // The seed comes from the row itself. For example, the "few colours, animated" row uses 40 *
    // 131 + 5 = 5245, so the rows draw different noise.
    const QVector<QImage> source = RandomFrames(size, colours, frames, quint32(size.width() * 131 + colours));
    QString error;
    // On failure the encoder gives back an empty array and fills error, which becomes the failure
    // message here.
    QByteArray bytes = twskins::EncodeGif(source, 5, &error);
    QVERIFY2(!bytes.isEmpty(), qPrintable(error));

    QBuffer buffer(&bytes);
    // The bytes are decoded by Qt's own GIF reader rather than by the encoder's code, so the test
    // checks the output against an independent decoder.
    QImageReader reader(&buffer, "gif");
    QCOMPARE(reader.imageCount(), frames);
    for (int f = 0; f < frames; ++f) {
        const QImage got = reader.read().convertToFormat(QImage::Format_ARGB32);
        QVERIFY2(!got.isNull(), qPrintable(reader.errorString()));
        QCOMPARE(got.size(), size);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) {
                const QRgb want = source[f].pixel(x, y);
                const QRgb have = got.pixel(x, y);
                // A transparent source pixel only has to come back transparent, because its colour
                // channels carry nothing. An opaque pixel must come back bit for bit, so no colour
                // may be merged or approximated.
                if (qAlpha(want) == 0)
                    QVERIFY2(qAlpha(have) == 0, qPrintable(QString("frame %1 at %2,%3").arg(f).arg(x).arg(y)));
                else
                    QVERIFY2(have == want, qPrintable(QString("frame %1 at %2,%3").arg(f).arg(x).arg(y)));
            }
    }
}

void TestSkinGenerator::gifRefusesTooManyColours()
{
    QString error;
    // With 256 palette colours on a 64 x 64 noise frame, the encoder must refuse and name 255 in
    // its message.
    QCOMPARE(twskins::EncodeGif(RandomFrames(QSize(64, 64), 256, 1, 7), 5, &error), QByteArray());
    QVERIFY(error.contains("255"));
    // An empty frame list is refused, and so is a set of frames of different sizes.
    QVERIFY(twskins::EncodeGif({}, 5, &error).isEmpty());
    QVERIFY(twskins::EncodeGif({QImage(4, 4, QImage::Format_ARGB32), QImage(5, 4, QImage::Format_ARGB32)}, 5, &error).isEmpty());
}

int TestSkinGenerator::RunGenerator(const QString& table, const QString& dir, QString* errors)
{
    QFile file(dir + "/skins.tsv");
    if (!file.open(QIODevice::WriteOnly)) return -1;
    file.write(table.toUtf8());
    file.close();
    QProcess proc;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the generator draw its pictures without a display.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    proc.setProcessEnvironment(env);
    proc.start(TW_MAKE_SKINS, {"--table", dir + "/skins.tsv", "--out", dir + "/images", "--qrc", dir + "/skins.qrc"});
    if (!proc.waitForFinished(twtest::kEventMs)) return -2;
    if (errors) *errors = QString::fromLocal8Bit(proc.readAllStandardError());
    // An abnormal end maps to -3 so that a crash is never mistaken for the program's own exit
    // code.
    return proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -3;
}

void TestSkinGenerator::faultyTableIsRefused_data()
{
    const QString head = "# a comment\nname\twidth\theight\tlook\tcolour\tcaption\textra\n";
    const QString good = "a.png\t4\t4\tsolid\t#102030\t\t\n";
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("where");
    // Without a header the data row is the first line, and the generator must refuse it there.
    QTest::newRow("no header") << good << ":1:";
    QTest::newRow("unknown look") << head + good + "b.png\t4\t4\tsparkle\t#102031\t\t\n" << ":4:";
    QTest::newRow("bad size") << head + "b.png\t0\t4\tsolid\t#102031\t\t\n" << ":3:";
    QTest::newRow("size not a number") << head + "b.png\tx\t4\tsolid\t#102031\t\t\n" << ":3:";
    QTest::newRow("bad colour") << head + "b.png\t4\t4\tsolid\tblue\t\t\n" << ":3:";
    QTest::newRow("twice") << head + good + good << ":4:";
    QTest::newRow("no format") << head + "b.bmpx\t4\t4\tsolid\t#102031\t\t\n" << ":3:";
    QTest::newRow("path in name") << head + "../b.png\t4\t4\tsolid\t#102031\t\t\n" << ":3:";
    QTest::newRow("cells missing") << head + "b.png\t4\t4\tsolid\n" << ":3:";
    QTest::newRow("bad extra") << head + "b.png\t4\t4\tsolid\t#102031\t\tnoequals\n" << ":3:";
    QTest::newRow("gif with too many colours") << head + "b.gif\t300\t300\tspinner\t#102031\t\tframes=300\n" << ":3:";
}

void TestSkinGenerator::faultyTableIsRefused()
{
    QFETCH(QString, table);
    QFETCH(QString, where);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString errors;
    // Exit code 1 means the table was refused. The error output must point at the faulty line as
    // ":N:".
    QCOMPARE(RunGenerator(table, dir.path(), &errors), 1);
    QVERIFY2(errors.contains(where), qPrintable(errors));
}

void TestSkinGenerator::writesTheTable()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A file that is not in the table is planted in the output folder. The generator must delete
    // it, as checked further down.
    QDir().mkpath(dir.path() + "/images");
    QFile stale(dir.path() + "/images/old.png");
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.close();

    // The suffixes mix upper and lower case, and the format must follow the suffix either way. The
    // "absent" row must produce no file at all.
    const QString table =
        "name\twidth\theight\tlook\tcolour\tcaption\textra\n"
        "Up.PNG\t20\t10\tbutton\t#336699\tOK\t\n"
        "photo.jpg\t30\t20\tpanel\t#996633\tJ\t\n"
        "app.tiff\t32\t32\ticon\t#669933\tA\t\n"
        "spin.GIF\t24\t24\tspinner\t#cc3300\t\tframes=4\n"
        "gone.png\t0\t0\tabsent\t-\t\twhy=nothing loads\n";
    QString errors;
    QCOMPARE(RunGenerator(table, dir.path(), &errors), 0);

    struct Want { const char* name; const char* format; QSize size; int frames; };
    // QImageReader reports a .jpg file as "jpeg", so the expected formats use reader names rather
    // than suffixes.
    for (const Want& w : {Want{"Up.PNG", "png", {20, 10}, 1}, Want{"photo.jpg", "jpeg", {30, 20}, 1},
                          Want{"app.tiff", "tiff", {32, 32}, 1}, Want{"spin.GIF", "gif", {24, 24}, 4}}) {
        QImageReader reader(dir.path() + "/images/" + w.name);
        QCOMPARE(reader.format(), QByteArray(w.format));
        QCOMPARE(reader.size(), w.size);
        // Only the animated entry has its frame count checked.
        if (w.frames > 1) QCOMPARE(reader.imageCount(), w.frames);
    }
    QVERIFY(!QFile::exists(dir.path() + "/images/gone.png"));
    QVERIFY(!QFile::exists(dir.path() + "/images/old.png"));

    QFile qrc(dir.path() + "/skins.qrc");
    QVERIFY(qrc.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(qrc.readAll());
    // The resource list puts every picture under the /Skin prefix, aliased by its table name and
    // pointing into images/. The absent row must not appear in it.
    QVERIFY(text.contains("<qresource prefix=\"/Skin\">"));
    QVERIFY(text.contains("<file alias=\"Up.PNG\">images/Up.PNG</file>"));
    QVERIFY(text.contains("alias=\"spin.GIF\""));
    QVERIFY(!text.contains("gone.png"));
}

QTEST_GUILESS_MAIN(TestSkinGenerator)
#include "tst_skin_generator.moc"
