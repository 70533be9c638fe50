#pragma once
#include <QDialog>

class CHyperLink;

// The about box: the program's icon, the product title, the maker's line, three
// links and an OK button.
class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);

    CHyperLink* WebPageLink() const { return m_linkWeb; }
    CHyperLink* ContactLink() const { return m_linkContact; }
    CHyperLink* MakerSiteLink() const { return m_linkMail; }

private:
    CHyperLink* m_linkWeb;
    CHyperLink* m_linkContact;
    CHyperLink* m_linkMail;
};
