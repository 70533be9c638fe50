/*
 * Exercises the update dialog and UpdateChecker with the manifest address taken from an
 * environment variable, pointed either at a local file written by UseManifestFile or at a
 * RawHttpServer. Message boxes and desktop opens are recorded instead of shown, and Controls looks
 * up the dialog's widgets by object name. The dialog is built with mode 0, after a load has filled
 * m_info, or mode 1, when the user opens it empty; checker tests reach the modal dialog through
 * WhenDialogIsModal, since it runs modally from inside the checker's call.
 */
#include "ManifestLoad.h"
#include "RawHttpServer.h"
#include "controls/ui/CHyperLink.h"
#include "platform/ui/DesktopOpen.h"
#include "platform/ui/MessageBoxes.h"
#include "support/Pump.h"
#include "support/TestDirs.h"
#include "update/HttpGlobal.h"
#include "update/ManifestUrl.h"
#include "update/ui/CUpdateInfoDlg.h"
#include "update/ui/UpdateChecker.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

const QString kOwnVersion = QStringLiteral("1.00-20150113");
// Forty characters, which the dialog shows as a line of 33 and a line of 7.
const QString kDescription = QString(40, u'新');

std::string ManifestBody(const QString& version, const QString& downAddr)
{
    // The version and the download address go into the XML as given; the description and date are
    // the same in every manifest.
    return QStringLiteral("<updateinfo><update enable=\"true\" apptype=\"vellumark\"><app ver=\"%1\" "
                          "vdate=\"2015-02-01\"><info>%2</info><downaddr>%3</downaddr></app></update></updateinfo>")
        .arg(version, kDescription, downAddr)
        .toStdString();
}

struct Controls {
    // Each pointer is null when the dialog has no child of that name and type.
    explicit Controls(QWidget* dlg)
        : current(dlg->findChild<QLineEdit*>("currentVersion"))
        , latest(dlg->findChild<QLineEdit*>("latestVersion"))
        , date(dlg->findChild<QLineEdit*>("updateDate"))
        , info(dlg->findChild<QPlainTextEdit*>("description"))
        , link(dlg->findChild<CHyperLink*>("downloadLink"))
        , check(dlg->findChild<QPushButton*>("checkButton"))
        , cancel(dlg->findChild<QPushButton*>("cancelButton"))
        , quit(dlg->findChild<QPushButton*>("quitButton"))
    {
    }
    QLineEdit* current;
    QLineEdit* latest;
    QLineEdit* date;
    QPlainTextEdit* info;
    CHyperLink* link;
    QPushButton* check;
    QPushButton* cancel;
    QPushButton* quit;
};

// Runs action on the first update dialog that becomes modal.
void WhenDialogIsModal(const std::function<void(CUpdateInfoDlg*)>& action)
{
    // A timer polling every 10 ms reaches the dialog once its modal loop runs; it stops and frees
    // itself at the first match, so action runs only once.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        if (auto* dlg = qobject_cast<CUpdateInfoDlg*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            action(dlg);
        }
    });
    timer->start();
}

class UpdateDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HttpGlobalInit();
        m_info.SetCurrent(kOwnVersion, QStringLiteral("vellumark"));
        MessageBoxes::SetHandlerForTesting([this](const MessageBoxes::Request& r) {
            m_messages.push_back(r.text);
            return true;
        });
        DesktopOpen::SetHandlerForTesting([this](const QUrl& url) {
            m_opened.push_back(url);
            return true;
        });
    }
    void TearDown() override
    {
        // Unsetting the variable keeps one test's manifest address from reaching the next test.
        qunsetenv(kManifestUrlVariable);
        MessageBoxes::SetHandlerForTesting({});
        DesktopOpen::SetHandlerForTesting({});
        HttpGlobalCleanup();
    }

    // The manifest address points at a local file with this content.
    void UseManifestFile(const std::string& body)
    {
        const QString path = m_module.File(QStringLiteral("update.xml"));
        ASSERT_TRUE(WriteAll(path, QByteArray::fromStdString(body)));
        // The variable holds the file path itself, not a file URL.
        qputenv(kManifestUrlVariable, path.toUtf8());
    }

    TempModuleDir m_module;
    CUpdateInfo m_info;
    int m_bNoUpdate = 0;
    std::vector<QString> m_messages;
    std::vector<QUrl> m_opened;
};

TEST_F(UpdateDialogTest, OpenedByStartUpCheckShowsTheLoadedUpdateAndCannotBeCancelled)
{
    UseManifestFile(ManifestBody("1.00-20150114", "http://dl.example/setup.exe"));
    // Loads first, as the start-up check would, then builds the dialog with mode 0 on the loaded
    // m_info.
    LoadManifestInto(m_info, ManifestUrl());
    qputenv(kManifestUrlVariable, ""); // the dialog must not fetch again
    CUpdateInfoDlg dlg(&m_info, &m_bNoUpdate, 0);
    dlg.show();
    const Controls c(&dlg);
    EXPECT_EQ(c.current->text(), kOwnVersion);
    EXPECT_EQ(c.latest->text(), QStringLiteral("1.00-20150114"));
    EXPECT_EQ(c.date->text(), QStringLiteral("2015-02-01"));
    // The 40-character description is broken after its 33rd character.
    EXPECT_EQ(c.info->toPlainText(), QString(33, u'新') + "\n" + QString(7, u'新'));
    EXPECT_TRUE(c.link->isEnabled());
    EXPECT_EQ(c.link->text(), QStringLiteral("点击下载"));
    EXPECT_EQ(c.link->GetURL(), QStringLiteral("http://dl.example/setup.exe"));
    EXPECT_EQ(c.link->GetTooltip(), QStringLiteral("http://dl.example/setup.exe"));
    EXPECT_TRUE(c.link->font().underline());
    EXPECT_TRUE(c.check->isEnabled());
    // Cancel is off in this mode, and Esc, close and reject below all leave the dialog visible.
    EXPECT_FALSE(c.cancel->isEnabled());

    // Esc, Cancel and the close box do nothing now.
    QTest::keyClick(&dlg, Qt::Key_Escape);
    EXPECT_FALSE(dlg.close());
    dlg.reject();
    QTest::qWait(20);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_TRUE(m_messages.empty());

    // The link opens its target through the recorded handler and the dialog stays open.
    QTest::mouseClick(c.link, Qt::LeftButton);
    ASSERT_EQ(m_opened.size(), 1u);
    EXPECT_EQ(m_opened[0], QUrl(QStringLiteral("http://dl.example/setup.exe")));
    EXPECT_TRUE(dlg.isVisible());

    // Checking again without a fetch returns to the same state.
    QTest::mouseClick(c.check, Qt::LeftButton);
    // The check button is off while a check runs, so its return to enabled marks the end of the
    // check.
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.check->isEnabled(); }, 5000));
    EXPECT_EQ(c.latest->text(), QStringLiteral("1.00-20150114"));
    EXPECT_FALSE(c.cancel->isEnabled());
    EXPECT_TRUE(dlg.isVisible());
}

TEST_F(UpdateDialogTest, OpenedByUserShowsOnlyTheCurrentVersion)
{
    UseManifestFile(ManifestBody("1.00-20150114", "http://dl.example/setup.exe"));
    // Mode 1 opens with only the current version and no fetch.
    CUpdateInfoDlg dlg(&m_info, &m_bNoUpdate, 1);
    dlg.show();
    QTest::qWait(20);
    const Controls c(&dlg);
    EXPECT_EQ(c.current->text(), kOwnVersion);
    EXPECT_TRUE(c.latest->text().isEmpty());
    EXPECT_TRUE(c.date->text().isEmpty());
    EXPECT_TRUE(c.info->toPlainText().isEmpty());
    EXPECT_FALSE(c.link->isEnabled());
    EXPECT_TRUE(c.cancel->isEnabled());
    // Check is the default button, so the Return key below starts the check.
    EXPECT_TRUE(c.check->isDefault());
    EXPECT_TRUE(m_info.Snapshot().m_strNewVersion.isEmpty()); // nothing fetched yet

    QTest::mouseClick(c.link, Qt::LeftButton);
    EXPECT_TRUE(m_opened.empty());

    // The check finds the update: filled, Cancel off.
    QTest::keyClick(&dlg, Qt::Key_Return);
    // Cancel turning off marks a finished check that found the update.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !c.cancel->isEnabled(); }, 5000));
    EXPECT_EQ(c.latest->text(), QStringLiteral("1.00-20150114"));
    EXPECT_TRUE(c.link->isEnabled());
    EXPECT_TRUE(c.check->isEnabled());
    EXPECT_EQ(m_bNoUpdate, 0);
}

TEST_F(UpdateDialogTest, CheckThatFindsNothingTellsTheUserAndCloses)
{
    struct Case {
        const char* name;
        std::string manifest;
    };
    // A manifest with the own version, a truncated manifest and an empty address all end as no
    // update.
    const std::vector<Case> cases{
        {"same version", ManifestBody(kOwnVersion, "http://dl.example/")},
        {"malformed", "<updateinfo><update"},
        {"no manifest address", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_messages.clear();
        if (c.manifest.empty())
            qputenv(kManifestUrlVariable, "");
        else
            UseManifestFile(c.manifest);
        CUpdateInfoDlg dlg(&m_info, &m_bNoUpdate, 1);
        dlg.show();
        QTest::mouseClick(Controls(&dlg).check, Qt::LeftButton);
        // The dialog hides itself as rejected after exactly one message.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.isVisible(); }, 5000));
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
        EXPECT_EQ(m_messages, std::vector<QString>{QStringLiteral("没有可用的更新！")});
    }
}

// However the dialog goes while its check is pending, the request is hung up
// and no result reaches the dialog.
TEST_F(UpdateDialogTest, ChecksWhilePendingShowPlaceholdersAndClosingAbortsThem)
{
    enum class Close { CancelButton, Reject, Destroy };
    for (const Close close : {Close::CancelButton, Close::Reject, Close::Destroy}) {
        SCOPED_TRACE(static_cast<int>(close));
        // kNoAnswer keeps the fetch pending for as long as the test needs.
        RawHttpServer server([](const RawHttpServer::Request&) { return RawHttpServer::kNoAnswer; });
        qputenv(kManifestUrlVariable, server.Url(QStringLiteral("/resource/qorrin/update.xml")).toUtf8());
        auto dlg = std::make_unique<CUpdateInfoDlg>(&m_info, &m_bNoUpdate, 1);
        dlg->show();
        const Controls c(dlg.get());
        QTest::mouseClick(c.check, Qt::LeftButton);
        // The placeholders are in place as soon as the click returns, before the server has seen
        // the request.
        EXPECT_EQ(c.latest->text(), QStringLiteral("正在获取最新版本..."));
        EXPECT_EQ(c.date->text(), QStringLiteral("正在获取最新版本更新日期..."));
        EXPECT_EQ(c.info->toPlainText(), QStringLiteral("正在获取最新版本描述..."));
        EXPECT_FALSE(c.check->isEnabled());
        EXPECT_FALSE(c.link->isEnabled());
        // The dialog is closed only after the server holds the request, so the hang-up comes from
        // the close.
        ASSERT_TRUE(PumpUntil([&] { return !server.Requests().empty(); }));
        EXPECT_EQ(server.Requests()[0].path, "/resource/qorrin/update.xml");
        switch (close) {
        case Close::CancelButton:
            QTest::mouseClick(c.cancel, Qt::LeftButton);
            // Cancel hides the dialog at once.
            EXPECT_FALSE(dlg->isVisible());
            break;
        case Close::Reject:
            dlg->reject();
            break;
        case Close::Destroy:
            dlg.reset();
            break;
        }
        EXPECT_TRUE(PumpUntil([&] { return server.HangUps() == 1; })); // not the 600 s time-out
        // Delivers posted events so a late result would show up as a message before the check.
        QCoreApplication::sendPostedEvents();
        EXPECT_TRUE(m_messages.empty());
    }
}

TEST_F(UpdateDialogTest, LinkRefusesAddressesThatAreNotWebLinks)
{
    for (const char* address : {"file:///usr/bin/xterm", "/usr/bin/xterm", "smb://host/share/setup.exe"}) {
        SCOPED_TRACE(address);
        UseManifestFile(ManifestBody("1.01-20150101", QString::fromLatin1(address)));
        LoadManifestInto(m_info, ManifestUrl());
        CUpdateInfoDlg dlg(&m_info, &m_bNoUpdate, 0);
        dlg.show();
        const Controls c(&dlg);
        // The link keeps the address as given, yet the click opens nothing and the dialog stays.
        EXPECT_EQ(c.link->GetURL(), QString::fromLatin1(address));
        QTest::mouseClick(c.link, Qt::LeftButton);
        EXPECT_TRUE(m_opened.empty());
        EXPECT_TRUE(dlg.isVisible());
    }
}

TEST_F(UpdateDialogTest, QuitProgramClosesTheDialogAndAsksTheOwnerToQuit)
{
    UseManifestFile(ManifestBody("1.00-20150114", "http://dl.example/"));
    LoadManifestInto(m_info, ManifestUrl());
    // pDlg is set after construction; the callback captures it by reference and runs only on the
    // click.
    int quitCalls = 0;
    bool visibleAtQuit = true;
    CUpdateInfoDlg* pDlg = nullptr;
    CUpdateInfoDlg dlg(&m_info, &m_bNoUpdate, 0, nullptr, [&] {
        ++quitCalls;
        visibleAtQuit = pDlg->isVisible();
    });
    pDlg = &dlg;
    dlg.show();
    QTest::mouseClick(Controls(&dlg).quit, Qt::LeftButton);
    EXPECT_EQ(quitCalls, 1);
    // The quit callback runs once the dialog is already hidden.
    EXPECT_FALSE(visibleAtQuit);
    EXPECT_FALSE(dlg.isVisible());
}

// Shares the fixture's handlers, own version and environment clean-up.
class UpdateCheckerTest : public UpdateDialogTest {};

TEST_F(UpdateCheckerTest, StartUpCheckFindingAnUpdateOpensTheDialogThatOnlyQuits)
{
    // Every request gets a manifest naming a newer version.
    RawHttpServer server([](const RawHttpServer::Request&) {
        return RawHttpServer::Response("200 OK", ManifestBody("1.00-20150114", "http://dl.example/setup.exe"));
    });
    qputenv(kManifestUrlVariable, server.Url(QStringLiteral("/resource/qorrin/update.xml")).toUtf8());
    UpdateChecker checker;
    checker.m_updateInfo.SetCurrent(kOwnVersion, QStringLiteral("vellumark"));
    QSignalSpy quitSpy(&checker, &UpdateChecker::QuitRequested);
    bool filled = false;
    int userOpenedInDialog = -1;
    // Queued, so the handler runs from the event loop rather than inside the emit.
    QObject::connect(&checker, &UpdateChecker::UpdateFound, &checker, [&] {
        // Records m_bUserOpened while the start-up check is the opener: 0 here, while it reads 1
        // once the dialog has gone.
        userOpenedInDialog = checker.m_bUserOpened;
        WhenDialogIsModal([&](CUpdateInfoDlg* dlg) {
            const Controls c(dlg);
            filled = c.latest->text() == QStringLiteral("1.00-20150114") && !c.cancel->isEnabled();
            // Quit closes the modal dialog and raises QuitRequested.
            c.quit->click();
        });
        checker.OnCheckUpdate(nullptr);
    }, Qt::QueuedConnection);
    checker.UpdateCheckThread();
    ASSERT_TRUE(QTest::qWaitFor([&] { return quitSpy.count() == 1; }, 10000));
    EXPECT_EQ(userOpenedInDialog, 0);
    EXPECT_TRUE(filled);
    EXPECT_EQ(checker.m_bUserOpened, 1);
    EXPECT_EQ(server.Requests().size(), 1u); // the dialog showed what the start-up check loaded
}

TEST_F(UpdateCheckerTest, StartUpCheckWithoutUpdateShowsNothing)
{
    struct Case {
        const char* name;
        bool emptyAddress;
    };
    for (const Case& c : {Case{"same version", false}, Case{"empty address", true}}) {
        SCOPED_TRACE(c.name);
        RawHttpServer server([](const RawHttpServer::Request&) {
            return RawHttpServer::Response("200 OK", ManifestBody(kOwnVersion, "http://dl.example/"));
        });
        // An empty address makes no request at all; the same version makes one request and no
        // UpdateFound.
        qputenv(kManifestUrlVariable, c.emptyAddress ? QByteArray() : server.Url("/u.xml").toUtf8());
        UpdateChecker checker;
        checker.m_updateInfo.SetCurrent(kOwnVersion, QStringLiteral("vellumark"));
        QSignalSpy found(&checker, &UpdateChecker::UpdateFound);
        QSignalSpy ended(&checker, &UpdateChecker::UpdateCheckEnded);
        checker.UpdateCheckThread();
        ASSERT_TRUE(ended.wait(30000));
        EXPECT_EQ(found.count(), 0);
        // m_bUserOpened ends at 1 also when no dialog was shown.
        EXPECT_EQ(checker.m_bUserOpened, 1);
        EXPECT_EQ(server.Requests().size(), c.emptyAddress ? 0u : 1u);
    }
}

TEST_F(UpdateCheckerTest, UserCheckFindingNothingClosesAndTheNextPressOpensAFreshDialog)
{
    UseManifestFile(ManifestBody(kOwnVersion, "http://dl.example/"));
    UpdateChecker checker;
    checker.m_updateInfo.SetCurrent(kOwnVersion, QStringLiteral("vellumark"));
    // Two presses on one checker, each expected to get a dialog with an empty latest version and
    // Cancel enabled.
    for (int press = 1; press <= 2; ++press) {
        SCOPED_TRACE(press);
        bool freshDialog = false;
        WhenDialogIsModal([&](CUpdateInfoDlg* dlg) {
            const Controls c(dlg);
            freshDialog = c.latest->text().isEmpty() && c.cancel->isEnabled();
            c.check->click();
        });
        checker.OnCheckUpdate(nullptr); // returns when the dialog has closed
        EXPECT_TRUE(freshDialog);
        // One more message per press: each press shows its own no-update message.
        EXPECT_EQ(m_messages.size(), static_cast<size_t>(press));
        EXPECT_EQ(m_messages.back(), QStringLiteral("没有可用的更新！"));
    }
}

// The window closing (Shutdown) or the checker going hangs up a start-up
// fetch that hangs, and the check reports nothing.
TEST_F(UpdateCheckerTest, ShutdownOrDestroyingTheCheckerAbortsAHangingStartUpFetch)
{
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "shut down");
        RawHttpServer server([](const RawHttpServer::Request&) { return RawHttpServer::kNoAnswer; });
        qputenv(kManifestUrlVariable, server.Url("/u.xml").toUtf8());
        // Held on the heap so the destroy case can end the checker in the middle of the fetch.
        auto checker = std::make_unique<UpdateChecker>();
        checker->m_updateInfo.SetCurrent(kOwnVersion, QStringLiteral("vellumark"));
        QSignalSpy ended(checker.get(), &UpdateChecker::UpdateCheckEnded);
        checker->UpdateCheckThread();
        // The check is ended only once the server holds the request.
        ASSERT_TRUE(PumpUntil([&] { return !server.Requests().empty(); }));
        if (destroy) {
            checker.reset();
        } else {
            checker->Shutdown();
        }
        EXPECT_TRUE(PumpUntil([&] { return server.HangUps() == 1; })); // not the 600 s time-out
        QCoreApplication::sendPostedEvents();
        // No UpdateCheckEnded comes from a check ended this way, and no second request is made.
        EXPECT_EQ(ended.count(), 0);
        EXPECT_EQ(server.Requests().size(), 1u);
    }
}

} // namespace
