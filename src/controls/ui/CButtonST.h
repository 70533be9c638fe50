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
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    IconPlacement m_placement;
    bool m_hovered = false;
};
