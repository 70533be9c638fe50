// Update manifest benchmark: times the line breaking of long descriptions and
// the load of large or deeply nested manifests from a local file, and prints
// each time in milliseconds.
//
//   bench_update
#include "update/ManifestLoader.h"
#include "update/ManifestText.h"
#include "update/UpdateInfo.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {
// Wraps `info` in `nesting` levels of `<a>`; with nesting 2 the text is
// `<a><a><updateinfo>…</updateinfo></a></a>`.
QString Manifest(const QString& info, int nesting)
{
    return QStringLiteral("<a>").repeated(nesting)
        + QStringLiteral("<updateinfo><update enable=\"true\" apptype=\"vellumark\"><app ver=\"9.00-20990101\">"
                         "<info>%1</info></app></update></updateinfo>")
              .arg(info)
        + QStringLiteral("</a>").repeated(nesting);
}

// Each call overwrites the same update.xml in `dir`; if the open or the write fails, nothing is
// timed or printed.
void TimeLoad(const QTemporaryDir& dir, const char* name, const QString& text)
{
    const QString path = dir.filePath(QStringLiteral("update.xml"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.toUtf8()) < 0)
        return;
    file.close();
    CUpdateInfo info;
    info.SetCurrent(QStringLiteral("1.00-20150113"), QStringLiteral("vellumark"));
    ManifestLoader loader(info);
    QEventLoop loop;
    // `Loaded` ends the local event loop, so the clock covers `LoadManifest` and everything the
    // loop serves until then.
    QObject::connect(&loader, &ManifestLoader::Loaded, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    loader.LoadManifest(path);
    loop.exec();
    // "newer" is yes only when `CompareVersion` returns 1 for the manifest's version against the
    // one set above.
    std::printf("load %-34s %9lld bytes  %6lld ms  newer=%s\n", name, static_cast<long long>(text.toUtf8().size()),
                static_cast<long long>(clock.elapsed()), info.CompareVersion() == 1 ? "yes" : "no");
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Each length is filled with 'x' and given the same separator and 33.
    for (int millions : {1, 2, 4}) {
        QString text(millions * 1000000, u'x');
        QElapsedTimer clock;
        clock.start();
        CUpdateInfo::InsertLineBreaks(text, QStringLiteral("\r\n"), 33);
        std::printf("line breaks in %d million characters: %lld ms\n", millions,
                    static_cast<long long>(clock.elapsed()));
    }
    QTemporaryDir dir;
    // The markup around the description is 120 bytes, so this file is 80 bytes under
    // `kMaxManifestBytes`.
    const int underLimit = static_cast<int>(kMaxManifestBytes) - 200;
    TimeLoad(dir, "description just under 1 MiB", Manifest(QString(underLimit, u'x'), 0));
    TimeLoad(dir, "description of 4 million characters", Manifest(QString(4000000, u'x'), 0));
    // 3 bytes per `<a>` and 4 per `</a>`: 700,121 bytes here, 7,000,121 bytes in the next.
    TimeLoad(dir, "nesting 100000 deep", Manifest(QStringLiteral("x"), 100000));
    TimeLoad(dir, "nesting a million deep", Manifest(QStringLiteral("x"), 1000000));
    return 0;
}
