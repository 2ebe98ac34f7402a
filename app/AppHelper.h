// The program-wide helper object: skin paths, the shared font and palette,
// skin painting, the table and scroll-bar look, image scaling, the text
// formatters and the process helpers.
#pragma once

#include <QFont>
#include <QImage>
#include <QLibrary>
#include <QPalette>
#include <QPixmap>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

class QPainter;
class QTableView;
class QWidget;

class CAppHelper {
public:
    static CAppHelper* Instance();

    // Skins, fonts and palettes (GUI thread). The fonts are in pixels, the
    // size pointSize has at 96 DPI (Fonts.h).
    QString SkinPath(const QString& name) const;
    QFont& SharedFont(bool bold, float pointSize);
    QPalette& SharedTextPalette(int red, int green, int blue);
    QFont MakeTahomaFont(bool bold, float pointSize) const;
    QPalette MakePalette(int red, int green, int blue) const;

    // Painting (GUI thread).
    void DrawNineSlice(int cornerWidth, int cornerHeight, QPixmap* target, const QPixmap& source) const;
    void DrawThreeSlice(QPixmap* target, const QPixmap& source, int leftWidth, int rightWidth) const;
    void DrawRoundedBackground(QPainter* painter, const QString& imageName, int width, int height,
                               int cornerWidth, int cornerHeight) const;

    // The program's table and scroll-bar look (GUI thread).
    void StyleTableWidget(QTableView* table) const;
    void StyleTableView(QTableView* table) const;
    void StyleVerticalScrollBar(QWidget* scrollBar) const;
    void StyleHorizontalScrollBar(QWidget* scrollBar) const;
    static const char* VerticalScrollBarStyle();
    static const char* HorizontalScrollBarStyle();
    static const char* TableHeaderStyle();

    void SetBusy(bool busy) { m_bBusy = busy; }
    bool IsBusy() const { return m_bBusy; }

    QImage ScaleImageToFit(const QString& imagePath, int boxWidth, int boxHeight) const;
    QImage FitImageLetterbox(const char* data, int length) const;

    // Text formatters: stateless, callable from any thread.
    QString SizeText(quint64 bytes) const;
    QString ElapsedText(qint32 seconds) const;
    QString DurationText(quint32 seconds) const;
    QString DurationWords(quint32 seconds) const;
    // Month-day-year hour:minute, or no text for a value that cannot be
    // broken down.
    std::optional<std::wstring> AppleTimeText(qint64 value, bool variant) const;
    // The same as a QString; no text gives an empty string.
    QString AppleTimeString(qint64 value, bool variant) const;
    // The plain text of a text from a backup: its line marks ("<br>",
    // "</br>", a "\r" alone) become line breaks, a block's start or end
    // ("<div>", "</div>") a line break unless a line ended there already,
    // "&nbsp;" a blank, and "\r\n" a "\n". Taken by value: a text handed
    // over whole is edited in place, and what the marks took is given
    // back, as the caller keeps the result.
    QString HtmlToPlainText(QString text) const;
    // The same in place, keeping the string's memory for its next text.
    void StripMarkup(QString* pText) const;

    // Process helpers.
    // true when no backup-tool child of this program runs; with kill set, the
    // first one found is ended.
    bool KillBackupProcess(bool kill);

    // The maker's device helper library: bound on request only; nothing in
    // the program asks for it.
    void LoadDeviceHelperDll();
    int InitDevice();
    bool DeviceStatus();
    QString DeviceName();
    QString DeviceSerialNumber();
    QString DeviceType();
    QString IOSType();
    QString DeviceUID();
    QString BackupPath();

    int CopyAppleSupportDlls();
    int CopyDllsFromFolder(const QString& folder);

    // Raw SQLite page and record reader (stateless; see app/SqlitePageReader.h).
    // The field readers take the size of their destination and never write
    // past it.
    char* ReadHex(FILE* stream, quint64 offset, int count, char* out) const;
    int HexToInt(const char* text, int digits) const;
    int PageType(FILE* stream, quint64 offset) const;
    int IsByte02(FILE* stream, quint64 offset) const;
    int HeaderSizeFor(FILE* stream, quint64 offset) const;
    char* ReadBytes(FILE* stream, char* dest, quint64 offset, int count) const;
    qint64 BigEndianValue(const unsigned char* bytes, int start, int count) const;
    int SerialTypeSize(int type) const;
    int DecodeVarint2(int first, int second) const;
    char* ReadRecordField(FILE* stream, int typePos, int* bodyPos, quint64 recordStart, int bodyStart,
                          char* dest, int destSize) const;
    char* ReadRecordField2(FILE* stream, int typePos, int* bodyPos, quint64 recordStart, int skip,
                           int bodyStart, char* dest, int destSize) const;
    char* ReadVarintField(FILE* stream, int typePos, int* bodyPos, quint64 recordStart, int bodyStart,
                          char* dest, int destSize) const;
    char* ReadVarintField2(FILE* stream, int typePos, int* bodyPos, quint64 recordStart, int skip,
                           int bodyStart, char* dest, int destSize) const;
    int MatchRecordSignature(const char* hex, int kind) const;
    int FindRecordSignature(const char* hex, int kind, int window) const;

private:
    CAppHelper();
    ~CAppHelper();
    CAppHelper(const CAppHelper&) = delete;
    CAppHelper& operator=(const CAppHelper&) = delete;

    using IntFn = int (*)();
    using TextFn = const char* (*)();
    QString CallText(TextFn fn) const;

    QFont m_font;
    QPalette m_palette;
    bool m_bBusy = false;

    QLibrary m_deviceHelperLib;
    IntFn m_pInitDevice = nullptr;
    IntFn m_pGetDeviceStatus = nullptr;
    TextFn m_pGetDeviceUID = nullptr;
    TextFn m_pGetDeviceName = nullptr;
    void* m_pFindAndEndProcess = nullptr;
    TextFn m_pGetBackupPath = nullptr;
    TextFn m_pGetDeviceType = nullptr;
    TextFn m_pGetIOSType = nullptr;
    TextFn m_pGetDeviceSerialNumber = nullptr;
};
