#pragma once
#include <QLineEdit>

// A line edit that, without the focus, shows a text too long for it with its
// middle left out, so both its start and its end stay in view, and offers the
// whole text as its tooltip. text() is always the whole text; with the focus
// the line shows it as any line edit does, so the keyboard can walk and
// select all of it.
class ElidedLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit ElidedLineEdit(QWidget* parent = nullptr);

    bool IsElided() const;
    // The text as drawn without the focus.
    QString ShownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Where the line edit draws its text.
    QRect TextRect() const;
    void UpdateToolTip();
};
