#pragma once
#include "app/ui/CVellumarkDlg.h"
#include "common/AppClock.h"
#include "common/Clock.h"
#include "joblist/FolderScan.h"
#include "platform/ui/DesktopOpen.h"
#include "platform/ui/FileDialogs.h"
#include "platform/ui/MessageBoxes.h"
#include "support/Pump.h"
#include "support/TestDirs.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <deque>
#include <limits>
#include <memory>

// A main window on the offscreen platform with a temporary module folder, the
// fake merge program installed as its tool, every dialog answered by the
// test: message boxes from `answers` (No when it runs out), file dialogs from
// `chosenFiles`; and a manual clock, running freely, as the program's clock.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("VELLUMARK_UPDATE_URL", ""); // no update request
        ASSERT_TRUE(QFile::exists(QStringLiteral(VM_BIN_DIR "/fake_tolvax")));
        ASSERT_TRUE(QFile::link(QStringLiteral(VM_BIN_DIR "/fake_tolvax"), module.File("tolvax")));
        MessageBoxes::SetHandlerForTesting([this](const MessageBoxes::Request& r) {
            boxes.push_back(r);
            if (answers.empty())
                return false;
            const bool answer = answers.front();
            answers.pop_front();
            return answer;
        });
        FileDialogs::SetHandlerForTesting([this](const FileDialogs::Request& r) {
            fileRequests.push_back(r);
            if (chosenFiles.empty())
                return QString();
            const QString f = chosenFiles.front();
            chosenFiles.pop_front();
            return f;
        });
        DesktopOpen::SetHandlerForTesting([this](const QUrl& url) {
            opened.push_back(url);
            return desktopOpens;
        });
        window = std::make_unique<CVellumarkDlg>();
        window->OnInitDialog();
        window->show();
    }

    void TearDown() override
    {
        if (window && !window->IsClosing())
            window->RunCloseSequence(false);
        window.reset();
        MessageBoxes::SetHandlerForTesting({});
        FileDialogs::SetHandlerForTesting({});
        DesktopOpen::SetHandlerForTesting({});
    }

    // A folder under the work folder holding `pdfs` PDF files and, when given,
    // a fake.conf telling the fake tool what to do.
    QString MakeFolder(const QString& relative, int pdfs, const QByteArray& fakeConf = {})
    {
        const QString dir = work.path() + QLatin1Char('/') + relative;
        QDir().mkpath(dir);
        for (int i = 0; i < pdfs; ++i)
            WriteAll(dir + QStringLiteral("/%1.pdf").arg(i), "%PDF-1.4\n");
        if (!fakeConf.isEmpty())
            WriteAll(dir + QStringLiteral("/fake.conf"), fakeConf);
        return dir;
    }

    void ScanAndWait(const QString& root)
    {
        window->AddFolder(root);
        ASSERT_TRUE(PumpUntil([&] { return !window->Scanner().IsRunning(); }, 20000));
    }

    // Serves the window until `done` holds, however long the engine takes.
    static void WaitFor(const std::function<bool()>& done) { PumpUntil(done, std::numeric_limits<int>::max()); }

    QStringList Messages() const
    {
        QStringList texts;
        for (const auto& b : boxes)
            texts << b.text;
        return texts;
    }

    ManualClock clock{ManualClock::Pace::Free};
    ScopedAppClock programClock{clock};
    TempModuleDir module;
    QTemporaryDir work;
    std::unique_ptr<CVellumarkDlg> window;
    QList<MessageBoxes::Request> boxes;
    std::deque<bool> answers;
    std::deque<QString> chosenFiles;
    QList<FileDialogs::Request> fileRequests;
    QList<QUrl> opened;
    bool desktopOpens = true; // whether the desktop has a handler for what is opened
};
