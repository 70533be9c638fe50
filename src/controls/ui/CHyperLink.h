#pragma once
#include <QLabel>
#include <QString>

// A text label that acts as a web link: it shows its text in the link colour,
// underlined as chosen, with the target (or a tooltip of its own) as tooltip.
// A click on the enabled label, or Enter on the focused one, opens the target
// through the desktop's handler; only an http or https address is ever opened,
// and a target that cannot be opened is named in a message box.
class CHyperLink : public QLabel {
    Q_OBJECT
public:
    enum class Underline { Never, Hover, Always };

    explicit CHyperLink(QWidget* parent = nullptr);
    CHyperLink(const QString& text, const QString& url, QWidget* parent = nullptr);

    // Sets the target; the tooltip follows it unless one was set explicitly.
    void SetURL(const QString& url);
    QString GetURL() const { return m_strURL; }
    // An empty tooltip text goes back to showing the target.
    void SetTooltip(const QString& text);
    QString GetTooltip() const { return m_strTooltip.isEmpty() ? m_strURL : m_strTooltip; }
    void SetUnderline(Underline mode);
    Underline GetUnderline() const { return m_underline; }
    bool IsVisited() const { return m_bVisited; }

    // Opens the target as a click would; false when it was refused or failed.
    bool OpenLink();

signals:
    void LinkOpened(bool opened);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Reached with Tab; Enter, Return or Space open the target.
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void UpdateLook();

    QString m_strURL;
    QString m_strTooltip;
    Underline m_underline = Underline::Always;
    bool m_bVisited = false;
    bool m_bHover = false;
};
