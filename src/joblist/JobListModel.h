#pragma once
#include "joblist/JobStatus.h"
#include "joblist/JobStore.h"

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QTimer>

#include <memory>

// The list view's model of the job store. Lives on the UI thread. Cells are
// read from the store; the store's appends and cell changes reach the view in
// batches (one insert for the appended rows, one change per range of changed
// rows), at most every `presentPeriodMs`, at once after a quiet spell, and at
// once through Present() before the window acts on the list.
class JobListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kDefaultPresentPeriodMs = 100;

    explicit JobListModel(std::shared_ptr<JobStore> store = std::make_shared<JobStore>(), QObject* parent = nullptr);
    ~JobListModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Applies every change of the store now.
    void Present();
    void SetPresentPeriod(int ms) { m_presentPeriodMs = ms; }

    // UI-thread operations, reflected in the view at once.
    int AppendRow(const QString& name, const QString& path, const QString& output, const JobState& state);
    // The text a cell shows.
    QString Cell(int row, int column) const;
    // Writes a text column (name, path, output).
    void SetCell(int row, int column, const QString& text);
    JobState StateAt(int row) const;
    void SetState(int row, const JobState& state);
    bool IsTicked(int row) const;
    void SetTicked(int row, bool ticked);
    void SetAllTicked(bool ticked);
    void RemoveRowAt(int row);
    // Removes the given rows; returns their paths.
    QStringList RemoveRows(std::vector<int> rows);
    void RemoveAllRows();
    // Puts the given rows back to waiting, except those a worker holds.
    int RequeueRows(std::vector<int> rows);
    JobId IdAt(int row) const;
    int RowOf(JobId id) const;

    // Reorders the rows by the text of `column`, compared code unit by code unit
    // (case-sensitive); whole rows move with their ticks and selection.
    void SortByColumn(int column, bool ascending);

    int CountDone() const;

    JobStore& Store() { return *m_store; }

signals:
    // Posted by the store's notifier: something changed.
    void StoreChanged();

private:
    void SchedulePresent();

    std::shared_ptr<JobStore> m_store;
    int m_shownRows = 0;
    int m_presentPeriodMs = kDefaultPresentPeriodMs;
    QTimer m_presentTimer;
    QElapsedTimer m_sincePresent;
};
