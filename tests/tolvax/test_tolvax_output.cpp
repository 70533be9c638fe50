// tolvax: the output path holds either nothing, the old file, or the complete
// new one, whatever happens to the program; a full disk is named as such.
#include "PdfFactory.h"
#include "TolvaxRun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>

namespace {

QByteArray ReadBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class TolvaxOutput : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkdir(At("in")));
        for (int i = 1; i <= 3; ++i) {
            PdfPlan s;
            s.pages = i;
            s.marker = "new" + std::to_string(i);
            WritePdf(Utf8(At("in/" + QString::number(i) + ".pdf")), s);
        }
    }
    QString At(const QString& rel) const { return tmp.filePath(rel); }
    QStringList FolderEntries(const QString& rel) const
    {
        return QDir(At(rel)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    QTemporaryDir tmp;
};

TEST_F(TolvaxOutput, ExistingOutputIsReplacedByTheCompleteNewOne)
{
    PdfPlan old;
    old.marker = "old";
    WritePdf(Utf8(At("out.pdf")), old);
    TolvaxResult r = RunTolvax({"-merge", At("in/*.pdf"), "-o", At("out.pdf")});
    ASSERT_EQ(r.exitCode, 0) << Utf8(r.err);
    EXPECT_EQ(ReadPdf(Utf8(At("out.pdf"))).markers.size(), 6u);
    EXPECT_EQ(FolderEntries("."), (QStringList{"in", "out.pdf"})) << "no temporary file is left behind";
}

TEST_F(TolvaxOutput, FailedMergeLeavesAnExistingOutputAlone)
{
    PdfPlan old;
    old.marker = "old";
    WritePdf(Utf8(At("out.pdf")), old);
    const QByteArray before = ReadBytes(At("out.pdf"));
    QFile bad(At("in/4.pdf"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a pdf");
    bad.close();
    TolvaxResult r = RunTolvax({"-merge", At("in/*.pdf"), "-o", At("out.pdf")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(ReadBytes(At("out.pdf")), before);
}

// Killed with the merged file complete but not yet in place: the moment at
// which a plain write-then-rename would leave a stray temporary behind.
TEST_F(TolvaxOutput, KillBeforeLinkingLeavesNothingAtTheOutputPath)
{
    for (bool withOldOutput : {false, true}) {
        SCOPED_TRACE(withOldOutput ? "replacing" : "new");
        QByteArray before;
        ASSERT_TRUE(QDir().mkpath(At("out")));
        if (withOldOutput) {
            PdfPlan old;
            old.marker = "old";
            WritePdf(Utf8(At("out/out.pdf")), old);
            before = ReadBytes(At("out/out.pdf"));
        }
        QProcess p;
        TolvaxRunOptions pause;
        pause.pauseBeforeLinkMs = "60000";
        SetUpTolvax(p, {"-merge", At("in/*.pdf"), "-o", At("out/out.pdf")}, pause);
        p.start();
        ASSERT_TRUE(p.waitForStarted());
        // The program says when its complete file waits to be linked.
        p.setReadChannel(QProcess::StandardError);
        QByteArray said;
        while (!said.contains("test pause before link") && p.waitForReadyRead(30000))
            said += p.readAllStandardError();
        ASSERT_TRUE(said.contains("test pause before link")) << said.toStdString();
        ASSERT_EQ(p.state(), QProcess::Running);
        ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
        ASSERT_TRUE(p.waitForFinished());
        if (withOldOutput)
            EXPECT_EQ(ReadBytes(At("out/out.pdf")), before);
        else
            EXPECT_FALSE(Exists(At("out/out.pdf")));
        EXPECT_EQ(FolderEntries("out"), withOldOutput ? QStringList{"out.pdf"} : QStringList{});
        QDir(At("out")).removeRecursively();
    }
}

// Killed at many moments of a merge that takes a while: the output path
// never holds anything but a complete file.
TEST_F(TolvaxOutput, KillAtAnyMomentNeverLeavesAPartialFile)
{
    ASSERT_TRUE(QDir().mkdir(At("big")));
    for (int i = 0; i < 4; ++i) {
        PdfPlan s;
        s.pages = 4;
        s.payloadBytes = 4 << 20;
        s.marker = "big" + std::to_string(i);
        WritePdf(Utf8(At("big/" + QString::number(i) + ".pdf")), s);
    }
    QElapsedTimer clock;
    clock.start();
    TolvaxResult full = RunTolvax({"-merge", At("big/*.pdf"), "-o", At("full.pdf")});
    ASSERT_EQ(full.exitCode, 0) << Utf8(full.err);
    const qint64 fullMs = std::max<qint64>(clock.elapsed(), 20);
    const QByteArray complete = ReadBytes(At("full.pdf"));

    for (int step = 0; step < 8; ++step) {
        QProcess p;
        SetUpTolvax(p, {"-merge", At("big/*.pdf"), "-o", At("killed.pdf")});
        p.start();
        ASSERT_TRUE(p.waitForStarted());
        QThread::msleep(static_cast<unsigned long>(fullMs * step / 8));
        ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
        p.waitForFinished();
        if (Exists(At("killed.pdf"))) {
            // Finished before the kill: then it must be whole.
            EXPECT_EQ(ReadBytes(At("killed.pdf")).size(), complete.size()) << "step " << step;
            EXPECT_EQ(ReadPdf(Utf8(At("killed.pdf"))).markers.size(), 16u);
            QFile::remove(At("killed.pdf"));
        }
        EXPECT_EQ(FolderEntries("."), (QStringList{"big", "full.pdf", "in"})) << "step " << step;
    }
}

// The output folder on a file system too small for the merged file (a tmpfs
// mounted in a mount namespace of its own): the failure says the disk is
// full, where a write failing for another reason says write-failed.
TEST_F(TolvaxOutput, AFullDiskFailsAsSuch)
{
    ASSERT_TRUE(QDir().mkdir(At("small")));
    const QStringList onSmallDisk = {"unshare", "-m", "sh", "-c",
                                     "mount -t tmpfs -o size=64k none " + At("small") + " && exec \"$0\" \"$@\""};
    QProcess probe;
    probe.start(onSmallDisk.front(), onSmallDisk.mid(1) + QStringList{"true"});
    if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        GTEST_SKIP() << "cannot mount a small file system here (needs unshare -m and mount)";
    PdfPlan large;
    large.payloadBytes = 256 * 1024;
    large.marker = "large";
    WritePdf(Utf8(At("in/4.pdf")), large);

    TolvaxRunOptions options;
    options.launcher = onSmallDisk;
    const TolvaxResult r = RunTolvax({"-merge", At("in/*.pdf"), "-o", At("small/out.pdf")}, options);
    ASSERT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 1) << Utf8(r.err);
    const std::optional<MergeFailure> failure = LastLineFailure(r.errBytes);
    ASSERT_TRUE(failure) << Utf8(r.err);
    EXPECT_EQ(failure->code, MergeFailureCode::kDiskFull);
    EXPECT_EQ(failure->file, Utf8(At("small/out.pdf")));
    EXPECT_TRUE(r.err.contains("tolvax: error: " + At("small/out.pdf") + ": cannot write the merged file: "))
        << Utf8(r.err);
    EXPECT_EQ(Report(r.errBytes).inputs, -1) << "a failed merge reports no merge";
}

} // namespace
