#pragma once
#include <QPushButton>

// A command button drawn by itself: an icon with its caption, and a background
// that brightens while the mouse is over it.
class CButtonST : public QPushButton {
    Q_OBJECT
public:
    enum class IconPlacement { Left, Above };

    CButtonST(const QIcon& icon, const QString& text, QWidget* parent = nullptr,
              IconPlacement placement = IconPlacement::Left);

    // The hover colour: every channel raised by the same amount, at most 30,
    // so that no channel passes 255.
    static QColor HoverColor(const QColor& normal);

    bool IsHovered() const { return m_hovered; }

    // The size the window's layout gives the button when there is room; it
    // never shrinks below what its icon and caption need.
    void SetPreferredSize(const QSize& size);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    // Enter and Return press the focused button, as Space does.
    void keyPressEvent(QKeyEvent* event) override;

private:
    QSize ContentSize() const;

    IconPlacement m_placement;
    QSize m_preferred;
    bool m_hovered = false;
};
