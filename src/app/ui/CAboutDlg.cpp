/*
 * Builds the about box in its constructor. An icon sits beside a column holding the title, the
 * maker's line and a row of three links, with an OK button underneath that accepts the dialog. The
 * links are made in the initialiser list so that the header's accessors can return them to
 * callers.
 */
#include "app/ui/CAboutDlg.h"

#include "app/ProductInfo.h"
#include "controls/ui/CButtonST.h"
#include "controls/ui/CHyperLink.h"
#include "res/ui/AppIcons.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent),
      m_linkWeb(new CHyperLink(QStringLiteral("访问Qorrin"), ProductInfo::HelpPageUrl(), this)),
      m_linkContact(new CHyperLink(QStringLiteral("QQ联系"), ProductInfo::SupportContactUrl(), this)),
      m_linkMail(new CHyperLink(QStringLiteral("Email联系"), ProductInfo::MakerSiteUrl(), this))
{
    setWindowTitle(QStringLiteral("关于 Vellumark"));
    setWindowIcon(AppIcons::Icon(AppIcons::Glyph::App));

    auto* icon = new QLabel(this);
    // The window icon drawn at 48 by 48 pixels, aligned to the top of its row.
    icon->setPixmap(AppIcons::Icon(AppIcons::Glyph::App).pixmap(48, 48));
    auto* title = new QLabel(ProductInfo::Title(), this);
    title->setObjectName(QStringLiteral("aboutTitle"));
    auto* maker = new QLabel(QStringLiteral("Copyright (C) 2015 Qorrin"), this);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    texts->addWidget(title);
    texts->addWidget(maker);
    auto* links = new QHBoxLayout;
    links->addWidget(m_linkWeb);
    links->addSpacing(12);
    links->addWidget(m_linkContact);
    links->addSpacing(12);
    links->addWidget(m_linkMail);
    links->addStretch();
    texts->addLayout(links);

    // OK is the default button, so Enter accepts the dialog as a click would.
    auto* ok = new CButtonST(AppIcons::Icon(AppIcons::Glyph::Ok), QStringLiteral("确定"), this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addSpacing(12);
    top->addLayout(texts, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(ok);
    auto* outer = new QVBoxLayout;
    outer->setContentsMargins(18, 18, 18, 14);
    outer->setSpacing(14);
    outer->addLayout(top);
    outer->addLayout(bottom);
    setLayout(outer);
    // SetFixedSize pins the dialog to its layout's size hint, so the user cannot resize it and it
    // always fits its texts.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}
