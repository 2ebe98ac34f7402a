// Skinned buttons and bars: which picture shows in which state, clicks, and
// what reaches the parent.
#include "TestSupport.h"

#include "widgets/ButtonCell.h"
#include "widgets/CommonButton.h"
#include "widgets/UFProgress.h"

#include <QSignalSpy>

using namespace tw_test;

namespace {

// Sends a bare QEvent::Enter straight to the widget, so its hover handling runs without a real
// cursor moving over it.
void Enter(QWidget* w)
{
    QEvent e(QEvent::Enter);
    QApplication::sendEvent(w, &e);
}

// Counterpart of Enter: a bare QEvent::Leave, which the button treats as the pointer going away.
void Leave(QWidget* w)
{
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(w, &e);
}

} // namespace

// QTest runs each private slot as a test, and a slot ending in _data fills the table of rows that
// the slot of the same name without the suffix reads with QFETCH.
class TestButtons : public QObject
{
    Q_OBJECT
private slots:
    void commonButtonImage_data();
    void commonButtonImage();
    void commonButtonPaintsItsSkin_data();
    void commonButtonPaintsItsSkin();
    void commonButtonTilesItsImage();
    void commonButtonCaptionOnly();
    void commonButtonClicks();
    void commonButtonOtherButtonsStayHere();
    void commonButtonConstruction();

    void buttonCellSelectsOnAnyRelease();
    void buttonCellImages();
    void buttonCellCaption();
    void linkLabelReportsRelease();

    void progressFill_data();
    void progressFill();
    void progressPaintsFillAndBackground();
};

// Steps: E enter, L leave, P left press, R left release, S select, U unselect,
// D disable, N enable.
void TestButtons::commonButtonImage_data()
{
    // type is the integer kind passed to CommonButton, steps is a string of the letters above
    // applied left to right, and image is the expected CurrentImageName, where empty means the
    // button shows no picture.
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("image");

    QTest::newRow("close normal") << 4 << "" << "BtnCloseNormal.png";
    QTest::newRow("close hover") << 4 << "E" << "BtnCloseOver.png";
    QTest::newRow("close pressed") << 4 << "EP" << "BtnClosePress.png";
    // After the release the pointer has not left, yet the expected picture is Normal rather than
    // Over, because the release clears hover as well as pressed.
    QTest::newRow("close after click, pointer still over") << 4 << "EPR" << "BtnCloseNormal.png";
    QTest::newRow("close left again") << 4 << "EPRL" << "BtnCloseNormal.png";
    QTest::newRow("close disabled") << 4 << "D" << "BtnCloseNormal.png";
    // The button is disabled before the pointer enters, so the enter does not switch it to the
    // Over picture.
    QTest::newRow("min disabled hovered") << 0 << "DE" << "BtnMinNormal.png";
    QTest::newRow("settings disabled: nothing") << 1 << "D" << "";
    QTest::newRow("nav selected") << 14 << "S" << "devicestatusDown.png";
    QTest::newRow("nav selected under pointer") << 14 << "SE" << "devicestatusOver.png";
    // While selected, leaving returns to the Down picture, not the Normal one.
    QTest::newRow("nav selected, pointer left") << 14 << "SEL" << "devicestatusDown.png";
    QTest::newRow("nav selected after click") << 17 << "SEPR" << "SystemCleanupDown.png";
    QTest::newRow("nav unselected") << 20 << "SU" << "onecilickcopyNormal.png";
    QTest::newRow("nav disabled: nothing") << 19 << "D" << "";
    QTest::newRow("text button disabled") << 9 << "D" << "BtnCommonDisabled.png";
    QTest::newRow("text button hot") << 9 << "E" << "BtnCommonHot.png";
    QTest::newRow("recover hover") << 8 << "E" << "RecoverNormal.png";
    QTest::newRow("browse pressed") << 12 << "EP" << "BtnBackupBroswerOver.png";
    QTest::newRow("caption only") << 10 << "E" << "";
    QTest::newRow("unknown type") << 3 << "" << "";
    // Disable, enable, then enter: re-enabling must bring back the hover response.
    QTest::newRow("re-enabled hover") << 4 << "DNE" << "BtnCloseOver.png";
}

void TestButtons::commonButtonImage()
{
    QFETCH(int, type);
    QFETCH(QString, steps);
    QFETCH(QString, image);

    QWidget parent;
    CommonButton button(type, &parent, QString(), 38, 23);
    parent.show();
    // Each letter is one action on the button, in order; a letter the switch does not know does
    // nothing.
    for (QChar step : steps) {
        switch (step.toLatin1()) {
        case 'E': Enter(&button); break;
        case 'L': Leave(&button); break;
        case 'P': QTest::mousePress(&button, Qt::LeftButton); break;
        case 'R': QTest::mouseRelease(&button, Qt::LeftButton); break;
        case 'S': button.SetSelected(true); break;
        case 'U': button.SetSelected(false); break;
        case 'D': button.setEnabled(false); break;
        case 'N': button.setEnabled(true); break;
        }
    }
    QCOMPARE(button.CurrentImageName(), image);
}

void TestButtons::commonButtonPaintsItsSkin_data()
{
    QTest::addColumn<bool>("enter");
    QTest::addColumn<bool>("press");
    QTest::addColumn<QString>("image");
    QTest::newRow("normal") << false << false << "BtnCloseNormal.png";
    QTest::newRow("hover") << true << false << "BtnCloseOver.png";
    QTest::newRow("pressed") << true << true << "BtnClosePress.png";
}

void TestButtons::commonButtonPaintsItsSkin()
{
    QFETCH(bool, enter);
    QFETCH(bool, press);
    QFETCH(QString, image);
    // The check comes after QFETCH, so every row is skipped when the skin images are not built
    // into the resources.
    TW_REQUIRE_SKIN("BtnCloseNormal.png");

    QWidget parent;
    CommonButton button(4, &parent, QString(), 38, 23);
    parent.show();
    if (enter)
        Enter(&button);
    if (press)
        QTest::mousePress(&button, Qt::LeftButton);

    const QImage skin = Skin(image);
    const QImage shot = Grab(&button);
    // The grab must match the 38 by 23 size passed to the constructor before pixels are compared
    // at the same coordinates as the skin.
    QCOMPARE(shot.size(), QSize(38, 23));
    // Away from the edges, where antialiasing does not reach.
    for (QPoint p : { QPoint(5, 5), QPoint(19, 11), QPoint(30, 17) })
        QCOMPARE(QColor(shot.pixel(p)), QColor(skin.pixel(p)));
    // The three states look different.
    QVERIFY(Skin("BtnCloseNormal.png") != Skin("BtnCloseOver.png"));
}

void TestButtons::commonButtonTilesItsImage()
{
    TW_REQUIRE_SKIN("BtnMinNormal.png");
    const QImage skin = Skin("BtnMinNormal.png");
    QWidget parent;
    // The button is twice the skin's size in each direction, so the picture must repeat; for a 38
    // by 23 skin, p is (19, 11) and the second probe is (57, 34), the same spot in the lower-right
    // copy.
    CommonButton button(0, &parent, QString(), skin.width() * 2, skin.height() * 2);
    parent.show();
    const QImage shot = Grab(&button);
    const QPoint p(skin.width() / 2, skin.height() / 2);
    QCOMPARE(QColor(shot.pixel(p)), QColor(skin.pixel(p)));
    QCOMPARE(QColor(shot.pixel(p + QPoint(skin.width(), skin.height()))), QColor(skin.pixel(p)));
}

void TestButtons::commonButtonCaptionOnly()
{
    QWidget parent;
    // Type 10 has no image (see the "caption only" row), so anything painted comes from the
    // caption alone.
    CommonButton captioned(10, &parent, QStringLiteral("WWW"), 120, 40);
    CommonButton empty(10, &parent, QString(), 120, 40);
    parent.show();

    // Counts opaque pixels whose red and green are both above 200, which picks out light caption
    // text; blue is not checked.
    auto countWhite = [](const QImage& img) {
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (qAlpha(img.pixel(x, y)) == 255 && qRed(img.pixel(x, y)) > 200 && qGreen(img.pixel(x, y)) > 200)
                    ++n;
        return n;
    };
    // The target starts fully transparent, so any pixel the button does not paint keeps alpha 0;
    // pixel (1, 1) checks that no background was drawn.
    QImage shot(120, 40, QImage::Format_ARGB32);
    shot.fill(Qt::transparent);
    captioned.render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
    QVERIFY(countWhite(shot) > 0);
    QCOMPARE(qAlpha(shot.pixel(1, 1)), 0); // no background

    shot.fill(Qt::transparent);
    empty.render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
    // With an empty caption no light pixels are painted at all.
    QCOMPARE(countWhite(shot), 0);
}

void TestButtons::commonButtonClicks()
{
    QWidget parent;
    // The parent is 200 by 100, so (100, 80) lies inside the parent but outside the 38 by 23
    // button at its top-left corner.
    parent.resize(200, 100);
    CommonButton button(4, &parent, QString(), 38, 23);
    parent.show();
    QSignalSpy clicked(&button, &QAbstractButton::clicked);

    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(clicked.count(), 2);

    // Released outside the button: no click.
    QTest::mousePress(&button, Qt::LeftButton);
    QVERIFY(button.IsLeftDown());
    // The release lands outside the button, so clicked is not emitted, but the left-down flag must
    // still be cleared.
    QTest::mouseRelease(&button, Qt::LeftButton, Qt::NoModifier, QPoint(100, 80));
    QCOMPARE(clicked.count(), 2);
    QVERIFY(!button.IsLeftDown());

    // The right button never clicks.
    QTest::mouseClick(&button, Qt::RightButton);
    QCOMPARE(clicked.count(), 2);

    // Keys do not click it either: it never takes focus.
    QCOMPARE(button.focusPolicy(), Qt::NoFocus);
}

void TestButtons::commonButtonOtherButtonsStayHere()
{
    // RecordingParent counts the presses that reach it; a zero count shows the button accepted the
    // right and middle presses instead of passing them up.
    RecordingParent parent;
    CommonButton button(14, &parent, QString(), 119, 119);
    parent.show();

    Enter(&button);
    // A right press keeps the Over picture; only the left button gives the Press picture.
    QTest::mousePress(&button, Qt::RightButton);
    QCOMPARE(parent.nMousePresses, 0);
    QCOMPARE(button.CurrentImageName(), QStringLiteral("devicestatusOver.png"));
    // The release still clears hover and pressed.
    QTest::mouseRelease(&button, Qt::RightButton);
    QCOMPARE(button.CurrentImageName(), QStringLiteral("devicestatusNormal.png"));

    QTest::mousePress(&button, Qt::MiddleButton);
    QCOMPARE(parent.nMousePresses, 0);
}

void TestButtons::commonButtonConstruction()
{
    QWidget parent;
    CommonButton min(0, &parent, QString(), 38, 23);
    CommonButton close(4, &parent, QString(), 38, 23);
    CommonButton nav(20, &parent, QString(), 119, 119);
    QCOMPARE(min.toolTip(), QStringLiteral("Minimize"));
    QCOMPARE(close.toolTip(), QStringLiteral("Close"));
    QVERIFY(nav.toolTip().isEmpty());
    QCOMPARE(nav.size(), QSize(119, 119));
    // Equal minimum and maximum sizes mean the 119 by 119 size is fixed.
    QCOMPARE(nav.minimumSize(), nav.maximumSize());
    QVERIFY(!nav.IsSelected());
    QVERIFY(!nav.IsLeftDown());
}

void TestButtons::buttonCellSelectsOnAnyRelease()
{
    QWidget parent;
    parent.resize(300, 200);
    // A cell of type 3 sizes itself to 91 by 68 without being told a size.
    CButtonCell cell(3, &parent);
    parent.show();
    QCOMPARE(cell.size(), QSize(91, 68));
    // signalsClick carries the cell's type as its first argument, checked as 3 below.
    QSignalSpy cellClicks(&cell, &CButtonCell::signalsClick);
    QSignalSpy clicked(&cell, &QAbstractButton::clicked);

    // Released outside: selected and reported, but no clicked().
    QTest::mousePress(&cell, Qt::LeftButton);
    // The release falls outside the cell, so clicked() stays at zero, yet the cell still selects
    // itself and emits signalsClick.
    QTest::mouseRelease(&cell, Qt::LeftButton, Qt::NoModifier, QPoint(250, 150));
    QVERIFY(cell.IsSelected());
    QCOMPARE(cellClicks.count(), 1);
    QCOMPARE(cellClicks.at(0).at(0).toInt(), 3);
    QCOMPARE(clicked.count(), 0);

    cell.SetSelected(false);
    // A right-button release with no press before it still selects the cell and emits
    // signalsClick.
    QTest::mouseRelease(&cell, Qt::RightButton);
    QVERIFY(cell.IsSelected());
    QCOMPARE(cellClicks.count(), 2);

    // Disabling through SetEnabledState clears the selection, and releases on the cell no longer
    // emit signalsClick.
    cell.SetEnabledState(false);
    QVERIFY(!cell.IsSelected());
    QTest::mouseRelease(&cell, Qt::LeftButton);
    QCOMPARE(cellClicks.count(), 2);
}

void TestButtons::buttonCellImages()
{
    QWidget parent;
    // Types 6 and 8 both start with the same picture, noteNormal.png.
    CButtonCell notes(6, &parent);
    CButtonCell notes2(8, &parent);
    CButtonCell calendar(1, &parent);
    QCOMPARE(notes.CurrentImageName(), notes2.CurrentImageName());
    QCOMPARE(notes.CurrentImageName(), QStringLiteral("noteNormal.png"));

    // Disabled shows the DisEnabled picture, but selecting the cell afterwards switches it to
    // Down.
    calendar.setEnabled(false);
    QCOMPARE(calendar.CurrentImageName(), QStringLiteral("calendarreminderDisEnabled.png"));
    calendar.SetSelected(true);
    QCOMPARE(calendar.CurrentImageName(), QStringLiteral("calendarreminderDown.png"));

    // SelectType selects the matching button of a group only.
    notes.SelectType(6);
    notes2.SelectType(6);
    QVERIFY(notes.IsSelected());
    QVERIFY(!notes2.IsSelected());
}

void TestButtons::buttonCellCaption()
{
    QWidget parent;
    CButtonCell cell(2, &parent);
    // Each AppendCount adds the count in parentheses to the caption, so two calls give "(3)(5)".
    cell.AppendCount(QStringLiteral("3"));
    cell.AppendCount(QStringLiteral("5"));
    QCOMPARE(cell.Caption(), QStringLiteral("(3)(5)"));
    QVERIFY(cell.BusyLabel()->isHidden());
    cell.ShowBusy(true);
    QVERIFY(!cell.BusyLabel()->isHidden());
    // The busy label is 24 by 24 at y 3 and x 92 - 50 = 42.
    QCOMPARE(cell.BusyLabel()->geometry(), QRect(92 - 50, 3, 24, 24));
}

void TestButtons::linkLabelReportsRelease()
{
    RecordingParent parent;
    CLinkLabel label(&parent);
    parent.show();
    QSignalSpy spy(&label, &CLinkLabel::signalsClick);
    // A right release on its own and a left click each emit signalsClick once, giving a count of
    // 2.
    QTest::mouseRelease(&label, Qt::RightButton);
    QTest::mouseClick(&label, Qt::LeftButton);
    QCOMPARE(spy.count(), 2);
}

void TestButtons::progressFill_data()
{
    // width is the bar width in pixels, value the percentage, and fill the expected FillWidth in
    // pixels.
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("fill");
    // 550 × 1 / 100 = 5.5 becomes 5, so the fraction is dropped; 2% gives exactly 11.
    QTest::newRow("1% of 550") << 550 << 1 << 5;
    QTest::newRow("2% of 550") << 550 << 2 << 11;
    QTest::newRow("100% of 550") << 550 << 100 << 550;
    QTest::newRow("150% is not clamped") << 550 << 150 << 825;
    QTest::newRow("0") << 455 << 0 << 0;
}

void TestButtons::progressFill()
{
    QFETCH(int, width);
    QFETCH(int, value);
    QFETCH(int, fill);
    // No parent is needed because only the computed fill width is checked and nothing is painted;
    // the value starts at 0.
    UFProgress bar(width, 10, nullptr);
    QCOMPARE(bar.Value(), 0);
    bar.SetValue(value);
    QCOMPARE(bar.FillWidth(), fill);
}

void TestButtons::progressPaintsFillAndBackground()
{
    TW_REQUIRE_SKIN("ProgressHigh.png");
    TW_REQUIRE_SKIN("ProgressBg.png");
    const QImage high = Skin("ProgressHigh.png");
    const QImage background = Skin("ProgressBg.png");

    QWidget parent;
    // With a width of 550 and a value of 50, the fill covers 275 pixels, so x 100 is inside the
    // fill and x 400 is beyond it.
    UFProgress bar(550, 11, &parent);
    bar.setGeometry(0, 0, 550, 11);
    parent.show();
    bar.SetValue(50);
    const QImage shot = Grab(&bar);

    // Fill: the one-pixel middle column of the strip, stretched.
    QCOMPARE(QColor(shot.pixel(100, 5)), QColor(high.pixel(11, 5)));
    // Beyond the fill: the background's stretched middle.
    QSet<QRgb> middle;
    // Gathers every colour in the background's middle from column 138 to ten short of its right
    // edge, so the check at x 400 holds whichever of those columns the stretch puts there.
    for (int x = 138; x < background.width() - 10; ++x)
        middle.insert(background.pixel(x, 5));
    QVERIFY(middle.contains(shot.pixel(400, 5)));
    // The filled and unfilled parts must also differ in colour, otherwise the two checks above
    // could pass on the same picture.
    QVERIFY(QColor(shot.pixel(100, 5)) != QColor(shot.pixel(400, 5)));
}

QTEST_MAIN(TestButtons)
#include "tst_buttons.moc"
