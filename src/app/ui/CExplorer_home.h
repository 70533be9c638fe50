#pragma once
#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

class QTimer;

// The banner: a one-line ticker of links read from the embedded page. It moves
// to the next entry every 5000 ms, sliding upwards, and slides an entry wider
// than the box sideways. The background colour comes from "#RRGGBB" after the
// address it is navigated to. It only ticks while it can be seen (not while its
// window is hidden or minimised) and only repaints while an entry moves. Tab
// reaches it; Enter or Space opens the entry shown.
class CExplorer_home : public QWidget {
    Q_OBJECT
public:
    struct Entry {
        QString text;
        QString link;
    };

    explicit CExplorer_home(QWidget* parent = nullptr);

    // Shows the page named by `address`; its fragment, when six hex digits,
    // is the background colour.
    void Navigate(const QString& address);

    // The size a layout gives the banner when there is room; a wider entry
    // widens it as far as there is room, so it slides only when it must.
    void SetPreferredSize(const QSize& size);
    QSize sizeHint() const override;

    QColor BackgroundColor() const { return m_background; }
    const QList<Entry>& Entries() const { return m_entries; }
    int CurrentEntry() const { return m_current; }
    void ShowNextEntry();
    // The 5-second entry timer runs; the frame timer runs only while something moves.
    bool IsTicking() const;
    bool IsAnimating() const;

    // The embedded page's entries: <a href="…">text</a> elements.
    static QList<Entry> ParseEntries(const QString& html);
    static QString EmbeddedPage();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Animate();
    void OpenCurrentEntry();
    // The width an entry needs to show whole.
    int EntryWidth(int index) const;
    // Starts or stops the timers as the banner becomes visible or hidden.
    void UpdateTicking();
    bool CanBeSeen() const;

    QSize m_preferred;
    QList<Entry> m_entries;
    QColor m_background;
    int m_current = 0;
    int m_previous = -1;
    double m_scrollUp = 1.0; // 0..1 of the upward slide
    int m_sideOffset = 0;    // pixels an over-wide entry has slid sideways
    QTimer* m_nextTimer;
    QTimer* m_animationTimer;
};
