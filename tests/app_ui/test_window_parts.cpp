#include "app/ui/CAboutDlg.h"
#include "app/ui/CExplorer_home.h"
#include "app/ProductInfo.h"
#include "controls/ui/CButtonST.h"
#include "controls/ui/CHyperLink.h"
#include "platform/ui/DesktopOpen.h"

#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

TEST(CButtonST, HoverRaisesEveryChannelByTheSameAmountUpToThirtyWithoutPassing255)
{
    struct Case {
        QColor normal, hover;
    } cases[] = {
        {QColor(240, 240, 240), QColor(255, 255, 255)},
        {QColor(100, 150, 200), QColor(130, 180, 230)},
        {QColor(10, 250, 0), QColor(15, 255, 5)},
        {QColor(255, 0, 0), QColor(255, 0, 0)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CButtonST::HoverColor(c.normal), c.hover) << c.normal.name().toStdString();
}

TEST(CButtonST, TracksTheMouseForItsHoverLook)
{
    CButtonST button(QIcon(), QStringLiteral("开始合并"));
    button.show();
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(&button, &enter);
    EXPECT_TRUE(button.IsHovered());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&button, &leave);
    EXPECT_FALSE(button.IsHovered());
}

TEST(CExplorer_home, TakesItsBackgroundFromTheAddressAndCyclesItsEntries)
{
    CExplorer_home banner;
    banner.resize(250, 20);
    banner.Navigate(QStringLiteral("res:///opt/vellumark/vellumark/176#F0A00B"));
    EXPECT_EQ(banner.BackgroundColor(), QColor(0xF0, 0xA0, 0x0B));
    ASSERT_GE(banner.Entries().size(), 2);
    for (const auto& entry : banner.Entries())
        EXPECT_TRUE(DesktopOpen::IsWebLink(entry.link)) << entry.link.toStdString();
    EXPECT_EQ(banner.CurrentEntry(), 0);
    banner.ShowNextEntry();
    EXPECT_EQ(banner.CurrentEntry(), 1);
    for (int i = 1; i < banner.Entries().size(); ++i)
        banner.ShowNextEntry();
    EXPECT_EQ(banner.CurrentEntry(), 0) << "the ticker starts over after the last entry";

    banner.Navigate(QStringLiteral("res:///x/176#nothex"));
    EXPECT_EQ(banner.BackgroundColor(), banner.palette().color(QPalette::Window));
}

TEST(CExplorer_home, ParsesOnlyLinkElements)
{
    const auto entries = CExplorer_home::ParseEntries(
        QStringLiteral("<p>x</p><a href=\"https://a.example/\">一</a> text <A HREF=\"http://b.example/x\">二</A>"));
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].text, QStringLiteral("一"));
    EXPECT_EQ(entries[1].link, QStringLiteral("http://b.example/x"));
}

TEST(CAboutDlg, ShowsTheProductTitleAndItsThreeLinks)
{
    CAboutDlg about;
    EXPECT_EQ(about.windowTitle(), QStringLiteral("关于 Vellumark"));
    auto* title = about.findChild<QLabel*>(QStringLiteral("aboutTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), ProductInfo::Title());
    EXPECT_EQ(about.WebPageLink()->text(), QStringLiteral("访问Qorrin"));
    EXPECT_EQ(about.WebPageLink()->GetURL(), ProductInfo::HelpPageUrl());
    EXPECT_EQ(about.ContactLink()->text(), QStringLiteral("QQ联系"));
    EXPECT_EQ(about.ContactLink()->GetURL(), ProductInfo::SupportContactUrl());
    EXPECT_EQ(about.MakerSiteLink()->text(), QStringLiteral("Email联系"));
    EXPECT_EQ(about.MakerSiteLink()->GetURL(), ProductInfo::MakerSiteUrl());
}
