// The main window's generated forms: the widget tree, its member order, the
// properties setupUi sets, the style sheets and their skin pictures, and how
// the chrome and the pages look.
#include "tests/support/Waits.h"
#include "forms/TarnwickForm.h"

#include <QtTest>
#include <QDialog>
#include <QDirIterator>
#include <QMetaProperty>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <functional>
#include <memory>

namespace {

// Number of widget pointers in Ui_TarnwickClass. members(), the widget census, the row count of
// widgets.tsv and the parsed headers are all checked against it. It equals the per-class totals in
// widgetCounts: 157+119+58+29+20+16+1+1+2+1 = 404.
const int kWidgetCount = 404;

// The window's form, then each page form: their generated headers in the
// order Ui_TarnwickClass holds them.
const char *const kFormHeaders[] = {"TarnwickWindow", "TarnwickDiskManager", "TarnwickOneClickCopy", "TarnwickAppCleaner",
                                    "TarnwickFindLargeFiles", "TarnwickSystemClean", "TarnwickPrivacyClean"};

// Ui_TarnwickClass is nothing but its widget pointers, in declaration order.
QList<QWidget *> members(const Ui_TarnwickClass &ui)
{
    // The build fails if the generated class gains any member or changes size, so the raw walk
    // below only ever reads whole pointer slots.
    static_assert(sizeof(Ui_TarnwickClass) == kWidgetCount * sizeof(QWidget *), "one pointer per widget");
    QList<QWidget *> out;
    // Walks the object as raw bytes, and memcpy copies each slot out, so the struct is never cast
    // to a pointer array. Slot i starts at byte i * sizeof(QWidget *), for example byte 24 for i =
    // 3 on a 64-bit build.
    const auto *p = reinterpret_cast<const unsigned char *>(&ui);
    for (int i = 0; i < kWidgetCount; ++i) {
        QWidget *w = nullptr;
        memcpy(&w, p + i * sizeof(QWidget *), sizeof w);
        out << w;
    }
    return out;
}

// Builds the whole form once per test. setupUi fills ui with widgets owned by dialog, widgets
// keeps them in declaration order and byName finds them by object name. dialog is declared first,
// so it is destroyed last, and it deletes the widgets that ui only points at.
struct Form {
    QDialog dialog;
    Ui_TarnwickClass ui;
    QList<QWidget *> widgets;
    QHash<QString, QWidget *> byName;

    Form()
    {
        ui.setupUi(&dialog);
        widgets = members(ui);
        // If two widgets shared a name, the later one would replace the earlier in byName.
        // widgetCounts catches that by comparing byName's size with kWidgetCount.
        for (QWidget *w : widgets)
            byName.insert(w->objectName(), w);
    }
    // Yields nullptr for a name that no member carries.
    QWidget *operator[](const QString &name) const { return byName.value(name); }
};

// Drops the first and last character of a quoted table cell and undoes backslash escapes: \n
// becomes a newline, and any other escaped character stands for itself. The cell "a\"b\n", quotes
// included, gives a, a quote, b and a newline. A backslash that is the last character is kept.
QString unquote(const QString &cell)
{
    QString s = cell.mid(1, cell.size() - 2), out;
    for (int i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            ++i;
            out += s[i] == 'n' ? QChar('\n') : s[i];
        } else {
            out += s[i];
        }
    }
    return out;
}

QList<QStringList> readTable(const QString &file)
{
    // A missing table aborts the whole run through qFatal instead of failing one check.
    QFile f(QStringLiteral(TW_FORMS_SOURCE_DIR "/layout/") + file);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        qFatal("cannot read %s", qPrintable(f.fileName()));
    QList<QStringList> rows;
    // Text mode drops carriage returns, so the tab split sees no stray \r at line ends. Blank
    // lines and lines starting with # are skipped. Every other line is one row, split on tabs with
    // empty cells kept.
    for (const QString &line : QString::fromUtf8(f.readAll()).split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        rows << line.split('\t');
    }
    return rows;
}

// --- the style families, written out independently of the generator ---------

QString imageButton(const QStringList &img)
{
    // Builds a button sheet from picture names: img[0] is normal, img[1] hover and img[2] pressed,
    // so the list needs at least three entries.
    QString s = QStringLiteral("QPushButton{background:transparent;\nborder:transparent;\n"
                               "background-image: url(:/Skin/%1);}\n"
                               "QPushButton::hover{background-image: url(:/Skin/%2);}\n"
                               "QPushButton::Pressed{background-image: url(:/Skin/%3);}")
                    .arg(img[0], img[1], img[2]);
    // A fourth name adds a Disabled rule, so ExportButtonStyle yields four rules and
    // ScanButtonStyle three.
    if (img.size() > 3)
        s += QStringLiteral("\nQPushButton::Disabled{background-image: url(:/Skin/%1);}").arg(img[3]);
    return s;
}

// Turns a style cell of widgets.tsv into the exact sheet text the widget must carry. Generator and
// test agree only if both give the same characters.
QString expandStyle(const QString &cell)
{
    // Built once on first use. Each name maps either to a literal sheet or to an imageButton
    // result; RowArrowButtonStyle also appends one newline after its four-rule sheet.
    static const QHash<QString, QString> named = {
        {"TransparentStyle", "background:transparent;"},
        {"BlueProgressStyle", "QProgressBar::chunk {background-color: rgb(71, 153, 240);}\nQProgressBar{background:"
                              "transparent;\nbackground-color: rgb(158, 158, 151);\nborder-color: transparent;}\n"},
        {"TransparentCheckBoxStyle", "QCheckBox{background:transparent;}\n"},
        {"BackButtonStyle", imageButton({"LeftArrowNormal.png", "LeftArrowOver.png", "LeftArrowDown.png"})},
        {"RemoveButtonStyle", imageButton({"removeNom.png", "removeOver.png", "removeDown.png", "removeDis.png"})},
        {"RemoveAllButtonStyle",
         imageButton({"removeAllNom.png", "removeAllOver.png", "removeAllDown.png", "removeAllDis.png"})},
        {"ExportButtonStyle", imageButton({"ExportNormal.png", "ExportOver.png", "ExportDown.png", "ExportDis.png"})},
        {"ExportAllButtonStyle",
         imageButton({"ExportAllNormal.png", "ExportAllOver.png", "ExportAllDown.png", "ExportAllDis.png"})},
        {"RowArrowButtonStyle",
         imageButton({"arrowright.png", "arrowright.png", "arrowright.png", "arrowrightUnNom.png"}) + "\n"},
        {"ScanButtonStyle", imageButton({"scanNormal.png", "scanDown.png", "scanDown.png"})},
        {"ScanButtonDisStyle", imageButton({"scanNormal.png", "scanDown.png", "scanDown.png", "scanDis.png"})},
        {"DoneButtonStyle", imageButton({"doneNormal.png", "doneDown.png", "doneDown.png"})},
        {"UninstallButtonStyle",
         imageButton({"uninstallNom.png", "uninstallNom.png", "uninstallNom.png", "uninstallNom.png"})},
        {"ToggleOffButtonStyle", imageButton({"button_off.png", "button_off.png", "button_off.png"})},
        {"SpaceButtonStyle", "QPushButton{background:transparent;\nborder:transparent;\nbackground-image: url(:/Skin/"
                             "SpaceNormal.png);}\nQPushButton::hover{background-image: url(:/Skin/SpaceDown.png);}\n"
                             "QPushButton::Pressed{background-image: url(:/Skin/SpaceDown.png);}\nQPushButton::"
                             "Disabled{background-image: url(:/Skin/SpaceDis.png)};"},
    };
    // Dispatch order: "-" means no sheet, a leading quote a literal, then the named table, then
    // the two parameterised forms. Anything else aborts the run.
    if (cell == "-")
        return QString();
    if (cell.startsWith('"'))
        return unquote(cell);
    if (named.contains(cell))
        return named[cell];
    // SkinBackgroundStyle(name) becomes a single declaration: SkinBackgroundStyle(noDevice.png)
    // gives background-image: url(:/Skin/noDevice.png);
    static const QRegularExpression skin("^SkinBackgroundStyle\\(([^)]+)\\)$");
    // ImageButtonStyle(a,b,c) or ImageButtonStyle(a,b,c,d) passes the comma-separated names to
    // imageButton. A trailing +newline adds one "\n", so
    // ImageButtonStyle(x.png,y.png,z.png)+newline ends in url(:/Skin/z.png);} and a newline.
    static const QRegularExpression button("^ImageButtonStyle\\(([^)]+)\\)(\\+newline)?$");
    auto m = skin.match(cell);
    if (m.hasMatch())
        return QStringLiteral("background-image: url(:/Skin/%1);").arg(m.captured(1));
    m = button.match(cell);
    if (m.hasMatch())
        return imageButton(m.captured(1).split(',')) + (m.capturedLength(2) ? "\n" : "");
    // qFatal does not return; the return after it only satisfies the function's signature.
    qFatal("unknown style %s", qPrintable(cell));
    return QString();
}

// --- the palettes: (group, role, colour) as the form sets them -------------------

using PaletteEntries = QList<std::tuple<QPalette::ColorGroup, QPalette::ColorRole, QColor>>;

// Lists each (group, role, colour) triple that a palette name from the property column must set.
// layoutTable checks each one as a solid brush of that colour.
PaletteEntries paletteNamed(const QString &name)
{
    // Every text palette gives the Disabled group this grey text colour instead of its own. clear
    // is fully transparent black.
    const QColor disabledText(106, 104, 100, 255), clear(0, 0, 0, 0);
    const QList<QPalette::ColorGroup> groups = {QPalette::Active, QPalette::Inactive, QPalette::Disabled};
    PaletteEntries out;
    // text adds WindowText for Active, Inactive and Disabled. With clearRest it also adds
    // transparent Button, Base and Window, so "message" yields 3 × 4 = 12 triples and
    // "description" only 3.
    auto text = [&](QColor c, bool clearRest) {
        for (auto g : groups) {
            out << std::make_tuple(g, QPalette::WindowText, g == QPalette::Disabled ? disabledText : c);
            if (clearRest)
                for (auto r : {QPalette::Button, QPalette::Base, QPalette::Window})
                    out << std::make_tuple(g, r, clear);
        }
    };
    // fill sets Button, Base and Window to one colour in all three groups, 9 triples, and leaves
    // the text colour unchecked.
    auto fill = [&](QColor c) {
        for (auto g : groups)
            for (auto r : {QPalette::Button, QPalette::Base, QPalette::Window})
                out << std::make_tuple(g, r, c);
    };
    // "phone" and "value" share a colour but differ in clearRest, so only "value" also requires
    // clear backgrounds.
    if (name == "description") text(QColor(67, 67, 67), false);
    else if (name == "pale") text(QColor(190, 190, 190), false);
    else if (name == "title") text(QColor(220, 220, 220), false);
    else if (name == "message") text(QColor(115, 124, 132), true);
    else if (name == "value") text(QColor(114, 122, 137), true);
    else if (name == "phone") text(QColor(114, 122, 137), false);
    else if (name == "page") text(QColor(255, 255, 255), false);
    else if (name == "uninstall" || name == "clearButton") fill(clear);
    else if (name == "chatPanel") fill(QColor(59, 59, 59));
    else if (name == "removeAll") {
        // removeAll is the only palette that also sets ButtonText, giving 5 triples per group and
        // 15 in all.
        for (auto g : groups) {
            QColor t = g == QPalette::Disabled ? disabledText : QColor(255, 255, 255);
            out << std::make_tuple(g, QPalette::WindowText, t) << std::make_tuple(g, QPalette::Button, clear)
                << std::make_tuple(g, QPalette::ButtonText, t) << std::make_tuple(g, QPalette::Base, clear)
                << std::make_tuple(g, QPalette::Window, clear);
        }
    } else {
        // An unknown palette name aborts the run rather than silently checking nothing.
        qFatal("unknown palette %s", qPrintable(name));
    }
    return out;
}

// Reads the caption of a label or of any QAbstractButton, such as a push button or check box.
// Every other widget counts as having no text.
QString text(QWidget *w)
{
    if (auto *l = qobject_cast<QLabel *>(w))
        return l->text();
    if (auto *b = qobject_cast<QAbstractButton *>(w))
        return b->text();
    return QString();
}

// Collects the file name inside every url(:/Skin/...) of a sheet, in order and with repeats; a
// four-state button sheet yields four names.
QStringList skinUrls(const QString &sheet)
{
    static const QRegularExpression url(QStringLiteral("url\\(:/Skin/([^)]*)\\)"));
    QStringList out;
    for (auto it = url.globalMatch(sheet); it.hasNext();)
        out << it.next().captured(1);
    return out;
}

// The three pictures the sheets name that the skin does not have.
const QStringList kAbsentSkins = {"MainBottom.png", "WhiteBG.PNG", "removeAllDis.png"};

// The seven page frames. pagesShowTheirSkins runs one data row per entry, and showAsWindow hides
// all of them.
const QStringList kPages = {"frame_DeviceStatus", "frame_DiskManager", "frame_OneClickCopy", "frame_AppCleaner",
                            "frame_FindLargeFiles", "frame_SystemClean", "frame_PrivacyClean"};

// Probes one resource path. The skin counts as compiled in exactly when this picture exists, and
// the picture checks skip otherwise.
bool skinsCompiledIn() { return QFile::exists(QStringLiteral(":/Skin/MainMid.png")); }

}  // namespace

// QtTest runs initTestCase before the other private slots, so the message handler is in place
// before any test function builds a form.
class TestForms : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void formWidget();
    void widgetCounts();
    void memberOrder();
    void textsAreTranslated();
    void creationOrderAtRuntime();
    void layoutTable();
    void headers();
    void irregularities_data();
    void irregularities();
    void stacking();
    void skinPictures();
    void chromeLooksRight();
    void pagesShowTheirSkins_data();
    void pagesShowTheirSkins();
    void generatedFormIsCurrent();
};

// Handler that was active before quietAbsentSkins; every message that is not dropped is passed on
// to it.
QtMessageHandler g_defaultHandler = nullptr;

// Qt warns about the pictures the skin lacks by design; keep other warnings.
void quietAbsentSkins(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    // Drops a message only if it is a pixmap-creation warning naming one of the three absent
    // pictures. Any other warning still reaches the previous handler, including one for another
    // missing picture.
    for (const QString &name : kAbsentSkins)
        if (msg.contains("Could not create pixmap") && msg.contains(name))
            return;
    g_defaultHandler(type, context, msg);
}

void TestForms::initTestCase()
{
    // Installed once for the whole run and never removed, so every later test builds forms without
    // those warnings.
    g_defaultHandler = qInstallMessageHandler(quietAbsentSkins);
}

void TestForms::formWidget()
{
    // Checks what setupUi does to the dialog itself: it sets name, size and title but no layout,
    // and widgets are placed by their geometry alone.
    Form f;
    QCOMPARE(f.dialog.objectName(), QStringLiteral("TarnwickClass"));
    QCOMPARE(f.dialog.size(), QSize(3461, 4091));
    QCOMPARE(f.dialog.windowTitle(), QStringLiteral("Tarnwick"));
    QVERIFY(!f.dialog.layout());

    // A form that already has a name keeps it.
    QDialog named;
    // Naming the dialog before setupUi checks that the generated code assigns the object name only
    // when it is still empty.
    named.setObjectName("MainForm");
    Ui_TarnwickClass ui;
    ui.setupUi(&named);
    QCOMPARE(named.objectName(), QStringLiteral("MainForm"));
    // Widgets made for a second dialog belong to that dialog, so one Ui_TarnwickClass can be set
    // up on any QDialog.
    QCOMPARE(ui.label_11->window(), &named);
}

void TestForms::widgetCounts()
{
    Form f;
    QMap<QString, int> byClass;
    int total = 0;
    for (QWidget *w : f.dialog.findChildren<QWidget *>()) {
        // Skip the parts that Qt's own widgets make (viewports, scroll bars,
        // header views, the tab widget's bar and stack).
        if (!f.widgets.contains(w))
            continue;
        ++byClass[w->metaObject()->className()];
        ++total;
    }
    QCOMPARE(total, kWidgetCount);
    // An empty or shared name would make byName hold fewer than 404 entries.
    QCOMPARE(f.byName.size(), kWidgetCount);  // every member is a distinct, named widget
    const QMap<QString, int> expected = {{"QLabel", 157},      {"QPushButton", 119}, {"QFrame", 58},
                                         {"QTableWidget", 29}, {"QProgressBar", 20}, {"QCheckBox", 16},
                                         {"QTreeWidget", 1},   {"QTabWidget", 1},    {"QWidget", 2},
                                         {"QGraphicsView", 1}};
    QCOMPARE(byClass, expected);
    for (QWidget *w : f.widgets) {
        // Every member has a parent, so destroying the dialog frees the whole tree.
        QVERIFY2(w->parent(), qPrintable(w->objectName()));
        // Bars start at 24 without text, check boxes ticked.
        if (auto *bar = qobject_cast<QProgressBar *>(w)) {
            QCOMPARE(bar->value(), 24);
            QVERIFY(!bar->isTextVisible());
            QCOMPARE(bar->minimum(), 0);
            QCOMPARE(bar->maximum(), 100);
        }
        if (auto *box = qobject_cast<QCheckBox *>(w)) {
            QVERIFY(box->isChecked());
            QVERIFY(!box->isTristate());
        }
    }
}

// Every text goes through the translation call in the form's context, empty
// texts and style sheets do not.
void TestForms::textsAreTranslated()
{
    // Marker translates only calls in the TarnwickClass context without a plural count, wrapping
    // the source in angle brackets, so "Remove" becomes "<Remove>". Its empty result for other
    // calls counts as no translation.
    struct Marker : QTranslator {
        QString translate(const char *context, const char *source, const char *, int n) const override
        {
            if (QByteArray(context) != "TarnwickClass" || n != -1)
                return QString();
            return QStringLiteral("<") + QString::fromUtf8(source) + ">";
        }
    } marker;
    // Installing the translator before the first Form and removing it after means only f is built
    // with the marker. plain, built afterwards, holds the untranslated texts to compare against.
    QCoreApplication::installTranslator(&marker);
    Form f;
    QCoreApplication::removeTranslator(&marker);
    Form plain;

    QCOMPARE(f.dialog.windowTitle(), QStringLiteral("<Tarnwick>"));
    int texts = 0;
    // Both forms fill their members in the same order, so index i names the same widget in each.
    for (int i = 0; i < f.widgets.size(); ++i) {
        QWidget *w = f.widgets[i], *p = plain.widgets[i];
        const QString source = text(p);
        // An empty source text stays empty, which shows that the form does not pass empty strings
        // to translation; with the marker they would come back as "<>".
        QCOMPARE(text(w), source.isEmpty() ? QString() : "<" + source + ">");
        texts += !source.isEmpty();
        // Equal sheets in both forms show that style sheets do not go through translation.
        QCOMPARE(w->styleSheet(), p->styleSheet());
        if (auto *t = qobject_cast<QTableWidget *>(w))
            for (int c = 0; c < t->columnCount(); ++c)
                QCOMPARE(t->horizontalHeaderItem(c)->text(),
                         "<" + qobject_cast<QTableWidget *>(p)->horizontalHeaderItem(c)->text() + ">");
    }
    // More than 100 texts must be seen, so a form whose texts were all empty cannot pass the loop
    // above.
    QVERIFY(texts > 100);
    // The tree's header and the tab titles are not members' own texts, so they are checked
    // separately.
    QCOMPARE(f.ui.frame_DiskManager_UserDataTreeWidget->headerItem()->text(0), QStringLiteral("<1>"));
    QCOMPARE(f.ui.tabWidget->tabText(1), QStringLiteral("<Tab 2>"));
}

void TestForms::memberOrder()
{
    QStringList declared, declaredClass, created, createdClass;
    // Reads each generated header in Ui_TarnwickClass's order and appends its declarations and
    // creations, so the lists run across all seven forms.
    for (const char *form : kFormHeaders) {
        QFile header(QStringLiteral(TW_FORMS_UI_DIR "/ui_") + form + QStringLiteral(".h"));
        QVERIFY2(header.open(QIODevice::ReadOnly), qPrintable(header.fileName()));
        const QString src = QString::fromUtf8(header.readAll());
        // Member declarations sit before setupUi, and the slice from setupUi to retranslateUi
        // holds the widget creations.
        const int setup = src.indexOf("void setupUi(");
        QVERIFY(setup > 0);
        // Matches member lines indented by exactly four spaces, such as "    QLabel *label_11;",
        // capturing class then name.
        static const QRegularExpression decl("^    (\\w+) \\*(\\w+);$", QRegularExpression::MultilineOption);
        for (auto it = decl.globalMatch(src.left(setup)); it.hasNext();) {
            auto m = it.next();
            declaredClass << m.captured(1);
            declared << m.captured(2);
        }
        // Matches creation lines indented by exactly eight spaces, such as "        label_11 = new
        // QLabel(", capturing name then class.
        static const QRegularExpression made("^        (\\w+) = new (\\w+)\\(", QRegularExpression::MultilineOption);
        const int retranslate = src.indexOf("void retranslateUi(");
        for (auto it = made.globalMatch(src.mid(setup, retranslate - setup)); it.hasNext();) {
            auto m = it.next();
            created << m.captured(1);
            createdClass << m.captured(2);
        }
    }
    QCOMPARE(declared.size(), kWidgetCount);
    // Declaration order equals creation order, and each member is created as the class it is
    // declared as.
    QCOMPARE(declared, created);
    QCOMPARE(declaredClass, createdClass);
    // Spot checks at fixed indices catch a reordering that would still keep the two lists equal to
    // each other.
    QCOMPARE(declared.at(16), QStringLiteral("frame_DeviceStatus"));
    // The window's own widgets come first, the pages' after them.
    QCOMPARE(declared.at(43), QStringLiteral("frame_DiskManager"));
    QCOMPARE(declared.at(52), QStringLiteral("frame_PrivacyClean"));
    QCOMPARE(declared.at(48), QStringLiteral("label_11"));
    QCOMPARE(declared.at(53), QStringLiteral("Frame_DiskManager_Bottom_3"));

    // Each member holds the widget of its own name and class.
    Form f;
    for (int i = 0; i < kWidgetCount; ++i) {
        QCOMPARE(f.widgets[i]->objectName(), declared[i]);
        QCOMPARE(QString(f.widgets[i]->metaObject()->className()), declaredClass[i]);
    }
}

// Watches the widgets being made: the order in which they join their parents
// is the order setupUi creates them in (the tab pages join their tab widget
// only when they are added, so they are left out).
void TestForms::creationOrderAtRuntime()
{
    // Records the child of every ChildAdded event, in the order the events arrive. Returning false
    // lets each event go on as usual.
    struct Watcher : QObject {
        QList<QObject *> added;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::ChildAdded)
                added << static_cast<QChildEvent *>(e)->child();
            return false;
        }
    } watcher;
    // An event filter on the application sees events for every object, so each parent's ChildAdded
    // is recorded while setupUi runs.
    qApp->installEventFilter(&watcher);
    Form f;
    qApp->removeEventFilter(&watcher);

    // A tab page's parent is the tab widget's internal stack, and the stack's parent is the
    // QTabWidget.
    auto isTabPage = [](QWidget *w) {
        return w->parentWidget() && qobject_cast<QTabWidget *>(w->parentWidget()->parentWidget());
    };
    QList<QWidget *> expected, seen;
    for (QWidget *w : f.widgets)
        if (!isTabPage(w))
            expected << w;
    // Only compare addresses: some of the recorded children are gone by now.
    QHash<const QObject *, QWidget *> wanted;
    // Keys are addresses only: recorded pointers are looked up, never dereferenced.
    for (QWidget *w : expected)
        wanted.insert(w, w);
    // Keeps the first ChildAdded of each member, so a widget seen again later does not change its
    // place.
    for (QObject *o : watcher.added) {
        QWidget *w = wanted.value(o);
        if (w && !seen.contains(w))
            seen << w;
    }
    // Every member that is not a tab page must be seen exactly once, in declaration order.
    QCOMPARE(seen.size(), expected.size());
    for (int i = 0; i < seen.size(); ++i)
        QCOMPARE(seen[i]->objectName(), expected[i]->objectName());
}

// Every widget against the layout tables: class, parent, rectangle, text,
// style sheet and each further property.
void TestForms::layoutTable()
{
    Form f;
    // Each row has seven tab-separated cells: name, class, logical parent, geometry, text, style
    // cell, and a semicolon list of key=value properties. The geometry cell is x,y,w,h or "-", and
    // the property cell may also be "-".
    const auto rows = readTable("widgets.tsv");
    QCOMPARE(rows.size(), kWidgetCount);
    for (int i = 0; i < rows.size(); ++i) {
        const QStringList &r = rows[i];
        QCOMPARE(r.size(), 7);
        const QString name = r[0];
        QWidget *w = f[name];
        QVERIFY2(w, qPrintable(name));
        QCOMPARE(QString(w->metaObject()->className()), r[1]);
        // For a tab page the row names the QTabWidget as parent, skipping the internal stack
        // between them.
        QWidget *tabWidget = w->parentWidget() ? w->parentWidget()->parentWidget() : nullptr;
        auto *tabs = qobject_cast<QTabWidget *>(tabWidget);
        const QWidget *logicalParent = tabs ? tabWidget : w->parentWidget();
        QCOMPARE(logicalParent->objectName(), r[2]);
        // "-" leaves the rectangle unchecked. A cell such as 640,10,30,20 must equal QRect(640,
        // 10, 30, 20).
        if (r[3] != "-") {
            const QStringList g = r[3].split(',');
            QCOMPARE(w->geometry(), QRect(g[0].toInt(), g[1].toInt(), g[2].toInt(), g[3].toInt()));
        }
        // A tab page's text cell is its tab title. A "-" on any other widget means it must show no
        // text.
        if (tabs) {
            QCOMPARE(tabs->tabText(tabs->indexOf(w)), unquote(r[4]));
        } else if (r[4] == "-") {
            QVERIFY2(text(w).isEmpty(), qPrintable(name));
        } else {
            QCOMPARE(text(w), unquote(r[4]));
        }
        QCOMPARE(w->styleSheet(), expandStyle(r[5]));

        QSet<QString> set;
        if (r[6] != "-") {
            // The value keeps everything after the first '=', so a value may itself contain '='.
            for (QString item : r[6].split(';')) {
                item = item.trimmed();
                const QString key = item.section('=', 0, 0), value = item.section('=', 1);
                set << key;
                // raise is not a readable property; its effect on stacking order is checked in
                // stacking.
                if (key == "raise")
                    continue;
                if (key == "font") {
                    // The font value is family/size/weight, and an empty part is not set. For
                    // example, Tahoma//bold checks family and weight but not size.
                    const QStringList parts = value.split('/');
                    const QFont font = w->font();
                    uint mask = 0;
                    if (!parts[0].isEmpty()) {
                        QCOMPARE(font.family(), parts[0]);
                        mask |= QFont::FamilyResolved;
                    }
                    if (!parts[1].isEmpty()) {
                        QCOMPARE(font.pointSize(), parts[1].toInt());
                        mask |= QFont::SizeResolved;
                    }
                    if (!parts[2].isEmpty()) {
                        QCOMPARE(font.bold(), parts[2] == "bold");
                        // Qt 5 weights: 75 is bold and 50 normal.
                        QCOMPARE(font.weight(), parts[2] == "bold" ? 75 : 50);
                        mask |= QFont::WeightResolved;
                    }
                    // resolve() is the mask of font attributes set on this font. It must equal
                    // exactly the parts the row names, so an extra explicit size fails.
                    QVERIFY2(font.resolve() == mask, qPrintable(name + ": font sets more than its row"));
                    continue;
                }
                if (key == "palette") {
                    const QPalette pal = w->palette();
                    // Each listed triple must be a solid brush of that exact colour; roles the
                    // palette does not list are not checked.
                    for (const auto &[group, role, colour] : paletteNamed(value)) {
                        QCOMPARE(pal.brush(group, role).style(), Qt::SolidPattern);
                        QCOMPARE(pal.color(group, role), colour);
                    }
                    continue;
                }
                const QMetaObject *mo = w->metaObject();
                // Any other key must be a Qt property of the widget's class; an unknown key fails,
                // reported as name.key.
                const int index = mo->indexOfProperty(key.toLatin1());
                QVERIFY2(index >= 0, qPrintable(name + "." + key));
                const QMetaProperty mp = mo->property(index);
                const QVariant actual = mp.read(w);
                // Enum values are written without scope and are qualified before lookup, so Raised
                // for frameShadow becomes QFrame::Raised. Flag values may join several keys with
                // |.
                if (mp.isEnumType()) {
                    const QMetaEnum me = mp.enumerator();
                    QStringList keys;
                    for (const QString &k : value.split('|'))
                        keys << QString(me.scope()) + "::" + k;
                    bool ok = false;
                    const int want = mp.isFlagType() ? me.keysToValue(keys.join('|').toLatin1(), &ok)
                                                     : me.keyToValue(keys.first().toLatin1(), &ok);
                    QVERIFY2(ok, qPrintable(name + "." + key + "=" + value));
                    QCOMPARE(actual.toInt(), want);
                } else if (key == "iconSize") {
                    // iconSize is written WxH, so 32x32 gives QSize(32, 32).
                    QCOMPARE(actual.toSize(), QSize(value.section('x', 0, 0).toInt(), value.section('x', 1).toInt()));
                } else if (actual.type() == QVariant::Bool) {
                    // A boolean must be spelt exactly true or false, so a typo fails instead of
                    // reading as false.
                    QVERIFY(value == "true" || value == "false");
                    QCOMPARE(actual.toBool(), value == "true");
                } else {
                    // Every other property is compared through its string form.
                    QCOMPARE(actual.toString(), value);
                }
            }
        }
        // What a row does not set keeps Qt's default: enabled, no own font or
        // palette, a push button in a dialog is auto-default.
        if (!set.contains("enabled"))
            QVERIFY2(w->isEnabled(), qPrintable(name));
        // WA_SetFont is set only when a font was set on the widget itself, not when it is
        // inherited.
        if (!set.contains("font"))
            QVERIFY2(!w->testAttribute(Qt::WA_SetFont), qPrintable(name));
        if (!set.contains("palette") && !f["tabWidget"]->isAncestorOf(w))  // QTabWidget styles its pages
            QVERIFY2(!w->testAttribute(Qt::WA_SetPalette), qPrintable(name));
        // A push button in a dialog is auto-default unless told otherwise, so a row that names
        // autoDefault is expected to switch it off.
        if (auto *b = qobject_cast<QPushButton *>(w))
            QCOMPARE(b->autoDefault(), !set.contains("autoDefault"));
        if (!tabs)  // the stack shows only the current tab's page
            QVERIFY2(!w->isHidden(), qPrintable(name));
    }
}

void TestForms::headers()
{
    Form f;
    // Rows are grouped by table name in file order, so the c-th row of a group describes column c.
    // Cell 2 holds the header text and cell 3 its font.
    QHash<QString, QList<QStringList>> byTable;
    for (const QStringList &r : readTable("headers.tsv"))
        byTable[r[0]] << r;
    int tables = 0;
    for (QWidget *w : f.widgets) {
        auto *table = qobject_cast<QTableWidget *>(w);
        auto *tree = qobject_cast<QTreeWidget *>(w);
        if (!table && !tree)
            continue;
        // Tables and the tree are counted together: 29 table widgets and one tree give the 30
        // checked at the end.
        ++tables;
        const auto cols = byTable.value(w->objectName());
        QVERIFY2(!cols.isEmpty(), qPrintable(w->objectName()));
        QCOMPARE(table ? table->columnCount() : tree->columnCount(), cols.size());
        for (int c = 0; c < cols.size(); ++c) {
            const QString txt = table ? table->horizontalHeaderItem(c)->text() : tree->headerItem()->text(c);
            const QFont font = table ? table->horizontalHeaderItem(c)->font() : tree->headerItem()->font(c);
            QCOMPARE(txt, unquote(cols[c][2]));
            // A Tahoma header sets only its font family. Any other font cell means the header item
            // carries no font of its own.
            if (cols[c][3] == "Tahoma") {
                QCOMPARE(font.family(), QStringLiteral("Tahoma"));
                QCOMPARE(font.resolve(), uint(QFont::FamilyResolved));
            } else {
                QCOMPARE(font.resolve(), 0u);
            }
        }
        // The form defines headers only and adds no rows or tree items.
        if (table)
            QCOMPARE(table->rowCount(), 0);
        else
            QCOMPARE(tree->topLevelItemCount(), 0);
    }
    QCOMPARE(tables, 30);
}

// The names, texts and states that are easy to get wrong by "correcting" them.
void TestForms::irregularities_data()
{
    // Each row names a widget, a property or pseudo-property, and the expected value. Its tag is
    // name.property, for example label_67.text.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("expected");
    // The QVariant's type decides which comparison irregularities uses.
    auto row = [](const char *name, const char *prop, const QVariant &v) {
        QTest::addRow("%s.%s", name, prop) << QString(name) << QString(prop) << v;
    };
    // Misspelt object names exist under exactly these names and classes.
    for (auto [name, cls] : std::initializer_list<std::pair<const char *, const char *>>{
             {"frame_DiskManager_BooksBackButto", "QPushButton"},
             {"frame_AppCleaner_AppCacheCheckbox", "QCheckBox"},
             {"frame_AppCleaner_JunkFilesExprotButton", "QPushButton"},
             {"frame_SystemClean_iTunesPhotoCacheExprotButton", "QPushButton"},
             {"frame_SystemClean_iTunesSyncFailExprotButton", "QPushButton"},
             {"frame_SystemClean_SyncfiledProgress", "QProgressBar"},
             {"frame_SystemClean_SyncFailedfiles", "QFrame"},
             {"frame_SystemClean_UserDataDataRemoveButton", "QPushButton"},
             {"frame_SystemClean_TempFilesDataCheckBox", "QCheckBox"},
             {"frame_SystemClean_iTunesPhotoCachesDataCheckBox", "QCheckBox"},
             {"Frame_AppCleaner_Bottom_2", "QLabel"},
             {"frame_OneClickCopy_CalllogsState", "QPushButton"},
             {"frame_OneClickCopy_CalllogsGIF", "QLabel"},
             {"frame_OneClickCopy_BookmarksState", "QPushButton"},
             {"frame_OneClickCopy_BookMarkGIF", "QLabel"},
             {"frame_FindLargeFiles_UserData2to100RemoveButton", "QPushButton"},
             {"frame_FindLargeFiles_UserApp2To100RemoveButton", "QPushButton"},
             {"frame_FindLargeFiles_UserData2TO100", "QLabel"},
             {"frame_FindLargeFiles_UserData2TO100_2", "QTableWidget"},
             {"frame_FindLargeFiles_UserApp2TO100_2", "QTableWidget"},
             {"fram_PrivacyContactCheckBox", "QCheckBox"},
             {"frame_DiskManager_PhotoPreview_2", "QLabel"},
             {"frame_DiskManager_PhotoPreview_3", "QLabel"},
             {"frame_FindLargeFiles_Apps_2", "QFrame"},
             {"Frame_OneClickCopy_Bottom_3", "QLabel"},
             {"lab_PrivacySMSAttachImage", "QLabel"}})
        row(name, "class", QString(cls));
    // These three widgets sit under a parent other than the one their name prefix suggests.
    row("Frame_AppCleaner_Bottom_2", "parent", QString("frame_SystemClean"));
    row("frame_DiskManager_PhotoPreview_2", "parent", QString("frame_DiskManager_Music"));
    row("frame_FindLargeFiles_Apps_2", "parent", QString("frame_PrivacyClean"));

    // Texts.
    row("label_67", "text", QString("iOS System Partiton:"));
    row("label_68", "text", QString("User Data Partiton:"));
    row("label_71", "text", QString("Categorize your disk space and mark space size with different colors by disk "
                                    "usage. \nTo find out what exactly takes up disk space you need to scan the disk "
                                    "first, then delete unnecessary files or uninstall useless apps"));
    row("label_58", "text", QString("Categorize your disk space and delete or remove the unusage space."));
    // In a button's stored text "&&" stands for one visible ampersand, so the check box shows a
    // single & and gets no shortcut from it.
    row("frame_AppCleaner_DocumentDataCheckBox", "text", QString("Documents && Data"));
    row("frame_SystemClean_DiagnosticUsageDataCheckBox", "text", QString("Diagnostic && Usage Data"));
    // A label's text is stored as written, so a single & is expected here.
    row("label_60", "text",
        QString("Remove the Cache files, Junk files, Cookies, Documents & Data produced by your apps."));
    row("frame_AppCleaner_BtnRemove", "text", QString("Remove"));
    row("frame_SystemClean_BtnRemove", "text", QString("Remove"));
    row("frame_OneClickCopy_CameraRollGIF", "text", QString("1"));
    row("frame_OneClickCopy_BookMarkGIF", "text", QString("2"));
    row("ContactCleanUpGIF", "text", QString("1"));
    row("CallHistoryCleanUpGIF", "text", QString("2"));
    row("WebCacheCleanUpGIF", "text", QString("3"));
    row("MessageCleanUpGIF", "text", QString("1"));
    row("MessageAttachCleanUpGIF", "text", QString("1"));
    row("frame_DiskManager_PhotoPreview_2", "text", QString());
    row("frame_DiskManager_BooksPreview", "text", QString("TextLabel"));
    row("frame_DiskManager_iOSUsed", "text", QString("iOS Used: 1.2G"));
    row("label_11", "text", QString("Tarnwick"));
    row("label_12", "text", QString("Connecting Device"));
    row("label_33", "text", QString("Please connect your device to PC using USB cable"));

    // Header texts and tab titles.
    row("frame_DiskManager_MusicTableWidget", "header2", QString("Albm"));
    // header2 addresses the third column; irregularities reads the column index after the word
    // header.
    row("frame_DiskManager_VideosTableWidget", "header2", QString("Albm"));
    row("frame_DiskManager_BooksTableWidget", "header1", QString("ArtistName"));
    row("frame_DiskManager_UserDataTableWidget", "header3", QString("nFileSize"));
    row("frame_DiskManager_SystemAppTableWidget", "header5", QString("Documents & Data"));
    row("frame_FindLargeFiles_UserAppAbove100", "header3", QString("Belong App"));
    row("frame_FindLargeFiles_UserApp2TO100_2", "header3", QString("Belong app"));
    row("frame_FindLargeFiles_UserDataAbove100", "header1", QString("File Path"));
    row("frame_PrivacyGPSTableWidget", "header0", QString("GPS Loction"));
    row("frame_PrivacySafariTableWidget", "header0", QString("Safari Broser History"));
    row("frame_PrivacyCallTableWidget", "header5", QString("Call During"));
    row("frame_DiskManager_UserDataTreeWidget", "header0", QString("1"));
    row("tabWidget", "tab0", QString("Tab 1"));
    row("tabWidget", "tab1", QString("Tab 2"));
    // Integer rows compare through toInt, so enum values such as QTabWidget::West are stored as
    // int.
    row("tabWidget", "currentIndex", 0);
    row("tabWidget", "tabPosition", int(QTabWidget::West));

    // Initial states.
    row("frame_DiskManager_PhotoButton", "enabled", true);
    // These disabled buttons differ from the enabled default that layoutTable expects of rows that
    // do not set enabled.
    row("frame_DiskManager_MusicButton", "enabled", false);
    row("frame_DiskManager_VideosButton", "enabled", false);
    row("frame_DiskManager_BooksButton", "enabled", false);
    row("frame_DiskManager_UserAppsButton", "enabled", true);
    row("frame_DiskManager_SystemAppsButton", "enabled", false);
    row("frame_DiskManager_UserDataButton", "enabled", true);
    row("frame_AppCleaner_AppCacheCheckbox", "checked", true);
    row("frame_FindLargeFiles_AppsCheckBox", "checked", true);
    row("frame_SystemClean_iTunesSyncCheckBox", "checked", true);
    row("fram_PrivacyMessageCheckBox", "checked", true);
    row("frame_PrivacyContactTableWidget", "showGrid", true);
    row("frame_PrivacyMessageTableWidget", "showGrid", false);
    row("frame_FindLargeFiles_UserAppAbove100_2", "showGrid", true);
    row("frame_DiskManager_PhotoExportButton", "autoDefault", true);
    row("frame_DiskManager_PhotoBackButton", "autoDefault", false);
    row("Frame_Device_PhotoButton", "autoDefault", true);
    row("Frame_Device_PhotoButton", "focusPolicy", int(Qt::NoFocus));
    row("PrivacyContactCleanButton", "contextMenuPolicy", int(Qt::CustomContextMenu));
    row("PrivacyContactCleanButton", "flat", false);
    // Values are compared exactly as the form sets them, including this negative line width.
    row("graphicsView", "lineWidth", -3);
    row("Frame_DeviceFreeStorage", "layoutDirection", int(Qt::RightToLeft));

    // Rectangles worth a second look.
    row("label_59", "geometry", QRect(920, 1060, 140, 50));
    // frame_7 at y 2470, like label_59 at y 1060, lies below the 634-pixel window, which
    // chromeLooksRight expects.
    row("frame_7", "geometry", QRect(990, 2470, 1059, 1));
    row("frame_6", "geometry", QRect(0, 493, 1059, 1));
    row("frame_FindLargeFiles_BtnScan", "geometry", QRect(517, 387, 86, 85));
    row("frame_FindLargeFiles_BtnRemove", "geometry", QRect(614, 387, 86, 86));
    row("frame_SystemClean_DiagnosticUsageDataCheckBox", "geometry", QRect(212, 143, 171, 20));
    row("frame_DiskManager_PhotoButton", "geometry", QRect(897, 135, 37, 17));
    row("tabWidget", "geometry", QRect(220, 70, 841, 361));

    // Sheets that are easy to "fix".
    row("frame_SystemClean_BtnRemove", "styleSheet",
        QString("QPushButton{background:transparent;\nborder:transparent;\nbackground-image: url(:/Skin/"
                "SpaceNormal.png);}\nQPushButton::hover{background-image: url(:/Skin/SpaceDown.png);}\n"
                "QPushButton::Pressed{background-image: url(:/Skin/SpaceDown.png);}\nQPushButton::Disabled"
                "{background-image: url(:/Skin/SpaceDis.png)};"));
    // Sheets compare character for character, so the case and extension of each picture name and
    // the trailing newline must match.
    row("Frame_Device_VideoButton", "styleSheet",
        QString("QPushButton{background:transparent;\nborder:transparent;\nbackground-image: url(:/Skin/"
                "Video_Nom.jpg);}\nQPushButton::hover{background-image: url(:/Skin/videos_Enter.png);}\n"
                "QPushButton::Pressed{background-image: url(:/Skin/videos_Down.png);}\n"));
    row("frame_DiskManager_PhotoPreview_2", "styleSheet",
        QString("background:transparent;\nbackground-image: url(:/Skin/MusicLogo.PNG);"));
    row("frame_DiskManager_UserAppRemoveButton", "styleSheet",
        QString("QPushButton{background:transparent;\nborder:transparent;\nbackground-image: url(:/Skin/"
                "uninstallNom.png);}\nQPushButton::hover{background-image: url(:/Skin/uninstallNom.png);}\n"
                "QPushButton::Pressed{background-image: url(:/Skin/uninstallNom.png);}\nQPushButton::Disabled"
                "{background-image: url(:/Skin/uninstallNom.png);}"));
    // An empty expected string means the widget carries no sheet at all.
    row("Frame_DeviceStatus_MusicLogo", "styleSheet", QString());
    row("label_11", "styleSheet", QString());
}

void TestForms::irregularities()
{
    QFETCH(QString, name);
    QFETCH(QString, property);
    QFETCH(QVariant, expected);
    Form f;
    QWidget *w = f[name];
    QVERIFY2(w, qPrintable(name + " is missing"));
    QVariant actual;
    // Pseudo-properties come first: class reads the meta-object and parent the parent widget's
    // name. headerN reads a table or tree column header and tabN a tab title; everything else goes
    // through QObject::property.
    if (property == "class")
        actual = QString(w->metaObject()->className());
    else if (property == "parent")
        actual = w->parentWidget()->objectName();
    else if (property.startsWith("header")) {
        // "header3" yields column 3 from the characters after the sixth.
        const int c = property.mid(6).toInt();
        if (auto *t = qobject_cast<QTableWidget *>(w))
            actual = t->horizontalHeaderItem(c)->text();
        else
            actual = qobject_cast<QTreeWidget *>(w)->headerItem()->text(c);
    } else if (property.startsWith("tab") && property != "tabPosition") {
        // tabPosition also starts with "tab" but is a real property, so the condition above
        // excludes it from this title case.
        actual = qobject_cast<QTabWidget *>(w)->tabText(property.mid(3).toInt());
    } else {
        actual = w->property(property.toLatin1());
        // An invalid QVariant means the widget has no such property. The check fails here instead
        // of comparing as empty.
        QVERIFY2(actual.isValid(), qPrintable(property));
    }
    // The expected value's type picks the comparison, so an int row also matches an enum property
    // read back as its number.
    if (expected.type() == QVariant::Int)
        QCOMPARE(actual.toInt(), expected.toInt());
    else if (expected.type() == QVariant::Bool)
        QCOMPARE(actual.toBool(), expected.toBool());
    else if (expected.type() == QVariant::Rect)
        QCOMPARE(actual.toRect(), expected.toRect());
    else
        QCOMPARE(actual.toString(), expected.toString());
}

// A later sibling lies above an earlier one; setupUi raises only on the
// Privacy Clean page.
void TestForms::stacking()
{
    Form f;
    // children() lists siblings from bottom to top: a later child is drawn over an earlier one,
    // and raise moves a child to the end.
    auto stack = [](QWidget *parent) {
        QStringList names;
        for (QObject *o : parent->children())
            if (o->isWidgetType())
                names << o->objectName();
        return names;
    };
    const QStringList top = stack(&f.dialog);
    // The dialog has 27 widget children, and label_11 is the 23rd of them.
    QCOMPARE(top.size(), 27);
    QCOMPARE(top.indexOf("label_11"), 22);
    QVERIFY(top.indexOf("frame_FindLargeFiles") < top.indexOf("label_12"));
    QVERIFY(top.indexOf("label_33") < top.indexOf("frame_SystemClean"));
    QCOMPARE(top.last(), QStringLiteral("frame_PrivacyClean"));

    // label_privacyClean is last because setupUi raises it. Removing it must leave the other
    // children exactly in creation order.
    QStringList page = stack(f["frame_PrivacyClean"]);
    QCOMPARE(page.size(), 24);
    QCOMPARE(page.last(), QStringLiteral("label_privacyClean"));
    page.removeLast();
    QStringList created;
    // f.widgets is in creation order, so filtering it by parent gives the order children() would
    // have without the raise.
    for (QWidget *w : f.widgets)
        if (w->parentWidget() == f["frame_PrivacyClean"] && w->objectName() != "label_privacyClean")
            created << w->objectName();
    QCOMPARE(page, created);

    // graphicsView is at the bottom of the cleanup view, so everything created after it lies above
    // it.
    const QStringList view = stack(f["frame_PrivacyCleanupView"]);
    QCOMPARE(view.size(), 10);
    QCOMPARE(view.first(), QStringLiteral("graphicsView"));
    QCOMPARE(view.last(), QStringLiteral("PrivacyContactCleanButton"));
    // The category buttons, not the background picture, get the clicks.
    QCOMPARE(f["frame_PrivacyCleanupView"]->childAt(20, 105), f["PrivacyContactCleanButton"]);
    // childAt returns the topmost child at that point, so the button must lie above the background
    // view.
    QWidget *below = f["frame_PrivacyCleanupView"]->childAt(20, 300);
    // Below the buttons the hit is graphicsView or one of its own children, such as its viewport.
    QVERIFY(f["graphicsView"]->isAncestorOf(below));

    // Elsewhere the stacking is the creation order: the user-data table lies
    // on the tree it overlaps by one pixel.
    QWidget *hit = f["frame_DiskManager_UserData"]->childAt(320, 200);
    QWidget *table = f["frame_DiskManager_UserDataTableWidget"];
    // The point is in frame_DiskManager_UserData's coordinates. The table, created after the tree,
    // is the topmost there.
    QVERIFY(hit == table || table->isAncestorOf(hit));
}

void TestForms::skinPictures()
{
    Form f;
    // QMap keeps keys sorted, so users runs through the pictures alphabetically.
    QMap<QString, QStringList> users;  // picture -> widgets naming it
    for (QWidget *w : f.widgets)
        for (const QString &u : skinUrls(w->styleSheet()))
            users[u] << w->objectName();
    // Counts distinct picture names, not widgets.
    QVERIFY(users.size() > 80);
    QCOMPARE(users.value("MainBottom.png"), QStringList{"lblMainBottom"});
    QCOMPARE(users.value("WhiteBG.PNG"), (QStringList{"label_5", "Frame_DeviceStatus_PhoneNumber"}));
    QCOMPARE(users.value("removeAllDis.png").size(), 10);  // every Remove All button

    // The name checks above run in every build; the resource checks after QSKIP run only when the
    // skin is compiled in.
    if (!skinsCompiledIn())
        QSKIP("the skin pictures are not compiled into this build yet");
    QStringList missing;
    // missing comes out sorted from the QMap, and absent is sorted to match. A lost picture beyond
    // the three, or a present one among them, fails.
    for (auto it = users.cbegin(); it != users.cend(); ++it)
        if (!QFile::exists(":/Skin/" + it.key()))
            missing << it.key();
    missing.sort();
    QStringList absent = kAbsentSkins;
    absent.sort();
    QCOMPARE(missing, absent);
    // The pictures that fill a widget have the widget's size or tile it.
    QCOMPARE(QImage(":/Skin/noDevice.png").size(), QSize(1059, 372));
    QCOMPARE(QImage(":/Skin/MainBottom1.png").size(), QSize(265, 113));
    QCOMPARE(QImage(":/Skin/MainBottom3.png").size(), QSize(264, 113));
}

namespace {

// The window as the main window shows it: 1061 x 634, every page hidden.
void showAsWindow(Form &f)
{
    // Hides every page so that only the chrome and the no-device area show.
    for (const QString &p : kPages)
        f[p]->hide();
    // The fixed size is far smaller than the form's 3461 x 4091 designer size, so widgets placed
    // further out fall outside the window.
    f.dialog.setFixedSize(1061, 634);
    f.dialog.show();
    // Waits until the window is exposed before the callers grab it.
    QVERIFY(QTest::qWaitForWindowExposed(&f.dialog));
}

void saveShot(const QImage &img, const QString &name)
{
    // Screenshots go to TW_FORMS_SHOTS when it is set, else to shots under the working directory.
    // A failed save is not checked.
    const QString dir = qEnvironmentVariable("TW_FORMS_SHOTS", QDir::currentPath() + "/shots");
    QDir().mkpath(dir);
    img.save(dir + "/" + name + ".png");
}

// Whether any pixel of the rectangle differs from the colour at its corner.
bool hasInk(const QImage &img, const QRect &r)
{
    // Compares every pixel of r, both edges included, with its top-left pixel. A 3x2 rectangle
    // checks up to 6 pixels and stops at the first one that differs. r must lie inside the image.
    const QRgb bg = img.pixel(r.topLeft());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (img.pixel(x, y) != bg)
                return true;
    return false;
}

}  // namespace

void TestForms::chromeLooksRight()
{
    Form f;
    showAsWindow(f);
    // grab renders the dialog and its visible children into a pixmap, so the image does not depend
    // on what else is on screen.
    const QImage shot = f.dialog.grab().toImage();
    saveShot(shot, "chrome");
    QCOMPARE(shot.size(), QSize(1061, 634));

    // The title, the two messages, the captions and descriptions show text.
    for (const char *name : {"label_11", "label_12", "label_33", "label_54", "label_57", "label_58", "label_62"}) {
        // Each named widget must be visible, and some pixel in its rectangle must differ from the
        // rectangle's corner pixel.
        QWidget *w = f[name];
        QVERIFY2(w->isVisible(), name);
        QVERIFY2(hasInk(shot, w->geometry()), name);
    }
    // Nothing of the form lies outside the window but label_59 and frame_7.
    for (QObject *o : f.dialog.children()) {
        auto *w = qobject_cast<QWidget *>(o);
        if (!w || w->isHidden())
            continue;
        // A widget counts as inside if its rectangle meets the window at all.
        const bool inside = QRect(0, 0, 1062, 634).intersects(w->geometry());
        QCOMPARE(inside, w->objectName() != "label_59" && w->objectName() != "frame_7");
    }
    if (!skinsCompiledIn())
        QSKIP("skin pictures not compiled in: only the texts are drawn");
    // With the skin, the no-device picture and the tiles cover the page area.
    QVERIFY(hasInk(shot, QRect(2, 143, 1057, 370)));
    for (const char *tile : {"BottomGroup1_Icon", "BottomGroup2", "BottomGroup3", "BottomGroup4"}) {
        // Clipped to the window, since a tile may reach past the window's edge.
        const QRect r = f[tile]->geometry() & QRect(0, 0, 1061, 634);
        // BottomGroup1_Icon uses MainBottom1.png, and BottomGroupN uses MainBottomN.png by its
        // last character, so BottomGroup3 maps to MainBottom3.png.
        const QImage want = QImage(QString(":/Skin/%1.png").arg(QString(tile) == "BottomGroup1_Icon" ? "MainBottom1"
                                      : "MainBottom" + QString(tile).right(1)))
                                .convertToFormat(QImage::Format_ARGB32);
        QVERIFY2(!want.isNull(), tile);
        // A pixel away from the captions matches the picture's own pixel.
        const QPoint at(r.left() + 20, r.top() + 95);
        // The sample point is 20 pixels in from the clipped tile's left and 95 down from its top.
        // The picture is read at the same point relative to the tile's unclipped origin.
        const QColor pic = want.pixelColor(at - f[tile]->geometry().topLeft());
        // Only opaque picture pixels are compared, since a translucent one blends with what lies
        // below it.
        if (pic.alpha() == 255)
            QCOMPARE(shot.pixelColor(at), pic);
    }
}

void TestForms::pagesShowTheirSkins_data()
{
    QTest::addColumn<QString>("page");
    for (const QString &p : kPages)
        QTest::newRow(qPrintable(p)) << p;
}

void TestForms::pagesShowTheirSkins()
{
    QFETCH(QString, page);
    Form f;
    showAsWindow(f);
    QWidget *frame = f[page];
    // As the main window shows a page with a device attached: the messages
    // hidden, the page over the page area, at its size.
    f["label_12"]->hide();
    f["label_33"]->hide();
    // LblNoDevice's position is the top-left of the page area, and each page is shown there at
    // 1060 x 492.
    frame->setGeometry(QRect(f["LblNoDevice"]->pos(), QSize(1060, 492)));
    frame->show();
    QCoreApplication::processEvents();
    const QImage shot = f.dialog.grab().toImage();
    saveShot(shot, page);

    // Every push button of the page's own view (not its hidden-away detail
    // frames) is visible within the window.
    int buttons = 0;
    const QRect window(0, 0, 1061, 634);
    // Counts buttons that lie fully inside the window, are visible and are topmost at their
    // centre.
    for (QPushButton *b : frame->findChildren<QPushButton *>()) {
        const QRect onWindow(b->mapTo(&f.dialog, QPoint(0, 0)), b->size());
        if (!window.contains(onWindow) || !b->isVisible())
            continue;
        // childAt on the dialog returns the deepest child at that point, so a hit on one of the
        // button's own children still counts.
        QWidget *under = f.dialog.childAt(onWindow.center());
        if (under != b && !b->isAncestorOf(under))
            continue;  // covered by a detail frame at its designer place
        ++buttons;
    }
    QVERIFY2(buttons > 0, qPrintable(page));

    if (!skinsCompiledIn())
        QSKIP("skin pictures not compiled in: the page draws only its texts");
    // Where no child covers it, the page shows its background picture,
    // tiled from its top-left corner (inside the one-pixel panel frame).
    const QImage mid = QImage(":/Skin/MainMid.png").convertToFormat(QImage::Format_ARGB32);
    QVERIFY(!mid.isNull());
    int compared = 0;
    // Samples a grid: y from 20 in steps of 37 up to 464 (13 rows) and x from 15 in steps of 53 up
    // to 1022 (20 columns), 260 points. Points covered by a child are skipped.
    for (int y = 20; y < 480; y += 37) {
        for (int x = 15; x < 1040; x += 53) {
            if (frame->childAt(x, y))
                continue;
            // The picture is tiled from (1, 1) inside the frame, so frame point (x, y) shows
            // picture pixel ((x−1) mod width, (y−1) mod height). For example, (15, 20) shows (14,
            // 19) when the picture is larger than that.
            const QColor want = mid.pixelColor((x - 1) % mid.width(), (y - 1) % mid.height());
            if (want.alpha() != 255)
                continue;
            QCOMPARE(shot.pixelColor(frame->mapTo(&f.dialog, QPoint(x, y))), want);
            ++compared;
        }
    }
    // At least one uncovered, opaque point must have been compared, so a page entirely covered by
    // children cannot pass by comparing nothing.
    QVERIFY(compared > 0);
    if (page == "frame_DiskManager") {
        // The overview panel's swatch colours are fixed by the skin.
        QWidget *scan = f["frame_DiskManager_Scan"];
        // The scan panel is stretched over the page and raised above its siblings, so its swatch
        // labels are drawn on top.
        scan->setGeometry(QRect(0, 0, 1060, 492));
        scan->raise();
        QCoreApplication::processEvents();
        const QImage rows = f.dialog.grab().toImage();
        saveShot(rows, "frame_DiskManager_Scan");
        const QList<std::pair<const char *, QColor>> swatches = {
            {"label_72", QColor(255, 128, 111)}, {"label_73", QColor(114, 173, 243)},
            {"label_74", QColor(156, 204, 63)},  {"label_75", QColor(75, 235, 192)},
            {"label_76", QColor(255, 226, 33)},  {"label_77", QColor(240, 159, 255)},
            {"label_78", QColor(204, 63, 133)}};
        for (const auto &[name, colour] : swatches) {
            QWidget *w = f[name];
            // The centre of each swatch label, mapped into dialog coordinates, must show its fixed
            // colour exactly.
            const QPoint c = w->mapTo(&f.dialog, w->rect().center());
            QCOMPARE(rows.pixelColor(c), colour);
        }
    }
}

// The committed forms are what make_form.py makes of the tables.
void TestForms::generatedFormIsCurrent()
{
    // findExecutable searches PATH, and the check skips when no python3 is found.
    const QString python = QStandardPaths::findExecutable("python3");
    if (python.isEmpty())
        QSKIP("python3 is not installed");
    QProcess p;
    // Runs make_form.py with --check. A non-zero exit code fails the test, with the script's error
    // output as the message.
    p.start(python, {QStringLiteral(TW_FORMS_SOURCE_DIR "/make_form.py"), "--check"});
    // waitForFinished returns false if the script is still running after kEventMs, which fails the
    // test.
    QVERIFY(p.waitForFinished(twtest::kEventMs));
    QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
}

// QTEST_MAIN creates a QApplication, which the tests need to build, show and grab widgets.
QTEST_MAIN(TestForms)
#include "tst_forms.moc"
