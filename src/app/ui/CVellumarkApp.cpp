#include "app/ui/CVellumarkApp.h"

#include "app/ui/CVellumarkDlg.h"
#include "app/CloseSignals.h"
#include "app/CommandLine.h"
#include "common/PathCodec.h"
#include "platform/SessionBus.h"
#include "res/ui/AppIcons.h"

#include <QApplication>
#include <QDialog>
#include <QLibraryInfo>
#include <QLocale>
#include <QThread>
#include <QTimer>
#include <QTranslator>

#include <memory>
#include <clocale>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
int g_instanceSocket = -1;
} // namespace

bool CVellumarkApp::CancelModalWindow()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal)
        return false;
    // done(), not reject(): a dialog may refuse reject() (the update notice
    // does while its Cancel is disabled), and a close signal must still end it.
    if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->done(QDialog::Rejected);
    else
        modal->close();
    return true;
}

CVellumarkApp::CVellumarkApp() = default;

CVellumarkApp::~CVellumarkApp()
{
    if (g_instanceSocket >= 0)
        ::close(g_instanceSocket);
}

void CVellumarkApp::CreateInstanceMarker()
{
    // An abstract socket named like the product stays bound while the process
    // lives; a second copy finds the name taken and runs all the same.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const char* name = InstanceName();
    std::memcpy(address.sun_path + 1, name, std::strlen(name));
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + std::strlen(name));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0)
        g_instanceSocket = fd;
    else
        ::close(fd);
}

bool CVellumarkApp::InstallQtTranslation()
{
    // The interface is Chinese whatever the desktop's language.
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    QLocale::setDefault(chinese);
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

int CVellumarkApp::Run(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    // Before Qt's tray icon and accessibility look for the session bus.
    SessionBus::PreventAutolaunch();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vellumark"));
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(AppIcons::Icon(AppIcons::Glyph::App));
    InstallQtTranslation();

    int parseStatus = 0;
    // Taken from argv with Qt's own options removed.
    const std::optional<CommandLineOptions> options = ParseCommandLine(CommandLineArguments(argc, argv), parseStatus);
    if (!options)
        return parseStatus;

    CreateInstanceMarker();
    CVellumarkDlg window;
    window.OnInitDialog();
    window.show();

    CommandLineRunner runner(window, *options, &window);
    QObject::connect(&window, &CVellumarkDlg::RunEnded, &runner, &CommandLineRunner::OnRunEnded, Qt::QueuedConnection);
    QObject::connect(&window, &CVellumarkDlg::Closed, &app, [&] {
        const int status = CloseSignals::ExitStatus(options->quitWhenDone ? runner.ExitCode() : 0);
        runner.FinishReport(status);
        QApplication::exit(status);
    }, Qt::QueuedConnection);

    // A close signal closes the program as --quit-when-done does: the run
    // stopped (merge programs killed, partial outputs removed), the settings
    // and the current list file written, the log flushed; exit status 128 +
    // the signal's number. Modal windows are cancelled first, and the close
    // waits until their loops have returned to the main loop, so that no
    // caller of theirs runs on in a window that was cleaned up.
    QTimer closeWhenNoModal;
    closeWhenNoModal.setInterval(0);
    QObject::connect(&closeWhenNoModal, &QTimer::timeout, &window, [&] {
        if (CancelModalWindow() || QThread::currentThread()->loopLevel() > 1)
            return; // a cancelled window's loop has yet to return to its caller
        closeWhenNoModal.stop();
        window.RunCloseSequence(false);
    });
    CloseSignals closeSignals;
    QObject::connect(&closeSignals, &CloseSignals::Requested, &window, [&] {
        if (!closeWhenNoModal.isActive()) {
            CancelModalWindow();
            closeWhenNoModal.start();
        }
    });
    if (!runner.Begin())
        return 2;
    const int exitCode = QApplication::exec();
    // A signal that came while the program was already leaving still decides
    // the status its sender sees.
    return CloseSignals::ExitStatus(exitCode);
}
