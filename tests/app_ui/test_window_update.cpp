// The main window with its start-up update check switched on, the notice of a
// newer version arriving before, during and after the window's close sequence.
#include "../update/RawHttpServer.h"
#include "app/ui/CVellumarkDlg.h"
#include "platform/ui/MessageBoxes.h"
#include "support/Pump.h"
#include "support/TestDirs.h"
#include "update/ui/CUpdateInfoDlg.h"
#include "update/ui/UpdateChecker.h"

#include <QApplication>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const QByteArray kNewerManifest = "<?xml version=\"1.0\" encoding=\"utf-8\"?><updateinfo>"
                                  "<update enable=\"true\" apptype=\"vellumark\"><app ver=\"9.00-20990101\" "
                                  "vdate=\"2099-01-01\"><info>newer</info><downaddr>http://dl.example/</downaddr>"
                                  "</app></update></updateinfo>";

CUpdateInfoDlg* OpenUpdateDialog()
{
    return qobject_cast<CUpdateInfoDlg*>(QApplication::activeModalWidget());
}

// Something that holds the manifest back until Release, which a watchdog calls
// after a long wait should the test never do it: a close sequence that waits
// for the source then shows as `releasedByWatchdog` instead of a hung test.
class HeldBack {
public:
    explicit HeldBack(std::function<void()> deliver) : m_deliver(std::move(deliver))
    {
        m_watchdog = std::thread([this] {
            std::unique_lock lock(m_lock);
            if (!m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_released; })) {
                releasedByWatchdog = true;
                lock.unlock();
                Release();
            }
        });
    }
    ~HeldBack()
    {
        Release();
        m_watchdog.join();
    }

    void Release()
    {
        {
            std::lock_guard lock(m_lock);
            if (m_released)
                return;
            m_released = true;
        }
        m_changed.notify_all();
        m_deliver();
    }

    std::atomic<bool> releasedByWatchdog{false};

private:
    std::function<void()> m_deliver;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_released = false;
    std::thread m_watchdog;
};

class WindowUpdateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MessageBoxes::SetHandlerForTesting([this](const MessageBoxes::Request& r) {
            boxes << r.text;
            return false;
        });
        // Any update dialog that opens is counted; one still open after the
        // close sequence is closed by force and counted too, so a fault fails
        // the test instead of leaving it in the dialog's modal loop.
        m_dialogWatch.setInterval(20);
        QObject::connect(&m_dialogWatch, &QTimer::timeout, [this] {
            CUpdateInfoDlg* dialog = OpenUpdateDialog();
            if (!dialog) {
                m_seenDialog = nullptr;
                return;
            }
            if (dialog != m_seenDialog) {
                m_seenDialog = dialog;
                ++dialogsOpened;
                m_openedAt.start();
                if (onDialogOpen)
                    onDialogOpen();
                return;
            }
            if (window && window->IsClosing() && m_openedAt.elapsed() > 3000) {
                ++dialogsLeftOpen;
                dialog->done(QDialog::Rejected);
            }
        });
        m_dialogWatch.start();
    }

    void TearDown() override
    {
        if (window && !window->IsClosing())
            window->RunCloseSequence(false);
        window.reset();
        m_dialogWatch.stop();
        MessageBoxes::SetHandlerForTesting({});
        qputenv("VELLUMARK_UPDATE_URL", "");
    }

    void OpenWindow(const QString& manifestUrl)
    {
        qputenv("VELLUMARK_UPDATE_URL", manifestUrl.toUtf8());
        window = std::make_unique<CVellumarkDlg>();
        window->OnInitDialog();
        window->show();
    }

    QString NewerManifestFile()
    {
        const QString path = module.File(QStringLiteral("update.xml"));
        EXPECT_TRUE(WriteAll(path, kNewerManifest));
        return path;
    }

    // Serves events for a while, long enough for queued notices to arrive.
    static void Settle() { PumpUntil([] { return false; }, 300); }

    TempModuleDir module;
    std::unique_ptr<CVellumarkDlg> window;
    QStringList boxes;
    std::function<void()> onDialogOpen;
    int dialogsOpened = 0;
    int dialogsLeftOpen = 0;

private:
    QTimer m_dialogWatch;
    CUpdateInfoDlg* m_seenDialog = nullptr;
    QElapsedTimer m_openedAt;
};

// The notice is up when an unattended run ends: the close sequence, run from
// inside the dialog's modal loop, closes the dialog and the window goes.
TEST_F(WindowUpdateTest, CloseWhileTheUpdateDialogIsOpenClosesIt)
{
    bool closed = false;
    onDialogOpen = [&] {
        closed = window->RunCloseSequence(false);
    };
    OpenWindow(NewerManifestFile());
    ASSERT_TRUE(PumpUntil([&] { return closed && !OpenUpdateDialog(); }, 20000));
    EXPECT_EQ(dialogsOpened, 1);
    EXPECT_EQ(dialogsLeftOpen, 0);
    EXPECT_TRUE(window->IsClosing());
    // The checker is still there for the dialog that unwound through it, and
    // opens nothing any more.
    window->Updater().OnCheckUpdate(window.get());
    Settle();
    EXPECT_EQ(dialogsOpened, 1);
}

// The start-up check has found a newer version and its notice is queued when
// the close sequence runs: the notice arrives at a closed window and opens
// nothing.
TEST_F(WindowUpdateTest, UpdateFoundAsTheCloseBeginsOpensNothing)
{
    OpenWindow(NewerManifestFile());
    bool closed = false;
    // Connected after the window's own handler, which queues the notice: the
    // close runs while the notice waits in the queue.
    QObject::connect(&window->Updater(), &UpdateChecker::UpdateFound, window.get(), [&] {
        closed = window->RunCloseSequence(false);
    }, Qt::DirectConnection);
    ASSERT_TRUE(PumpUntil([&] { return closed; }, 20000));
    ASSERT_EQ(window->Updater().m_updateInfo.CompareVersion(), 1);
    Settle();
    EXPECT_EQ(dialogsOpened, 0);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'|').toStdString();
}

// The manifest is still on its way when the close sequence runs, and would
// announce a newer version afterwards: the close ends without waiting for it,
// and nothing opens when it comes.
TEST_F(WindowUpdateTest, UpdateThatWouldArriveAfterTheCloseIsAbandoned)
{
    struct Source {
        const char* name;
        bool web;
    };
    const Source sources[] = {{"server that answers late", true}, {"FIFO written late", false}};
    for (const Source& source : sources) {
        SCOPED_TRACE(source.name);
        dialogsOpened = 0;
        std::atomic<bool> released{false};
        RawHttpServer server([&](const RawHttpServer::Request&) {
            while (!released)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return RawHttpServer::Response("200 OK", kNewerManifest.toStdString());
        });
        const QString fifo = module.File(QStringLiteral("update.fifo"));
        ::unlink(QFile::encodeName(fifo).constData());
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // Held open for writing, the FIFO has a writer that has not written yet.
        const int writer = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK);
        ASSERT_GE(writer, 0);
        HeldBack held([&] {
            released = true;
            [[maybe_unused]] const ssize_t n = ::write(writer, kNewerManifest.constData(), kNewerManifest.size());
            ::close(writer);
        });

        OpenWindow(source.web ? server.Url(QStringLiteral("/update.xml")) : fifo);
        if (source.web)
            ASSERT_TRUE(PumpUntil([&] { return !server.Requests().empty(); }, 10000));
        else
            Settle(); // the check is waiting on the FIFO
        ASSERT_TRUE(window->RunCloseSequence(false));
        EXPECT_FALSE(held.releasedByWatchdog);
        held.Release();
        Settle();
        EXPECT_EQ(dialogsOpened, 0);
        window.reset();
    }
}

} // namespace
