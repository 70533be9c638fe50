#include "merge/OutputPlan.h"

#include "common/PathCodec.h"
#include "joblist/JobStore.h"
#include "settings/SettingStruct.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <optional>

namespace OutputPlan {
namespace {

const QString kPdf = QStringLiteral(".pdf");
// The longest file name most file systems take, in bytes.
constexpr qsizetype kMaxFileNameBytes = 255;

QString Folded(const QString& text)
{
    return text.toCaseFolded();
}

bool FitsFileName(const QString& stem)
{
    return EncodePath(stem + kPdf).size() <= kMaxFileNameBytes;
}

// The folders above the merged folder, top first: "/a/b/c" gives a, b.
QStringList ParentNames(const QString& path)
{
    QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!parts.isEmpty())
        parts.removeLast();
    return parts;
}

// "a-b": the last `depth` parents, top first.
QString ParentLabel(const QStringList& parents, qsizetype depth)
{
    return parents.mid(parents.size() - depth).join(QLatin1Char('-'));
}

// The stems (file names without ".pdf") of one group of jobs that share a name:
// each gets the fewest parents that no other member of the group has at that
// depth; a member whose parents run out keeps the bare name and is numbered
// later. Members told apart at one depth differ at every deeper one too, so
// each depth looks only at those still alike.
void LabelClashingGroup(const std::vector<Subject>& subjects, const std::vector<std::size_t>& group,
                        std::vector<QString>& stems)
{
    std::vector<QStringList> parents;
    parents.reserve(group.size());
    for (std::size_t i : group)
        parents.push_back(ParentNames(subjects[i].path));
    std::vector<std::size_t> alike(group.size());
    for (std::size_t m = 0; m < group.size(); ++m)
        alike[m] = m;
    std::vector<QString> labels;
    for (qsizetype depth = 1; !alike.empty(); ++depth) {
        // Members whose parents ran out keep the bare name.
        std::erase_if(alike, [&](std::size_t m) { return parents[m].size() < depth; });
        labels.assign(alike.size(), QString());
        QHash<QString, int> uses;
        for (std::size_t k = 0; k < alike.size(); ++k) {
            labels[k] = ParentLabel(parents[alike[k]], depth);
            ++uses[Folded(labels[k])];
        }
        std::vector<std::size_t> still;
        for (std::size_t k = 0; k < alike.size(); ++k) {
            if (uses.value(Folded(labels[k])) != 1) {
                still.push_back(alike[k]);
                continue;
            }
            const std::size_t i = group[alike[k]];
            const QString stem = subjects[i].name + QStringLiteral(" (") + labels[k] + QLatin1Char(')');
            if (FitsFileName(stem))
                stems[i] = stem;
        }
        alike = std::move(still);
    }
}

// Makes the paths unique where labels were not enough: of the jobs that share
// a path, the first in path order keeps it, a job whose name was unique before
// any other; the rest get " (2)", " (3)" ... before ".pdf". A candidate of one
// group can never be another group's, so the groups' order does not matter.
void NumberDuplicates(const std::vector<Subject>& subjects, const std::vector<bool>& keepsName,
                      std::vector<QString>& outputs)
{
    QHash<QString, std::vector<std::size_t>> holders;
    holders.reserve(static_cast<qsizetype>(outputs.size()));
    for (std::size_t i = 0; i < outputs.size(); ++i)
        holders[OutputFileKey(outputs[i])].push_back(i);
    if (holders.size() == qsizetype(outputs.size()))
        return;
    QSet<QString> taken(holders.keyBegin(), holders.keyEnd());
    for (std::vector<std::size_t> group : std::as_const(holders)) {
        if (group.size() < 2)
            continue;
        std::sort(group.begin(), group.end(), [&](std::size_t a, std::size_t b) {
            if (keepsName[a] != keepsName[b])
                return bool(keepsName[a]);
            return subjects[a].path < subjects[b].path;
        });
        for (auto it = group.begin() + 1; it != group.end(); ++it) {
            const QString stem = outputs[*it].chopped(kPdf.size());
            for (int n = 2;; ++n) {
                const QString candidate = stem + QStringLiteral(" (%1)").arg(n) + kPdf;
                if (!taken.contains(OutputFileKey(candidate))) {
                    taken.insert(OutputFileKey(candidate));
                    outputs[*it] = candidate;
                    break;
                }
            }
        }
    }
}

bool IsPlainComponent(const QString& part)
{
    return !part.isEmpty() && part != QLatin1String(".") && part != QLatin1String("..");
}

// The folder that holds every absolute subject path, as components.
QStringList CommonFolder(const std::vector<Subject>& subjects)
{
    std::optional<QStringList> common;
    for (const Subject& s : subjects) {
        if (!s.path.startsWith(QLatin1Char('/')))
            continue;
        const QStringList parts = s.path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (!common) {
            common = parts;
            continue;
        }
        qsizetype n = 0;
        while (n < common->size() && n < parts.size() && common->at(n) == parts.at(n))
            ++n;
        *common = common->mid(0, n);
    }
    return common.value_or(QStringList());
}

// Tree layout: the folders between the common folder and the merged folder,
// or nothing when the path is not below it in plain steps.
std::optional<QString> FoldersBelow(const QStringList& common, const QString& path)
{
    if (!path.startsWith(QLatin1Char('/')))
        return std::nullopt;
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.size() <= common.size())
        return QString();
    const QStringList between = parts.mid(common.size(), parts.size() - common.size() - 1);
    if (!std::all_of(between.begin(), between.end(), IsPlainComponent))
        return std::nullopt;
    return between.join(QLatin1Char('/'));
}

} // namespace

std::vector<QString> PlanInFolder(const std::vector<Subject>& subjects, const QString& base, Layout layout)
{
    std::vector<QString> stems(subjects.size());
    std::vector<bool> keepsName(subjects.size(), false);
    std::vector<QString> folders(subjects.size());

    if (layout == Layout::Tree) {
        const QStringList common = CommonFolder(subjects);
        for (std::size_t i = 0; i < subjects.size(); ++i) {
            stems[i] = subjects[i].name;
            keepsName[i] = true;
            if (const std::optional<QString> below = FoldersBelow(common, subjects[i].path))
                folders[i] = *below;
        }
    } else {
        QHash<QString, std::vector<std::size_t>> byName;
        for (std::size_t i = 0; i < subjects.size(); ++i)
            byName[Folded(subjects[i].name)].push_back(i);
        for (std::size_t i = 0; i < subjects.size(); ++i)
            stems[i] = subjects[i].name;
        for (const std::vector<std::size_t>& group : std::as_const(byName)) {
            if (group.size() == 1)
                keepsName[group.front()] = true;
            else
                LabelClashingGroup(subjects, group, stems);
        }
    }

    std::vector<QString> outputs(subjects.size());
    for (std::size_t i = 0; i < subjects.size(); ++i) {
        const QString folder = folders[i].isEmpty() ? base : base + QLatin1Char('/') + folders[i];
        outputs[i] = folder + QLatin1Char('/') + stems[i] + kPdf;
    }
    NumberDuplicates(subjects, keepsName, outputs);
    return outputs;
}

std::vector<QString> PlanInOwnFolders(const std::vector<Subject>& subjects)
{
    std::vector<QString> outputs;
    outputs.reserve(subjects.size());
    for (const Subject& s : subjects)
        outputs.push_back(s.path + QLatin1Char('/') + s.name + kPdf);
    NumberDuplicates(subjects, std::vector<bool>(subjects.size(), true), outputs);
    return outputs;
}

QString PlanContext(const SettingStruct& setting)
{
    if (setting.SaveToType.load() != 0)
        return QStringLiteral("own");
    const QString layout = setting.KeepFolderTree.load() ? QStringLiteral("tree:") : QStringLiteral("flat:");
    return layout + setting.SavePath();
}

void PlanJobOutputs(JobStore& jobs, const SettingStruct& setting)
{
    if (jobs.IsOutputPlanPinned())
        return;
    const std::vector<JobStore::OutputSubject> rows = jobs.OutputSubjects();
    std::vector<Subject> subjects;
    subjects.reserve(rows.size());
    for (const JobStore::OutputSubject& row : rows)
        subjects.push_back({row.name, row.path});

    const std::vector<QString> paths =
        setting.SaveToType.load() != 0
            ? PlanInOwnFolders(subjects)
            : PlanInFolder(subjects, setting.SavePath(),
                           setting.KeepFolderTree.load() ? Layout::Tree : Layout::Flat);
    std::vector<std::pair<JobId, QString>> plan;
    plan.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        plan.emplace_back(rows[i].id, paths[i]);
    jobs.SetOutputPlan(PlanContext(setting), plan);
}

} // namespace OutputPlan
