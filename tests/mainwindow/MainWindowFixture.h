#pragma once
// A main window on simulated devices: a temporary devices folder, a registry
// file naming this build's platform libraries, a prompt that answers for the
// user, and helpers to find the form's widgets and wait for attach/detach.

#include "tests/support/Waits.h"
#include "mainwindow/MainForm.h"
#include "app/StartUp.h"
#include "app/Prompt.h"
#include "platform/devimage/DeviceImage.h"
#include "platform/registry/Registry.h"
#include "tests/support/TestDevices.h"
#include "tests/support/WhenTrue.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTest>

#include <functional>
#include <memory>

class CFakePrompt : public amd::IPrompt {
public:
    bool Confirm(QWidget*, const QString&, const QString& text) override
    {
        confirms << text;
        if (onConfirm)
            onConfirm();
        return confirmAnswer;
    }
    void Warn(QWidget*, const QString&, const QString& text) override { warnings << text; }
    // Recorded as a confirmation of the text it has when asked; onAskWhile,
    // when set, stands for the box while it is up (it may let the reason
    // end meanwhile) and gives the answer.
    Answer AskWhile(QWidget* parent, const QString& title, const std::function<QString()>& question) override
    {
        if (!onAskWhile)
            return IPrompt::AskWhile(parent, title, question);
        const QString text = question();
        if (text.isEmpty())
            return Answer::Gone;
        confirms << text;
        return onAskWhile(question);
    }
    QString ChooseFolder(QWidget*, const QString&, const QString&) override
    {
        ++folderRequests;
        if (onChooseFolder)
            onChooseFolder();
        return folder;
    }
    void Clear()
    {
        confirms.clear();
        warnings.clear();
        folderRequests = 0;
        onConfirm = nullptr;
        onChooseFolder = nullptr;
        onAskWhile = nullptr;
        confirmAnswer = true;
    }

    bool confirmAnswer = true;
    std::function<void()> onConfirm;
    std::function<void()> onChooseFolder;  // while the folder dialog is open
    std::function<Answer(const std::function<QString()>& question)> onAskWhile;
    QStringList confirms;
    QStringList warnings;
    QString folder;
    int folderRequests = 0;
};

class CMainWindowFixture {
public:
    // Call from initTestCase: everything the window reads from outside
    // (registry, devices, temporary folder) points into one temporary folder.
    bool Init()
    {
        if (!m_tmp.isValid())
            return false;
        m_strDevices = m_tmp.filePath(QStringLiteral("devices"));
        QDir().mkpath(m_strDevices);
        QDir().mkpath(m_tmp.filePath(QStringLiteral("tmp")));
        qputenv("TMPDIR", QFile::encodeName(m_tmp.filePath(QStringLiteral("tmp"))));
        const QString ini = twtest::WriteTestRegistry(m_tmp.filePath(QStringLiteral("registry.ini")), m_strDevices);
        if (ini.isEmpty())
            return false;
        if (!m_strDrive.isEmpty()) {
            QFile registry(ini);
            if (!registry.open(QIODevice::Append))
                return false;
            registry.write("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick]\nBackupDriveRoot=" + m_strDrive.toUtf8() + "\n");
        }
        qputenv("TARNWICK_REGISTRY", QFile::encodeName(ini));
        twreg::Reload();
        amd::SetPrompt(&prompt);
        // As the program does before its window.
        tw::SetUpApplication(qApp);
        return ShowWindow();
    }

    // A new window, started as the program starts it: shown first, its
    // pages made after the first paint. True once they are.
    bool ShowWindow()
    {
        window = std::make_unique<amd::CMainForm>(nullptr, amd::CMainForm::Pages::AfterFirstPaint);
        window->show();
        return QTest::qWaitFor([&] { return window->PagesMade(); }, twtest::kEventMs);
    }

    void Cleanup()
    {
        window.reset();
        amd::SetPrompt(nullptr);
    }

    QString Path(const QString& name) const { return m_tmp.filePath(name); }

    // Call before Init: documents (the One-Click Copy folder) and backups go
    // to folders of the test: HOME is "home" and the backup drive "drive".
    // The environment is set before the window starts the device library,
    // whose thread reads it. False when they cannot be made.
    bool UseOwnHomeAndBackupDrive()
    {
        const QString home = Path(QStringLiteral("home"));
        const QString drive = Path(QStringLiteral("drive"));
        if (window || !QDir().mkpath(home + QStringLiteral("/.config")) || !QDir().mkpath(drive))
            return false;
        qputenv("HOME", QFile::encodeName(home));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/.config")));
        m_strDrive = drive;
        return true;
    }
    QString DevicesDir() const { return m_strDevices; }

    template <typename T>
    T* W(const char* name) const
    {
        T* w = window->findChild<T*>(QLatin1String(name));
        if (!w)
            qWarning("no widget %s", name);
        return w;
    }

    // Whether a row of the table is hidden: a removal loop hides the row of
    // each file it removed.
    static bool AnyRowHidden(const QTableWidget* table)
    {
        for (int r = 0; r < table->rowCount(); ++r)
            if (table->isRowHidden(r))
                return true;
        return false;
    }

    // Calls one of the window's slots by name (the slots without a control
    // of their own, such as the top buttons that carry no object name).
    void Invoke(const char* slot) { QMetaObject::invokeMethod(window.get(), slot, Qt::DirectConnection); }

    bool AttachAndWait(twdev::DeviceImage& image, const QString& deviceName)
    {
        image.Attach();
        QLabel* name = W<QLabel>("Frame_DeviceStatus_lblDeviceName");
        QFrame* page = W<QFrame>("frame_DeviceStatus");
        // The label may already show a device of the same name: wait for the
        // page too, which the previous detach hid.
        return QTest::qWaitFor([&] { return name->text() == deviceName && !page->isHidden(); }, twtest::kEventMs);
    }

    // Takes every phone of the devices folder away (no window need see it).
    bool DetachAll()
    {
        bool all = true;
        for (const QString& name : QDir(m_strDevices).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            all = twdev::DeviceImage(m_strDevices + QLatin1Char('/') + name).Detach() && all;
        return all;
    }

    bool DetachAndWait(twdev::DeviceImage& image)
    {
        image.Detach();
        QLabel* text = W<QLabel>("label_12");
        return QTest::qWaitFor([&] { return !text->isHidden(); }, twtest::kEventMs);
    }

    // Labels of the window that would draw their text as markup although it
    // holds some: text from a device must be shown as it is.
    QStringList LabelsReadingMarkup() const
    {
        QStringList names;
        for (QLabel* label : window->findChildren<QLabel*>()) {
            if (label->textFormat() != Qt::PlainText && Qt::mightBeRichText(label->text()))
                names << label->objectName() + QStringLiteral(": ") + label->text();
        }
        return names;
    }

    CFakePrompt prompt;
    std::unique_ptr<amd::CMainForm> window;

private:
    QTemporaryDir m_tmp;
    QString m_strDevices;
    QString m_strDrive;  // the backup drive the registry names, when the test has its own
};
