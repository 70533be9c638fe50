#include "app/ui/CVellumarkApp.h"

#include "app/ui/CVellumarkDlg.h"
#include "app/ui/CommandLine.h"
#include "common/PathCodec.h"
#include "res/ui/AppIcons.h"

#include <QApplication>
#include <QDialog>
#include <QLibraryInfo>
#include <QLocale>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QTranslator>

#include <atomic>
#include <memory>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
int g_instanceSocket = -1;

// The signals that ask the program to close: a scheduler's time limit
// (SIGTERM), Ctrl+C (SIGINT), a closed terminal (SIGHUP).
constexpr int kCloseSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Written by the handler, read by the event loop.
int g_signalPipe[2] = {-1, -1};
std::atomic<int> g_firstSignal{0};

// Async-signal-safe: the first signal is passed to the event loop, which runs
// the close sequence. A second one while that close runs ends the process at
// once; its merge programs end with it, as they do when it is killed.
void OnCloseSignal(int sig)
{
    const int savedErrno = errno;
    int expected = 0;
    if (!g_firstSignal.compare_exchange_strong(expected, sig))
        _exit(128 + sig);
    const unsigned char byte = static_cast<unsigned char>(sig);
    ssize_t ignored = ::write(g_signalPipe[1], &byte, 1);
    (void)ignored;
    errno = savedErrno;
}

bool InstallCloseSignals()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalPipe) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = OnCloseSignal;
    sigemptyset(&action.sa_mask);
    for (const int sig : kCloseSignals)
        sigaddset(&action.sa_mask, sig); // one handler at a time
    action.sa_flags = SA_RESTART;
    for (const int sig : kCloseSignals) {
        // A signal ignored by whoever started the program (nohup, a
        // background job of a script) stays ignored.
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        sigaction(sig, &action, nullptr);
    }
    return true;
}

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
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vellumark"));
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(AppIcons::Icon(AppIcons::Glyph::App));
    InstallQtTranslation();

    int parseStatus = 0;
    // Taken from argv (Qt's own options removed) with the path codec, so a folder
    // whose name is no valid text still names that folder.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << DecodePath(QByteArray(argv[i]));
    const std::optional<CommandLineOptions> options = ParseCommandLine(arguments, parseStatus);
    if (!options)
        return parseStatus;

    CreateInstanceMarker();
    CVellumarkDlg window;
    window.OnInitDialog();
    window.show();

    CommandLineRunner runner(window, *options);
    QObject::connect(&window, &CVellumarkDlg::Closed, &app, [&] {
        const int sig = g_firstSignal.load();
        QApplication::exit(sig ? 128 + sig : options->quitWhenDone ? runner.ExitCode() : 0);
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
    std::unique_ptr<QSocketNotifier> signalNotifier;
    if (InstallCloseSignals()) {
        signalNotifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, &window, [&] {
            unsigned char byte;
            while (::read(g_signalPipe[0], &byte, 1) > 0) {
            }
            if (!closeWhenNoModal.isActive()) {
                CancelModalWindow();
                closeWhenNoModal.start();
            }
        });
    }
    runner.Begin();
    const int exitCode = QApplication::exec();
    // A signal that came while the program was already leaving still decides
    // the status its sender sees.
    const int sig = g_firstSignal.load();
    return sig ? 128 + sig : exitCode;
}
