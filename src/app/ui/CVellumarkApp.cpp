#include "app/ui/CVellumarkApp.h"

#include "app/ui/CVellumarkDlg.h"
#include "app/ui/CommandLine.h"
#include "common/PathCodec.h"
#include "res/ui/AppIcons.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <clocale>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
int g_instanceSocket = -1;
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

    int exitCode = 0;
    // Taken from argv (Qt's own options removed) with the path codec, so a folder
    // whose name is no valid text still names that folder.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << DecodePath(QByteArray(argv[i]));
    const std::optional<CommandLineOptions> options = ParseCommandLine(arguments, exitCode);
    if (!options)
        return exitCode;

    CreateInstanceMarker();
    CVellumarkDlg window;
    window.OnInitDialog();
    window.show();

    CommandLineRunner runner(window, *options);
    QObject::connect(&window, &CVellumarkDlg::Closed, &app, [&] { QApplication::exit(options->quitWhenDone ? runner.ExitCode() : 0); },
                     Qt::QueuedConnection);
    runner.Begin();
    return QApplication::exec();
}
