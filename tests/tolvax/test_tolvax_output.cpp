// tolvax: the output path holds either nothing, the old file, or the complete
// new one, whatever happens to the program.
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
        ASSERT_TRUE(QDir().mkdir(at("in")));
        for (int i = 1; i <= 3; ++i) {
            PdfPlan s;
            s.pages = i;
            s.marker = "new" + std::to_string(i);
            WritePdf(Utf8(at("in/" + QString::number(i) + ".pdf")), s);
        }
    }
    QString at(const QString& rel) const { return tmp.filePath(rel); }
    QStringList folderEntries(const QString& rel) const
    {
        return QDir(at(rel)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    QTemporaryDir tmp;
};

TEST_F(TolvaxOutput, ExistingOutputIsReplacedByTheCompleteNewOne)
{
    PdfPlan old;
    old.marker = "old";
    WritePdf(Utf8(at("out.pdf")), old);
    TolvaxResult r = RunTolvax({"-merge", at("in/*.pdf"), "-o", at("out.pdf")});
    ASSERT_EQ(r.exitCode, 0) << Utf8(r.err);
    EXPECT_EQ(ReadPdf(Utf8(at("out.pdf"))).markers.size(), 6u);
    EXPECT_EQ(folderEntries("."), (QStringList{"in", "out.pdf"})) << "no temporary file is left behind";
}

TEST_F(TolvaxOutput, FailedMergeLeavesAnExistingOutputAlone)
{
    PdfPlan old;
    old.marker = "old";
    WritePdf(Utf8(at("out.pdf")), old);
    const QByteArray before = ReadBytes(at("out.pdf"));
    QFile bad(at("in/4.pdf"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a pdf");
    bad.close();
    TolvaxResult r = RunTolvax({"-merge", at("in/*.pdf"), "-o", at("out.pdf")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(ReadBytes(at("out.pdf")), before);
}

// Killed with the merged file complete but not yet in place: the moment at
// which a plain write-then-rename would leave a stray temporary behind.
TEST_F(TolvaxOutput, KillBeforeLinkingLeavesNothingAtTheOutputPath)
{
    for (bool withOldOutput : {false, true}) {
        SCOPED_TRACE(withOldOutput ? "replacing" : "new");
        QByteArray before;
        ASSERT_TRUE(QDir().mkpath(at("out")));
        if (withOldOutput) {
            PdfPlan old;
            old.marker = "old";
            WritePdf(Utf8(at("out/out.pdf")), old);
            before = ReadBytes(at("out/out.pdf"));
        }
        QProcess p;
        TolvaxRunOptions pause;
        pause.pauseBeforeLinkMs = "60000";
        SetUpTolvax(p, {"-merge", at("in/*.pdf"), "-o", at("out/out.pdf")}, pause);
        p.start();
        ASSERT_TRUE(p.waitForStarted());
        QThread::msleep(700); // the merge itself takes a few milliseconds
        ASSERT_EQ(p.state(), QProcess::Running);
        ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
        ASSERT_TRUE(p.waitForFinished());
        if (withOldOutput)
            EXPECT_EQ(ReadBytes(at("out/out.pdf")), before);
        else
            EXPECT_FALSE(Exists(at("out/out.pdf")));
        EXPECT_EQ(folderEntries("out"), withOldOutput ? QStringList{"out.pdf"} : QStringList{});
        QDir(at("out")).removeRecursively();
    }
}

// Killed at many moments of a merge that takes a while: the output path
// never holds anything but a complete file.
TEST_F(TolvaxOutput, KillAtAnyMomentNeverLeavesAPartialFile)
{
    ASSERT_TRUE(QDir().mkdir(at("big")));
    for (int i = 0; i < 4; ++i) {
        PdfPlan s;
        s.pages = 4;
        s.payloadBytes = 4 << 20;
        s.marker = "big" + std::to_string(i);
        WritePdf(Utf8(at("big/" + QString::number(i) + ".pdf")), s);
    }
    QElapsedTimer clock;
    clock.start();
    TolvaxResult full = RunTolvax({"-merge", at("big/*.pdf"), "-o", at("full.pdf")});
    ASSERT_EQ(full.exitCode, 0) << Utf8(full.err);
    const qint64 fullMs = std::max<qint64>(clock.elapsed(), 20);
    const QByteArray complete = ReadBytes(at("full.pdf"));

    for (int step = 0; step < 8; ++step) {
        QProcess p;
        SetUpTolvax(p, {"-merge", at("big/*.pdf"), "-o", at("killed.pdf")});
        p.start();
        ASSERT_TRUE(p.waitForStarted());
        QThread::msleep(static_cast<unsigned long>(fullMs * step / 8));
        ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
        p.waitForFinished();
        if (Exists(at("killed.pdf"))) {
            // Finished before the kill: then it must be whole.
            EXPECT_EQ(ReadBytes(at("killed.pdf")).size(), complete.size()) << "step " << step;
            EXPECT_EQ(ReadPdf(Utf8(at("killed.pdf"))).markers.size(), 16u);
            QFile::remove(at("killed.pdf"));
        }
        EXPECT_EQ(folderEntries("."), (QStringList{"big", "full.pdf", "in"})) << "step " << step;
    }
}

} // namespace
