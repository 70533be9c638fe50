// Output paths of the jobs of one list: unique, readable, and the same for the
// same list whatever its order.
#include "joblist/JobStore.h"
#include "merge/OutputPlan.h"
#include "settings/SettingStruct.h"

#include <gtest/gtest.h>

#include <QSet>

#include <algorithm>
#include <random>

using OutputPlan::Layout;
using OutputPlan::Subject;

namespace {

// Builds a Subject whose first member is the text after the last '/', and whose path member is the
// whole path. For example, "/s/2019/01" gives "01", and "rel/01" also gives "01".
Subject Job(const QString& path)
{
    return {path.section(QLatin1Char('/'), -1), path};
}

// Keeps the input order, so the planned outputs line up index by index with the paths given.
std::vector<Subject> Jobs(const QStringList& paths)
{
    std::vector<Subject> subjects;
    for (const QString& p : paths)
        subjects.push_back(Job(p));
    return subjects;
}

// Turns the plan's vector into a QStringList so that it compares directly against the expected
// list literals.
QStringList AsList(const std::vector<QString>& paths)
{
    return QStringList(paths.begin(), paths.end());
}

// One flat-layout case: a label shown on failure, the job folders, and the output paths expected
// for them.
struct FlatCase {
    const char* what;
    QStringList folders;
    QStringList outputs; // in the folders' order
};

class FlatPlan : public ::testing::TestWithParam<FlatCase> {};

TEST_P(FlatPlan, GivesEachJobItsOwnReadablePath)
{
    const FlatCase& c = GetParam();
    // Every case plans into "/out" with Layout::Flat.
    EXPECT_EQ(AsList(OutputPlan::PlanInFolder(Jobs(c.folders), QStringLiteral("/out"), Layout::Flat)), c.outputs)
        << c.what;
}

// Take the case with folders "/x/a/01", "/y/a/01" and "/z/b/01". The first two share the parent
// "a", so their labels take one more parent and become "x-a" and "y-a". "/z/b/01" is already told
// apart by "b". Cases are named by index because gtest parameter names may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlatPlan,
    ::testing::Values(
        FlatCase{"unique names keep <name>.pdf",
                 {"/s/2019/01", "/s/2019/02"},
                 {"/out/01.pdf", "/out/02.pdf"}},
        FlatCase{"one parent tells them apart",
                 {"/s/2019/01", "/s/2020/01", "/s/2020/02"},
                 {"/out/01 (2019).pdf", "/out/01 (2020).pdf", "/out/02.pdf"}},
        FlatCase{"names that differ in letter case clash too",
                 {"/s/A组/folder1", "/s/B/Folder1"},
                 {"/out/folder1 (A组).pdf", "/out/Folder1 (B).pdf"}},
        FlatCase{"as many parents as it takes, per job",
                 {"/x/a/01", "/y/a/01", "/z/b/01"},
                 {"/out/01 (x-a).pdf", "/out/01 (y-a).pdf", "/out/01 (b).pdf"}},
        FlatCase{"a folder and its own subfolder of the same name",
                 {"/s/scans", "/s/scans/scans"},
                 {"/out/scans (s).pdf", "/out/scans (scans).pdf"}},
        FlatCase{"a label that is another job's name is numbered",
                 {"/a/01", "/b/01", "/s/01 (a)"},
                 {"/out/01 (a) (2).pdf", "/out/01 (b).pdf", "/out/01 (a).pdf"}},
        FlatCase{"parents that run out are numbered",
                 {"/01", "/a/01", "rel/01"},
                 {"/out/01.pdf", "/out/01 (a).pdf", "/out/01 (rel).pdf"}},
        FlatCase{"dollar signs and dots are names like any other",
                 {"/s/P$q/in.ner", "/s/P/in.ner"},
                 {"/out/in.ner (P$q).pdf", "/out/in.ner (P).pdf"}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(OutputPlanTest, TheSameListGivesTheSamePathsInAnyOrder)
{
    QStringList folders;
    // Nine folders from "/scans/2018/01" to "/scans/2020/03" share their month names across years.
    for (const char* year : {"2018", "2019", "2020"})
        for (const char* month : {"01", "02", "03"})
            folders << QStringLiteral("/scans/%1/%2").arg(QLatin1String(year), QLatin1String(month));
    // Three more "01" jobs. "/other/2019/01" shares its parent with "/scans/2019/01", which forces
    // a second parent into the label. "/01" has no parent at all.
    folders << QStringLiteral("/other/2019/01") << QStringLiteral("/scans/01") << QStringLiteral("/01");
    const std::vector<Subject> subjects = Jobs(folders);
    const std::vector<QString> first = OutputPlan::PlanInFolder(subjects, QStringLiteral("/out"), Layout::Flat);

    QSet<QString> keys;
    // Uniqueness is judged through OutputFileKey rather than the raw strings, so two paths that
    // map to one key count as a clash.
    for (const QString& path : first)
        keys.insert(OutputFileKey(path));
    // A duplicate key leaves the set smaller than the list. The message prints every planned path
    // to show which ones collided.
    EXPECT_EQ(keys.size(), qsizetype(first.size())) << AsList(first).join(QLatin1Char('\n')).toStdString();

    std::vector<std::size_t> order(subjects.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // The fixed seed makes the five shuffles the same on every run.
    std::mt19937 random(7);
    for (int round = 0; round < 5; ++round) {
        std::shuffle(order.begin(), order.end(), random);
        std::vector<Subject> shuffled;
        for (std::size_t i : order)
            shuffled.push_back(subjects[i]);
        const std::vector<QString> again = OutputPlan::PlanInFolder(shuffled, QStringLiteral("/out"), Layout::Flat);
        // again[k] belongs to shuffled[k], which is subjects[order[k]], so it must equal that
        // subject's output in the first plan.
        for (std::size_t k = 0; k < order.size(); ++k)
            EXPECT_EQ(again[k], first[order[k]]) << subjects[order[k]].path.toStdString();
    }
}

TEST(OutputPlanTest, TreeLayoutKeepsTheFoldersBelowTheCommonFolder)
{
    // The mix is a common folder's own job, two nested jobs, a same-named subfolder, a path with
    // ".." steps, and a relative path.
    const std::vector<Subject> subjects = Jobs({"/t/scans", "/t/scans/2019/01", "/t/scans/2020/01",
                                                "/t/scans/scans", "/t/scans/2019/../../../etc/x", "relative/01"});
    EXPECT_EQ(AsList(OutputPlan::PlanInFolder(subjects, QStringLiteral("/out"), Layout::Tree)),
              QStringList({"/out/scans.pdf", "/out/2019/01.pdf", "/out/2020/01.pdf",
                           // the common folder's job and its subfolder of the same name
                           "/out/scans (2).pdf",
                           // steps that would leave the output folder are not followed
                           "/out/x.pdf",
                           // nor is a path that is not absolute
                           "/out/01.pdf"}));
}

TEST(OutputPlanTest, OwnFoldersAndOverlongNames)
{
    // Each output goes inside its own job's folder, so two jobs both named "x" need no label.
    EXPECT_EQ(AsList(OutputPlan::PlanInOwnFolders(Jobs({"/a/x", "/b/x"}))),
              QStringList({"/a/x/x.pdf", "/b/x/x.pdf"}));

    // A label that would make the file name too long leaves a number instead.
    const QString longName(240, QLatin1Char('n'));
    // Both names are 240 characters long, so a parent label would overflow the file name. The
    // first job keeps the plain name and the second gets " (2)".
    const std::vector<Subject> subjects = {{longName, "/a/parent-of-some-length/" + longName},
                                           {longName, "/b/another-parent-of-length/" + longName}};
    const QStringList planned = AsList(OutputPlan::PlanInFolder(subjects, QStringLiteral("/out"), Layout::Flat));
    EXPECT_EQ(planned, QStringList({"/out/" + longName + ".pdf", "/out/" + longName + " (2).pdf"}));
}

// The store hands each job its planned path, and a job without a plan a path
// that no other job holds.
TEST(OutputPlanTest, StoreClaimsNeverShareAFile)
{
    JobStore store;
    // Both rows are named "01". Only the first is waiting; the second has already succeeded.
    store.InsertJob("01", "/s/2019/01", QString(), JobState::Waiting());
    store.InsertJob("01", "/s/2020/01", QString(), JobState::Succeeded());
    SettingStruct setting;
    setting.SetSavePath(QStringLiteral("/out"));
    OutputPlan::PlanJobOutputs(store, setting);

    // Waiting rows show their output before the run; finished rows keep theirs.
    EXPECT_EQ(store.Cell(0, COL_OUTPUT), "/out/01 (2019).pdf");
    // The finished row's output cell stays empty after planning.
    EXPECT_EQ(store.Cell(1, COL_OUTPUT), "");

    // The context ties claims to the settings the plan was made with. A claim under another
    // context gets no planned path.
    const QString context = OutputPlan::PlanContext(setting);
    // The third argument is the flat name to fall back on. A planned row gets its planned path
    // instead.
    EXPECT_EQ(store.ClaimOutput(store.IdAt(0), context, "/out/01.pdf"), "/out/01 (2019).pdf");
    // The succeeded row shows no output, yet its claim still returns the label the plan gave it.
    EXPECT_EQ(store.ClaimOutput(store.IdAt(1), context, "/out/01.pdf"), "/out/01 (2020).pdf");

    // A row added during the run claims a free variant of the flat name.
    store.InsertJob("01", "/s/2021/01", QString(), JobState::Waiting());
    store.InsertJob("01", "/s/2022/01", QString(), JobState::Waiting());
    // Rows 2 and 3 were added after planning, so they claim free variants of the flat name. Row 2
    // gets "/out/01.pdf" because no other job holds it yet.
    const QString third = store.ClaimOutput(store.IdAt(2), context, "/out/01.pdf");
    // "/out/01.PDF" clashes with row 2's "/out/01.pdf" despite the letter case. It becomes
    // "/out/01 (2).PDF", keeping its own extension case.
    const QString fourth = store.ClaimOutput(store.IdAt(3), context, "/out/01.PDF");
    EXPECT_EQ(third, "/out/01.pdf");
    EXPECT_EQ(fourth, "/out/01 (2).PDF");
    // Claiming again for the same row returns the path it already holds, not a new variant.
    EXPECT_EQ(store.ClaimOutput(store.IdAt(2), context, "/out/01.pdf"), third) << "a claim is kept";

    // Other settings than the plan's: the plan no longer applies, claims still do.
    EXPECT_EQ(store.ClaimOutput(store.IdAt(0), "flat:/elsewhere", "/out/01.pdf"), "/out/01 (3).pdf");
}

// Without the pin, replanning after row 1 is removed would leave a lone "01". The pin keeps the
// "(2019)" label on both the cell and the claim.
TEST(OutputPlanTest, APinnedPlanOutlivesTheRowsTakenOff)
{
    JobStore store;
    store.InsertJob("01", "/s/2019/01", QString(), JobState::Waiting());
    store.InsertJob("01", "/s/2020/01", QString(), JobState::Waiting());
    SettingStruct setting;
    setting.SetSavePath(QStringLiteral("/out"));
    OutputPlan::PlanJobOutputs(store, setting);
    store.PinOutputPlan();
    store.RemoveRows({1});
    // This second plan runs after the pin and the removal, as at the start of a run.
    OutputPlan::PlanJobOutputs(store, setting); // as a run start does
    EXPECT_EQ(store.Cell(0, COL_OUTPUT), "/out/01 (2019).pdf");
    EXPECT_EQ(store.ClaimOutput(store.IdAt(0), OutputPlan::PlanContext(setting), "/out/01.pdf"),
              "/out/01 (2019).pdf");
}

} // namespace
