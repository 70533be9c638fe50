#pragma once
#include "joblist/JobStatus.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QVector>

#include <array>

// A job's identity while it is worked on: unlike the row index it survives
// sorting, deleting and appending rows.
using JobId = quint64;

// The rows of the job list: four text cells and a tick box per row. Lives on the
// UI thread; other threads reach it through JobList.
class JobListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit JobListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Appends a row, unticked; returns its index.
    int AppendRow(const QString& name, const QString& path, const QString& output, const QString& status);
    QString Cell(int row, int column) const;
    void SetCell(int row, int column, const QString& text);
    bool IsTicked(int row) const;
    void SetTicked(int row, bool ticked);
    void RemoveRowAt(int row);
    void RemoveAllRows();

    JobId IdAt(int row) const;
    // The row that holds job `id` now, or -1 when it was deleted.
    int RowOf(JobId id) const;

    // Reorders the rows by the text of `column`, compared code unit by code unit
    // (case-sensitive); whole rows move with their ticks and selection.
    void SortByColumn(int column, bool ascending);

    int CountDone() const;

private:
    struct Row {
        JobId id;
        std::array<QString, COL_COUNT> cells;
        bool ticked = false;
    };

    QVector<Row> m_rows;
    JobId m_nextId = 1;
    mutable QHash<JobId, int> m_rowOfId;
    mutable bool m_rowOfIdStale = false;
};
