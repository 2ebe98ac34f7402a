// The compiled-in skin set: every image the program names under ":/Skin/"
// is there at its size and in the format its name says, the names the
// program relies on loading nothing are absent, and the pictures can be told
// apart.
#include "resources/Skin/Skins.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QMovie>
#include <QPixmap>
#include <QSet>
#include <QtTest>

namespace {

struct ExpectedImage
{
    // The file name under ":/Skin/", case included.
    const char* name;
    int width;
    int height;
    // 'E' probes near the left edge at mid-height, 'C' probes the centre, and 'N' skips the colour
    // check altogether.
    char probe;
    QRgb colour;
    // This is the largest per-channel difference that Distance may report against colour. A value
    // of 0 demands the exact colour.
    int tolerance;
};

// Every image of the skin table: name, size, where its own colour shows
// (E: left edge middle, C: centre, N: no single colour) and that colour.
static const ExpectedImage kImages[] = {
    {"startScreen.png", 480, 300, 'E', 0x1c4078, 6},
    {"MainTop.png", 9, 142, 'E', 0x244e8c, 12},
    {"MainMid.png", 9, 491, 'E', 0xe8eef5, 12},
    {"MainBottomSmall.png", 9, 61, 'E', 0xd2dce8, 12},
    {"MainBottom1.png", 265, 113, 'E', 0xe1ecf8, 6},
    {"MainBottom2.png", 265, 113, 'E', 0xe4f2e8, 6},
    {"MainBottom3.png", 264, 113, 'E', 0xf6eede, 6},
    {"MainBottom4.png", 265, 113, 'E', 0xf0e6f6, 6},
    {"noDevice.png", 1059, 372, 'E', 0xeef2f7, 6},
    {"window.png", 18, 20, 'E', 0x1e5aaa, 6},
    {"SubForm.png", 240, 130, 'E', 0xf4f6fa, 6},
    {"712.GIF", 128, 128, 'N', 0x2f80ed, 6},
    {"Wait.gif", 16, 16, 'N', 0xff8c00, 6},
    {"ok.png", 16, 16, 'E', 0x2ea043, 6},
    {"BtnMinNormal.png", 38, 23, 'E', 0x3662a0, 6},
    {"BtnMinOver.png", 38, 23, 'E', 0x6e8ebb, 6},
    {"BtnMinPress.png", 38, 23, 'E', 0x284976, 6},
    {"BtnSetNormal.png", 38, 23, 'E', 0x3c7696, 6},
    {"BtnSetOver.png", 38, 23, 'E', 0x739cb3, 6},
    {"BtnSetPress.png", 38, 23, 'E', 0x2c576f, 6},
    {"BtnCloseNormal.png", 38, 23, 'E', 0xc83c3c, 6},
    {"BtnCloseOver.png", 38, 23, 'E', 0xd77373, 6},
    {"BtnClosePress.png", 38, 23, 'E', 0x942c2c, 6},
    {"BtnCommonNormal.png", 99, 27, 'E', 0xb0baca, 6},
    {"BtnCommonHot.png", 99, 27, 'E', 0xc6cdd9, 6},
    {"BtnCommonDown.png", 99, 27, 'E', 0x828a95, 6},
    {"devicestatusNormal.png", 119, 119, 'E', 0x3478c8, 6},
    {"devicestatusOver.png", 119, 119, 'E', 0x6d9ed7, 6},
    {"devicestatusDown.png", 119, 119, 'E', 0x265994, 6},
    {"diskmanagerNormal.png", 119, 119, 'E', 0x2896aa, 6},
    {"diskmanagerOver.png", 119, 119, 'E', 0x64b3c2, 6},
    {"diskmanagerDown.png", 119, 119, 'E', 0x1e6f7e, 6},
    {"privacycleanNom.png", 129, 118, 'E', 0x7850b4, 6},
    {"privacycleanOver.png", 129, 118, 'E', 0x9e81c9, 6},
    {"privacycleanDown.png", 129, 118, 'E', 0x593b85, 6},
    {"SystemCleanupNom.png", 129, 118, 'E', 0x3ca05a, 6},
    {"SystemCleanupOver.png", 129, 118, 'E', 0x73bb88, 6},
    {"SystemCleanupDown.png", 129, 118, 'E', 0x2c7643, 6},
    {"appcleanerNormal.png", 119, 119, 'E', 0xbe7832, 6},
    {"appcleanerOver.png", 119, 119, 'E', 0xd09e6b, 6},
    {"appcleanerDown.png", 119, 119, 'E', 0x8d5925, 6},
    {"findlargefilesNormal.png", 119, 119, 'E', 0xc85078, 6},
    {"findlargefilesOver.png", 119, 119, 'E', 0xd7819e, 6},
    {"findlargefilesDown.png", 119, 119, 'E', 0x943b59, 6},
    {"onecilickcopyNormal.png", 119, 119, 'E', 0x505ac8, 6},
    {"onecilickcopyOver.png", 119, 119, 'E', 0x8188d7, 6},
    {"onecilickcopyDown.png", 119, 119, 'E', 0x3b4394, 6},
    {"generalOver.png", 119, 117, 'E', 0x7aa5d0, 6},
    {"generalDown.png", 119, 117, 'E', 0x34608d, 6},
    {"cleanupNormal.png", 119, 117, 'E', 0x5aaa78, 6},
    {"cleanupOver.png", 119, 117, 'E', 0x88c29e, 6},
    {"cleanupDown.png", 119, 117, 'E', 0x437e59, 6},
    {"oneclickcopyNormal1.png", 119, 117, 'E', 0x966ec8, 6},
    {"oneclickcopyOver1.png", 119, 117, 'E', 0xb397d7, 6},
    {"oneclickcopyDown1.png", 119, 117, 'E', 0x6f5194, 6},
    {"ContactIcon.PNG", 40, 40, 'E', 0x96a0af, 6},
    {"ContactIcon.png", 40, 40, 'E', 0x8ca8bc, 6},
    {"ChatReviceBg.png", 243, 98, 'C', 0xebebeb, 6},
    {"ChatSendBg.png", 244, 85, 'C', 0x98d66e, 6},
    {"ProgressHigh.png", 32, 10, 'C', 0x40aa5a, 6},
    {"ProgressBg.png", 160, 11, 'C', 0xc8ccd2, 6},
    {"LeftArrowNormal.png", 79, 44, 'E', 0x256ec8, 6},
    {"LeftArrowOver.png", 79, 44, 'E', 0x6297d7, 6},
    {"LeftArrowDown.png", 79, 44, 'E', 0x1b5194, 6},
    {"removeNom.png", 119, 44, 'E', 0xeb7823, 6},
    {"removeOver.png", 119, 44, 'E', 0xf19e61, 6},
    {"removeDown.png", 119, 44, 'E', 0xae591a, 6},
    {"removeDis.png", 119, 44, 'E', 0xbe9b82, 6},
    {"removeAllNom.png", 119, 44, 'E', 0xda5c1c, 6},
    {"removeAllOver.png", 119, 44, 'E', 0xe48a5c, 6},
    {"removeAllDown.png", 119, 44, 'E', 0xa14415, 6},
    {"ExportNormal.png", 119, 44, 'E', 0x1e7dd7, 6},
    {"ExportOver.png", 119, 44, 'E', 0x5da1e2, 6},
    {"ExportDown.png", 119, 44, 'E', 0x165c9f, 6},
    {"ExportDis.png", 119, 44, 'E', 0x809cb8, 6},
    {"ExportAllNormal.png", 119, 44, 'E', 0x1464b4, 6},
    {"ExportAllOver.png", 119, 44, 'E', 0x568fc9, 6},
    {"ExportAllDown.png", 119, 44, 'E', 0x0f4a85, 6},
    {"ExportAllDis.png", 119, 44, 'E', 0x7d95ad, 6},
    {"uninstallNom.png", 119, 44, 'E', 0xf58c32, 6},
    {"arrowright.png", 37, 17, 'E', 0x3c8cdc, 6},
    {"arrowrightUnNom.png", 37, 17, 'E', 0xafb2b6, 6},
    {"scanNormal.png", 86, 86, 'E', 0x28a0dc, 6},
    {"scanDown.png", 86, 86, 'E', 0x1e76a3, 6},
    {"scanDis.png", 86, 86, 'E', 0x83a7b9, 6},
    {"doneNormal.png", 86, 86, 'E', 0x32b464, 6},
    {"doneDown.png", 86, 86, 'E', 0x25854a, 6},
    {"SpaceNormal.png", 86, 86, 'E', 0xe66e3c, 6},
    {"SpaceDown.png", 86, 86, 'E', 0xaa512c, 6},
    {"SpaceDis.png", 86, 86, 'E', 0xbc9889, 6},
    {"button_off.png", 28, 16, 'N', 0x4cb95a, 6},
    {"button_on.png", 28, 16, 'N', 0xb9bcc0, 6},
    {"DeviceLogo.png", 24, 30, 'E', 0x3c4655, 6},
    {"DeviceStatuslogo1.png", 108, 37, 'E', 0x5f96d2, 6},
    {"DeviceStatuslogo2.png", 108, 37, 'E', 0x78be78, 6},
    {"DeviceStatuslogo3.png", 108, 37, 'E', 0xe6aa46, 6},
    {"DeviceStatuslogo4.png", 108, 37, 'E', 0xbe78c8, 6},
    {"zicolor.png", 4, 12, 'E', 0x4799f0, 0},
    {"raycolor.png", 4, 12, 'E', 0x9e9e97, 0},
    {"photos_Nom.png", 167, 85, 'E', 0xf0963c, 6},
    {"photos_Enter.png", 167, 85, 'E', 0xf4b373, 6},
    {"photos_Down.png", 167, 85, 'E', 0xb26f2c, 6},
    {"musics_Nom.png", 167, 85, 'E', 0xe6506e, 6},
    {"musics_Enter.png", 167, 85, 'E', 0xed8197, 6},
    {"musics_Down.png", 167, 85, 'E', 0xaa3b51, 6},
    {"userapps_Nom.png", 167, 85, 'E', 0x5a78e6, 6},
    {"userapps_Enter.png", 167, 85, 'E', 0x889eed, 6},
    {"userapps_Down.png", 167, 85, 'E', 0x4359aa, 6},
    {"books_Nom.png", 167, 85, 'E', 0xa06e46, 6},
    {"books_Enter.png", 167, 85, 'E', 0xbb977a, 6},
    {"books_Down.png", 167, 85, 'E', 0x765134, 6},
    {"systemapps_Nom.png", 167, 85, 'E', 0x6e788c, 6},
    {"systemapps_Enter.png", 167, 85, 'E', 0x979eac, 6},
    {"systemapps_Down.png", 167, 85, 'E', 0x515968, 6},
    {"Video_Nom.jpg", 167, 85, 'E', 0x3caaa0, 16},
    {"videos_Enter.png", 167, 85, 'E', 0x73c2bb, 6},
    {"videos_Down.png", 167, 85, 'E', 0x2c7e76, 6},
    {"userdata_Nom.png", 194, 172, 'E', 0x46a06e, 6},
    {"userdata_Enter.png", 194, 172, 'E', 0x7abb97, 6},
    {"userdata_Down.png", 194, 172, 'E', 0x347651, 6},
    {"diskshot.png", 155, 143, 'N', 0x96c8f0, 6},
    {"DiskManagerSmall.png", 80, 80, 'N', 0x8cc0ec, 6},
    {"DiskMangerFrameBg.PNG", 863, 145, 'E', 0xeceef0, 6},
    {"DiskManager_Photos.png", 14, 14, 'E', 0xff806f, 0},
    {"DiskManager_Music.png", 14, 14, 'E', 0x72adf3, 0},
    {"DiskManager_Videos.png", 14, 14, 'E', 0x9ccc3f, 0},
    {"DiskManager_Books.png", 14, 14, 'E', 0x4bebc0, 0},
    {"DiskManager_UseApps.png", 14, 14, 'E', 0xffe221, 0},
    {"DiskManager_SystemApp.png", 14, 14, 'E', 0xf09fff, 0},
    {"DiskManager_UseData.png", 14, 14, 'E', 0xcc3f85, 0},
    {"MusicLogo.PNG", 84, 79, 'N', 0x121212, 6},
    {"videoLogo.png", 70, 70, 'N', 0x46505f, 6},
    {"OneClickCopyLogo.png", 64, 64, 'E', 0x6068dc, 6},
    {"AppCleanerLogo.png", 64, 64, 'E', 0xcc863e, 6},
    {"FindLargeFilesLogo.png", 64, 64, 'E', 0xd45e88, 6},
    {"privacy_pic.png", 81, 64, 'E', 0x845cc0, 6},
    {"privacybackground.png", 272, 291, 'E', 0xf4f0fa, 6},
    {"ContactCleanup_Nom.png", 272, 29, 'E', 0x7896d2, 6},
    {"ContactCleanup_Enter.png", 272, 29, 'E', 0x9eb3df, 6},
    {"ContactCleanup_Down.png", 272, 29, 'E', 0x596f9b, 6},
    {"MessageCleanup_Nom.png", 272, 29, 'E', 0x64b496, 6},
    {"MessageCleanup_Enter.png", 272, 29, 'E', 0x8fc9b3, 6},
    {"MessageCleanup_Down.png", 272, 29, 'E', 0x4a856f, 6},
    {"MessageAttachmentCleanup_Nom.png", 272, 29, 'E', 0xbe965a, 6},
    {"MessageAttachmentCleanup_Enter.png", 272, 29, 'E', 0xd0b388, 6},
    {"MessageAttachmentCleanup_Down.png", 272, 29, 'E', 0x8d6f43, 6},
    {"WebCacheCleanup_Nom.png", 272, 29, 'E', 0x9678c8, 6},
    {"WebCacheCleanup_Enter.png", 272, 29, 'E', 0xb39ed7, 6},
    {"WebCacheCleanup_Down.png", 272, 29, 'E', 0x6f5994, 6},
    {"CallHistoryCleanup_Nom.png", 272, 29, 'E', 0xc8788c, 6},
    {"CallHistoryCleanup_Enter.png", 272, 29, 'E', 0xd79eac, 6},
    {"CallHistoryCleanup_Down.png", 272, 29, 'E', 0x945968, 6},
    {"HeaderViewDown.png", 12, 12, 'C', 0xffffff, 6},
    {"HeaderViewUp.png", 12, 12, 'C', 0xecf6ff, 6},
    {"SrollVBG.png", 16, 16, 'E', 0xe1e4e8, 12},
    {"SrollVNormal.png", 16, 32, 'E', 0xa8b8ce, 6},
    {"SrollVHot.png", 16, 32, 'E', 0xc0ccdc, 6},
    {"SrollVDown.png", 16, 32, 'E', 0x7c8898, 6},
    {"SrollUpNormal.png", 16, 16, 'E', 0xbec8d7, 6},
    {"SrollUpHot.png", 16, 16, 'E', 0xd0d7e2, 6},
    {"SrollUpDown.png", 16, 16, 'E', 0x8d949f, 6},
    {"SrollDownNormal.png", 16, 16, 'E', 0xb8cec8, 6},
    {"SrollDownHot.png", 16, 16, 'E', 0xccdcd7, 6},
    {"SrollDownDown.png", 16, 16, 'E', 0x889894, 6},
    {"SrollHBG.png", 16, 16, 'E', 0xdde2e5, 12},
    {"SrollHNormal.png", 32, 16, 'E', 0xb0bed4, 6},
    {"SrollHHot.png", 32, 16, 'E', 0xc6d0e0, 6},
    {"SrollHDown.png", 32, 16, 'E', 0x828d9d, 6},
    {"SrollLeftNormal.png", 16, 16, 'E', 0xc4bed7, 6},
    {"SrollLeftHot.png", 16, 16, 'E', 0xd5d0e2, 6},
    {"SrollLeftDown.png", 16, 16, 'E', 0x918d9f, 6},
    {"SrollRightNormal.png", 16, 16, 'E', 0xccc4b8, 6},
    {"SrollRightHot.png", 16, 16, 'E', 0xdad5cc, 6},
    {"SrollRightDown.png", 16, 16, 'E', 0x979188, 6},
    {"Others.png", 32, 32, 'E', 0x808080, 6},
    {"Calculatorapp.tiff", 32, 32, 'E', 0xff9500, 6},
    {"CalendarOfficialapp.tiff", 32, 32, 'E', 0xe83c32, 6},
    {"Cameraapp.tiff", 32, 32, 'E', 0x5a5a64, 6},
    {"Clockapp.tiff", 32, 32, 'E', 0x1e1e24, 6},
    {"Contactsapp.tiff", 32, 32, 'E', 0x966e50, 6},
    {"FaceTimeapp.tiff", 32, 32, 'E', 0x3cc85a, 6},
    {"GameCenterapp.tiff", 32, 32, 'E', 0xaa5adc, 6},
    {"Mailapp.tiff", 32, 32, 'E', 0x1e8cfa, 6},
    {"Mapsapp.tiff", 32, 32, 'E', 0x6ebe78, 6},
    {"Messagesapp.tiff", 32, 32, 'E', 0x50d26e, 6},
    {"Musicapp.tiff", 32, 32, 'E', 0xfa3c64, 6},
    {"Notesapp.tiff", 32, 32, 'E', 0xfad23c, 6},
    {"Passbookapp.tiff", 32, 32, 'E', 0x146eaa, 6},
    {"Phoneapp.tiff", 32, 32, 'E', 0x28b446, 6},
    {"Photosapp.tiff", 32, 32, 'E', 0xfab428, 6},
    {"Remindersapp.tiff", 32, 32, 'E', 0xf5f5f0, 6},
    {"Safariapp.tiff", 32, 32, 'E', 0x1478e6, 6},
    {"Settingsapp.tiff", 32, 32, 'E', 0x8c9196, 6},
    {"Videosapp.tiff", 32, 32, 'E', 0x283c8c, 6},
    {"Stocksapp.tiff", 32, 32, 'E', 0x141414, 6},
    {"Weatherapp.tiff", 32, 32, 'E', 0x50aaf0, 6},
    {"Folder.png", 16, 16, 'E', 0xebbe50, 6},
    {"BackupDeviceBG.PNG", 819, 540, 'E', 0xecf2fa, 6},
    {"BackupDeviceFinish.PNG", 44, 44, 'E', 0x3caf50, 6},
};

// Names the program uses that must load nothing.
static const char* const kAbsent[] = {
    "MainBottom.png", "WhiteBG.PNG", "removeAllDis.png",
    "BtnMenuNormal.png", "BtnMenuOver.png", "BtnMenuPress.png",
    "StartScanNormal.png", "StartScanOver.png", "StartScanPress.png",
    "StartScanDisabled.png", "HomeNormal.png", "HomeOver.png",
    "HomePress.png", "HomeDisabled.png", "RecoverNormal.png",
    "RecoverPress.png", "RecoverDisabled.png", "backupbutton.png",
    "BtnBackupBroswerNormal.png", "BtnBackupBroswerOver.png", "BtnBackupBroswerDis.png",
    "Fixissues.png", "FixissuesOver.png", "BtnCommonDisabled.png",
    "calendarreminderNormal.png", "calendarreminderDown.png", "calendarreminderDisEnabled.png",
    "CallHistroyNormal.png", "CallHistroyDown.png", "CallHistroyDisEnabled.png",
    "contactNormal.png", "contactDown.png", "contactDisEnabled.png",
    "PhotoVideoNormal.png", "PhotoVideoDown.png", "PhotoVideoDisEnabled.png",
    "noteNormal.png", "noteDown.png", "noteDisEnabled.png",
    "safaribookmarkNormal.png", "safaribookmarkDown.png", "safaribookmarkDisEnabled.png",
    "messageNormal.png", "messageDown.png", "messageDisenabled.png",
    "videoIcon.png", "unCheckNormal.png", "checkNormal.png",
    "PartiallyCheckedNormal.png", "TreeRoot.png", "TreePhoto.png",
    "TreeBookMark.png", "TreeCalender.png", "TreeContact.png",
    "TreeMessage.png", "TreeNote.png", "TreeCallHistory.png",
    "TreeVideo.png", "TreeBG.png", "SystemLibraryBG.png",
    "smalllogo.png", "fileTranfer.png", "fileClean.png",
    "back_upGround.png", "backupBroswer.png",
};

// For 'C' the probe is the centre. For any other probe it is column min(3, width - 1) at
// mid-height. For example, window.png at 18 x 20 gives (3, 10), and zicolor.png at 4 x 12 gives
// (3, 6).
QPoint ProbePoint(const ExpectedImage& e)
{
    if (e.probe == 'C') return QPoint(e.width / 2, e.height / 2);
    return QPoint(qMin(3, e.width - 1), e.height / 2);
}

// Returns the largest single-channel difference and ignores alpha. For example, 0x1c4078 against
// 0x1e4078 gives 2.
int Distance(QRgb a, QRgb b)
{
    return qMax(qAbs(qRed(a) - qRed(b)), qMax(qAbs(qGreen(a) - qGreen(b)), qAbs(qBlue(a) - qBlue(b))));
}

// Converting to ARGB32 makes pixel() report alpha the same way for every source format.
QImage Load(const QString& name)
{
    return QImage(QStringLiteral(":/Skin/") + name).convertToFormat(QImage::Format_ARGB32);
}

// Lowercasing makes "Up.PNG" and "712.GIF" map to "png" and "gif". Only "jpg" is renamed, because
// QImageReader calls that format "jpeg".
QString FormatForName(const QString& name)
{
    const QString suffix = QFileInfo(name).suffix().toLower();
    if (suffix == "jpg") return "jpeg";
    return suffix;
}

} // namespace

class TestSkinResources : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void imageLoadsAtItsSize_data();
    void imageLoadsAtItsSize();
    void resourceFolderHoldsExactlyTheTable();
    void absentNamesLoadNothing_data();
    void absentNamesLoadNothing();
    void pathWithoutSlashAfterColonResolves();
    void namesAreCaseSensitive();
    void styleSheetBackgroundsResolve();
    void imagesAreAllDistinct();
    void stateFamiliesDiffer_data();
    void stateFamiliesDiffer();
    void marksWhereThePartsPutThem();
    void animationsPlay_data();
    void animationsPlay();
    void systemAppIconsLoadAsIcons();
};

// Registers the resources twice and checks that a known image is still reachable afterwards.
void TestSkinResources::initTestCase()
{
    // Linking the object library registers the resources already; the
    // helper must be harmless on top of that.
    TwInitSkins();
    TwInitSkins();
    QVERIFY(QFile::exists(":/Skin/MainMid.png"));
}

void TestSkinResources::imageLoadsAtItsSize_data()
{
    QTest::addColumn<int>("index");
    // There is one data row per table entry, named by its file, so a failure names the image at
    // fault.
    for (int i = 0; i < int(sizeof kImages / sizeof kImages[0]); ++i)
        QTest::newRow(kImages[i].name) << i;
}

void TestSkinResources::imageLoadsAtItsSize()
{
    QFETCH(int, index);
    const ExpectedImage& e = kImages[index];
    const QString path = QStringLiteral(":/Skin/") + e.name;
    QImageReader reader(path);
    QVERIFY2(reader.canRead(), qPrintable(path + ": " + reader.errorString()));
    // The reader detects the format from the content, so a picture whose data does not match its
    // suffix fails here even when it loads.
    QCOMPARE(QString::fromLatin1(reader.format()), FormatForName(e.name));
    const QImage img = reader.read().convertToFormat(QImage::Format_ARGB32);
    QVERIFY2(!img.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(img.size(), QSize(e.width, e.height));
    // The image must load as a QPixmap too, since widgets take their skins that way.
    QVERIFY(!QPixmap(path).isNull());
    // Images marked 'N' have no single colour to probe, so only their format and size are checked.
    if (e.probe != 'N') {
        const QRgb got = img.pixel(ProbePoint(e));
        // The probe must be fully opaque before its colour is compared, so a transparent pixel
        // cannot pass on its colour channels alone.
        QVERIFY2(qAlpha(got) == 255, qPrintable(QString("alpha %1").arg(qAlpha(got))));
        QVERIFY2(Distance(got, e.colour) <= e.tolerance,
                 qPrintable(QString("#%1 instead of #%2").arg(got & 0xffffff, 6, 16, QChar('0')).arg(e.colour, 6, 16, QChar('0'))));
    }
}

void TestSkinResources::resourceFolderHoldsExactlyTheTable()
{
    QSet<QString> expected;
    for (const ExpectedImage& e : kImages) expected.insert(e.name);
    QSet<QString> found;
    QDirIterator it(":/Skin", QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        // A file in a sub-folder would have a longer path than ":/Skin/" plus its name.
        QCOMPARE(it.filePath(), ":/Skin/" + it.fileName());  // nothing in sub-folders
        found.insert(it.fileName());
    }
    // QSet::subtract changes found in place, which is why found is cleared before the second walk.
    // Any name left over is a resource that is not in the table.
    QCOMPARE(found.subtract(expected), QSet<QString>());
    found.clear();
    QDirIterator again(":/Skin", QDir::Files);
    while (again.hasNext()) found.insert(QFileInfo(again.next()).fileName());
    // The second walk is flat, and every table name must be among its files. This last subtract
    // consumes expected, which is not used again.
    QCOMPARE(expected.subtract(found), QSet<QString>());
}

void TestSkinResources::absentNamesLoadNothing_data()
{
    QTest::addColumn<QString>("name");
    // There is one row per name that must not resolve.
    for (const char* name : kAbsent) QTest::newRow(name) << QString::fromLatin1(name);
}

void TestSkinResources::absentNamesLoadNothing()
{
    QFETCH(QString, name);
    // Both path spellings, with and without the slash after the colon, must find nothing, and the
    // pixmap must come out null.
    QVERIFY(!QFile::exists(":/Skin/" + name));
    QVERIFY(!QFile::exists(":Skin/" + name));
    QVERIFY(QPixmap(":/Skin/" + name).isNull());
}

void TestSkinResources::pathWithoutSlashAfterColonResolves()
{
    // Some widgets write ":Skin/..." without the slash.
    for (const char* name : {"Folder.png", "window.png", "ProgressHigh.png", "ProgressBg.png"}) {
        // The ":Skin/" spelling must load the same pixels as ":/Skin/", because QImage comparison
        // checks the content and not just success.
        const QImage a(QStringLiteral(":Skin/") + name);
        QVERIFY2(!a.isNull(), name);
        QCOMPARE(a, QImage(QStringLiteral(":/Skin/") + name));
    }
}

void TestSkinResources::namesAreCaseSensitive()
{
    QVERIFY(QFile::exists(":/Skin/MusicLogo.PNG"));
    QVERIFY(!QFile::exists(":/Skin/MusicLogo.png"));
    QVERIFY(QFile::exists(":/Skin/DiskMangerFrameBg.PNG"));
    QVERIFY(!QFile::exists(":/Skin/DiskMangerFrameBg.png"));
    QVERIFY(QFile::exists(":/Skin/712.GIF"));
    QVERIFY(!QFile::exists(":/Skin/712.gif"));
    // The videos button's normal picture is a JPEG with its own stem.
    QVERIFY(QFile::exists(":/Skin/Video_Nom.jpg"));
    QVERIFY(!QFile::exists(":/Skin/videos_Nom.png"));
    QVERIFY(!QFile::exists(":/Skin/Video_Nom.png"));
    // The contact icon is named both ways by the program.
    QVERIFY(QFile::exists(":/Skin/ContactIcon.PNG"));
    // Both spellings exist as separate resources with their own table colours, so neither is a
    // case-insensitive match of the other.
    QVERIFY(QFile::exists(":/Skin/ContactIcon.png"));
}

void TestSkinResources::styleSheetBackgroundsResolve()
{
    // When drawn is false, the sheet names an image that is absent, and the label must paint
    // nothing at the probe.
    struct Case { const char* sheet; QSize size; QRgb expect; bool drawn; };
    const Case cases[] = {
        {"background-image: url(:/Skin/zicolor.png);", {54, 9}, qRgb(71, 153, 240), true},
        {"background-image: url(:/Skin/raycolor.png);", {54, 9}, qRgb(158, 158, 151), true},
        {"background-image: url(:/Skin/DiskManager_Photos.png);", {14, 14}, qRgb(255, 128, 111), true},
        {"background-image: url(:/Skin/WhiteBG.PNG);", {111, 16}, 0, false},
        {"background-image: url(:/Skin/MainBottom.png);", {100, 20}, 0, false},
    };
    // The canvas starts in this colour, so any pixel the label does not paint still reads as the
    // sentinel.
    const QRgb sentinel = qRgb(255, 0, 255);
    for (const Case& c : cases) {
        QLabel label;
        label.setStyleSheet(QString::fromLatin1(c.sheet));
        // The labels are wider than zicolor.png and raycolor.png, so the probe checks that the
        // four-pixel-wide image repeats across the background.
        label.resize(c.size);
        QImage canvas(c.size, QImage::Format_ARGB32);
        canvas.fill(sentinel);
        // Only DrawChildren is passed and DrawWindowBackground is left out, so the palette fill is
        // skipped and the sentinel survives wherever the sheet draws nothing.
        label.render(&canvas, QPoint(), QRegion(), QWidget::DrawChildren);
        // The probe sits two pixels in from the right at mid-height; for 54 x 9 that is (52, 4).
        // Alpha is forced to opaque so that only the colour is compared.
        const QRgb got = canvas.pixel(c.size.width() - 2, c.size.height() / 2) | 0xff000000u;
        if (c.drawn)
            QVERIFY2(Distance(got, c.expect) <= 1, c.sheet);
        else
            QVERIFY2(got == sentinel, c.sheet);
    }
}

void TestSkinResources::imagesAreAllDistinct()
{
    QHash<QByteArray, QString> seen;
    for (const ExpectedImage& e : kImages) {
        const QImage img = Load(e.name);
        // The SHA-1 hash covers the raw ARGB32 bytes, so two images with identical pixel data
        // collide and are reported by name.
        const QByteArray hash = QCryptographicHash::hash(
            QByteArray(reinterpret_cast<const char*>(img.constBits()), int(img.sizeInBytes())), QCryptographicHash::Sha1);
        QVERIFY2(!seen.contains(hash), qPrintable(QString("%1 equals %2").arg(e.name, seen.value(hash))));
        seen.insert(hash, e.name);
    }
    // Each image has a colour of its own.
    QSet<QRgb> colours;
    for (const ExpectedImage& e : kImages) colours.insert(e.colour);
    // Every table entry has its own colour, so the set keeps all of them.
    QCOMPARE(colours.size(), int(sizeof kImages / sizeof kImages[0]));
}

void TestSkinResources::stateFamiliesDiffer_data()
{
    QTest::addColumn<QStringList>("states");
    QTest::newRow("minimise") << QStringList{"BtnMinNormal.png", "BtnMinOver.png", "BtnMinPress.png"};
    QTest::newRow("close") << QStringList{"BtnCloseNormal.png", "BtnCloseOver.png", "BtnClosePress.png"};
    QTest::newRow("text button") << QStringList{"BtnCommonNormal.png", "BtnCommonHot.png", "BtnCommonDown.png"};
    QTest::newRow("device status") << QStringList{"devicestatusNormal.png", "devicestatusOver.png", "devicestatusDown.png"};
    QTest::newRow("privacy clean") << QStringList{"privacycleanNom.png", "privacycleanOver.png", "privacycleanDown.png"};
    QTest::newRow("back") << QStringList{"LeftArrowNormal.png", "LeftArrowOver.png", "LeftArrowDown.png"};
    QTest::newRow("remove") << QStringList{"removeNom.png", "removeOver.png", "removeDown.png", "removeDis.png"};
    QTest::newRow("export all") << QStringList{"ExportAllNormal.png", "ExportAllOver.png", "ExportAllDown.png", "ExportAllDis.png"};
    QTest::newRow("row arrow") << QStringList{"arrowright.png", "arrowrightUnNom.png"};
    QTest::newRow("scan") << QStringList{"scanNormal.png", "scanDown.png", "scanDis.png"};
    QTest::newRow("space") << QStringList{"SpaceNormal.png", "SpaceDown.png", "SpaceDis.png"};
    QTest::newRow("videos") << QStringList{"Video_Nom.jpg", "videos_Enter.png", "videos_Down.png"};
    QTest::newRow("general") << QStringList{"generalOver.png", "generalDown.png"};
    QTest::newRow("scroll handle") << QStringList{"SrollVNormal.png", "SrollVHot.png", "SrollVDown.png"};
}

void TestSkinResources::stateFamiliesDiffer()
{
    QFETCH(QStringList, states);
    QVector<QRgb> probes;
    for (const QString& name : states) {
        const QImage img = Load(name);
        QVERIFY2(!img.isNull(), qPrintable(name));
        // All states of a family must have the size of the first state, since a button swaps
        // between them in place.
        QCOMPARE(img.size(), Load(states.first()).size());
        // The probe here is the same one ProbePoint uses for 'E' entries.
        probes.append(img.pixel(qMin(3, img.width() - 1), img.height() / 2));
    }
    for (int i = 0; i < probes.size(); ++i)
        for (int j = i + 1; j < probes.size(); ++j)
            QVERIFY2(Distance(probes[i], probes[j]) >= 20, qPrintable(states[i] + " vs " + states[j]));
}

void TestSkinResources::marksWhereThePartsPutThem()
{
    // The Disk Manager panel: red, blue, green and yellow marks, 9 x 9.
    const QImage panel = Load("DiskMangerFrameBg.PNG");
    // These are the top-left corners of the four 9 x 9 marks. Each colour is read at the centre,
    // +4 in each direction.
    const QPoint marks[] = {{57, 51}, {249, 51}, {453, 51}, {672, 51}};
    const QRgb red = panel.pixel(marks[0] + QPoint(4, 4)), blue = panel.pixel(marks[1] + QPoint(4, 4)),
               green = panel.pixel(marks[2] + QPoint(4, 4)), yellow = panel.pixel(marks[3] + QPoint(4, 4));
    QVERIFY(qRed(red) > 200 && qGreen(red) < 80 && qBlue(red) < 80);
    QVERIFY(qBlue(blue) > 200 && qRed(blue) < 80);
    QVERIFY(qGreen(green) > 150 && qRed(green) < 80 && qBlue(green) < 100);
    QVERIFY(qRed(yellow) > 200 && qGreen(yellow) > 180 && qBlue(yellow) < 60);
    for (const QPoint& m : marks) {
        // Opposite corners of the square share the mark colour, and the pixel just past its right
        // edge differs from the centre. Together these bound the mark to 9 pixels wide.
        QCOMPARE(panel.pixel(m + QPoint(0, 8)), panel.pixel(m + QPoint(8, 0)));  // full 9 x 9 square
        QVERIFY(panel.pixel(m + QPoint(9, 4)) != panel.pixel(m + QPoint(4, 4)));
    }

    // The four tiles under the no-device view: where the window writes a
    // tile's name and description (label_54 ... label_62, relative to the
    // tile), the picture is its plain ground, so no emblem collides with them.
    const struct {
        const char* name;
        QRgb ground;
        QRect caption;
        QRect description;
    } tiles[] = {
        {"MainBottom1.png", 0xe1ecf8, QRect(108, 21, 91, 16), QRect(108, 41, 140, 50)},
        {"MainBottom2.png", 0xe4f2e8, QRect(93, 21, 91, 16), QRect(93, 41, 140, 70)},
        {"MainBottom3.png", 0xf6eede, QRect(94, 21, 91, 16), QRect(94, 41, 140, 50)},
        {"MainBottom4.png", 0xf0e6f6, QRect(87, 21, 91, 16), QRect(87, 41, 151, 50)},
    };
    for (const auto& tile : tiles) {
        const QImage img = Load(tile.name);
        for (const QRect& text : {tile.caption, tile.description}) {
            // The text rectangles are clipped to the image shrunk by one pixel on each side, so
            // the tile's outer border row and column are not checked and no read falls outside the
            // image.
            const QRect r = text.intersected(img.rect().adjusted(1, 1, -1, -1));
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    QVERIFY2(Distance(img.pixel(x, y), tile.ground) < 6,
                             qPrintable(QStringLiteral("%1 at %2,%3").arg(QLatin1String(tile.name)).arg(x).arg(y)));
        }
    }

    // The switch pictures: button_off.png is the on position, knob at the right.
    const QImage on = Load("button_off.png"), off = Load("button_on.png");
    // Here on holds button_off.png: a white knob sits at x 20 on the right, and green shows at x 6
    // on the left. off is the reverse, with its knob on the left and grey on the right.
    QVERIFY(Distance(on.pixel(20, 8), qRgb(255, 255, 255)) < 10);
    QVERIFY(Distance(on.pixel(6, 8), qRgb(76, 185, 90)) < 10);
    QVERIFY(Distance(off.pixel(8, 8), qRgb(255, 255, 255)) < 10);
    QVERIFY(Distance(off.pixel(22, 8), qRgb(185, 188, 192)) < 10);

    // Logos: an opaque music logo with white margins, transparent grounds
    // around the film reel and the Disk Manager emblem.
    const QImage music = Load("MusicLogo.PNG");
    // The music logo either has no alpha channel or starts with an opaque corner pixel.
    QVERIFY(!QImage(":/Skin/MusicLogo.PNG").hasAlphaChannel() || music.pixel(0, 0) >> 24 == 255);
    QCOMPARE(music.pixel(1, 1), qRgb(255, 255, 255));
    QVERIFY(Distance(music.pixel(12, 40), qRgb(18, 18, 18)) < 4);
    for (const char* name : {"videoLogo.png", "diskshot.png", "DiskManagerSmall.png"}) {
        const QImage img = Load(name);
        // The top-right corner of each of these logos is fully transparent, while videoLogo.png is
        // opaque at (35, 4).
        QCOMPARE(qAlpha(img.pixel(img.width() - 1, 0)), 0);
    }
    QCOMPARE(qAlpha(Load("videoLogo.png").pixel(35, 4)), 255);

    // Chat bubbles: the received one points left, the sent one right.
    const QImage received = Load("ChatReviceBg.png"), sent = Load("ChatSendBg.png");
    // The received bubble is opaque at the left edge near the top, where its tail is, and
    // transparent lower down on that side. The sent bubble mirrors this on its right edge.
    QVERIFY(qAlpha(received.pixel(4, 24)) > 200);   // the tail
    QCOMPARE(qAlpha(received.pixel(4, 60)), 0);
    QCOMPARE(qAlpha(received.pixel(received.width() - 5, 60)), 255);
    QVERIFY(qAlpha(sent.pixel(sent.width() - 5, 24)) > 200);
    QCOMPARE(qAlpha(sent.pixel(sent.width() - 5, 60)), 0);
    QCOMPARE(qAlpha(sent.pixel(4, 60)), 255);

    // The progress pictures fit the slices that the bar cuts from them.
    const QImage high = Load("ProgressHigh.png"), bg = Load("ProgressBg.png");
    // The bar's slices need ProgressHigh.png to be at least 22 pixels wide and exactly 10 high,
    // and ProgressBg.png to be at least 148 wide.
    QVERIFY(high.width() >= 22 && high.height() == 10);
    QVERIFY(bg.width() >= 148);
    QCOMPARE(qAlpha(high.pixel(0, 0)), 0);      // rounded cap
    QCOMPARE(qAlpha(high.pixel(11, 5)), 255);   // the middle column
}

void TestSkinResources::animationsPlay_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("frames");
    QTest::addColumn<QRgb>("colour");
    QTest::newRow("712") << "712.GIF" << 12 << qRgb(0x2f, 0x80, 0xed);
    QTest::newRow("wait") << "Wait.gif" << 8 << qRgb(0xff, 0x8c, 0x00);
}

void TestSkinResources::animationsPlay()
{
    QFETCH(QString, name);
    QFETCH(int, frames);
    QFETCH(QRgb, colour);
    // The program makes its movies without a format hint.
    QMovie movie(":/Skin/" + name);
    QVERIFY(movie.isValid());
    QCOMPARE(movie.frameCount(), frames);
    QSet<QByteArray> distinct;
    for (int i = 0; i < frames; ++i) {
        QVERIFY(movie.jumpToFrame(i));
        const QImage img = movie.currentImage().convertToFormat(QImage::Format_ARGB32);
        // Every frame keeps a transparent top-left corner.
        QCOMPARE(qAlpha(img.pixel(0, 0)), 0);
        // Each frame holds the head dot in the table's exact colour.
        bool head = false;
        for (int y = 0; y < img.height() && !head; ++y)
            for (int x = 0; x < img.width() && !head; ++x) head = img.pixel(x, y) == (colour | 0xff000000u);
        QVERIFY2(head, qPrintable(QString("frame %1").arg(i)));
        // The raw bytes of each frame go into a set, and the final size check requires every frame
        // to differ from every other one.
        distinct.insert(QByteArray(reinterpret_cast<const char*>(img.constBits()), int(img.sizeInBytes())));
    }
    QCOMPARE(distinct.size(), frames);
}

void TestSkinResources::systemAppIconsLoadAsIcons()
{
    for (const char* name : {"Calculatorapp.tiff", "GameCenterapp.tiff", "Phoneapp.tiff", "Others.png"}) {
        // The TIFF icons must load through QIcon and give a non-null 32 x 32 pixmap, which is how
        // the program shows system apps.
        const QIcon icon(QStringLiteral(":/Skin/") + name);
        QVERIFY2(!icon.isNull() && !icon.pixmap(32, 32).isNull(), name);
    }
}

QTEST_MAIN(TestSkinResources)
#include "tst_skin_resources.moc"
