#pragma once
#include <QString>

#include <vector>

class JobStore;
class SettingStruct;

// Where each job of a list writes its merged PDF. Every job of one list gets an
// output path of its own: folders of one name under different parents would
// otherwise all write <output folder>/<name>.pdf, each over the one before.
namespace OutputPlan {

struct Subject {
    QString name;
    QString path; // the folder merged
};

// The layouts of a shared output folder.
enum class Layout {
    Flat, // <base>/<name>.pdf; names that clash get their parents' names added
    Tree, // <base>/<folders below the list's common folder>/<name>.pdf
};

// The output path of each subject, in the order given, for outputs written
// into the folder `base`. A name that no other job of the list shares keeps
// <name>.pdf; the others become "<name> (<parent>).pdf", with as many parent
// folders (joined by "-") as it takes to tell them apart, and a number
// " (2)", " (3)" ... where even that does not. The result depends only on the
// set of subjects, not on their order, so a list gives the same paths every
// time it runs. File names are compared ignoring letter case, as a shared
// folder on another system may.
std::vector<QString> PlanInFolder(const std::vector<Subject>& subjects, const QString& base, Layout layout);

// The output paths when each job writes into its own folder: <path>/<name>.pdf.
std::vector<QString> PlanInOwnFolders(const std::vector<Subject>& subjects);

// What a plan depends on besides the list: where outputs go and how.
QString PlanContext(const SettingStruct& setting);

// Plans every job of `jobs` with the settings as they are now and shows each
// waiting job's output path in its row. A plan fixed with Pin (a shard's plan,
// made over the whole list before the other parts' jobs were taken off) is
// kept.
void PlanJobOutputs(JobStore& jobs, const SettingStruct& setting);

} // namespace OutputPlan
