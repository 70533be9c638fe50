/*
 * Checks CHyperLink with the desktop opener and message boxes replaced by recorders: SetUp routes
 * every open into m_opened and every message into m_warnings, and TearDown clears both handlers so
 * later tests are not affected. The tests click, enable, hover and set text on a link and read
 * back what was opened, warned about, emitted and displayed.
 */
#include "controls/ui/CHyperLink.h"
#include "platform/ui/DesktopOpen.h"
#include "platform/ui/MessageBoxes.h"

#include <QEnterEvent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class HyperLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DesktopOpen::SetHandlerForTesting([this](const QUrl& url) {
            m_opened.push_back(url);
            return true;
        });
        MessageBoxes::SetHandlerForTesting([this](const MessageBoxes::Request& r) {
            m_warnings.push_back(r.text);
            return true;
        });
    }
    void TearDown() override
    {
        DesktopOpen::SetHandlerForTesting({});
        MessageBoxes::SetHandlerForTesting({});
    }

    std::vector<QUrl> m_opened;
    std::vector<QString> m_warnings; // refused targets are named to the user
};

TEST_F(HyperLinkTest, ClickOpensOnlyWebAddresses)
{
    struct Case {
        const char* target;
        bool opens;
    };
    // Only the http and https targets open; a file URL, two paths, ftp, a javascript URL and the
    // empty string are each refused with one warning.
    const Case cases[] = {
        {"http://dl.example/setup.exe", true},
        {"https://dl.example/a?b=c", true},
        {"file:///etc/passwd", false},
        {"/usr/bin/xterm", false},
        {"C:\\Windows\\notepad.exe", false},
        {"ftp://dl.example/setup.exe", false},
        {"javascript:alert(1)", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        m_opened.clear();
        m_warnings.clear();
        // A fresh link per case, so the visited state does not carry over.
        CHyperLink link(QStringLiteral("点击下载"), QString::fromLatin1(c.target));
        link.show();
        QSignalSpy spy(&link, &CHyperLink::LinkOpened);
        QTest::mouseClick(&link, Qt::LeftButton);
        // LinkOpened fires once per click either way; its argument tells whether the target
        // opened, and only an opened target marks the link visited.
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(spy.at(0).at(0).toBool(), c.opens);
        EXPECT_EQ(m_opened.size(), c.opens ? 1u : 0u);
        EXPECT_EQ(m_warnings.size(), c.opens ? 0u : 1u);
        if (c.opens) {
            EXPECT_EQ(m_opened[0], QUrl(QString::fromLatin1(c.target)));
        }
        EXPECT_EQ(link.IsVisited(), c.opens);
    }
}

TEST_F(HyperLinkTest, DisabledLinkOpensNothing)
{
    CHyperLink link(QStringLiteral("点击下载"), QStringLiteral("http://dl.example/"));
    link.show();
    // Neither a left click on a disabled link nor a right click on an enabled one opens anything.
    link.setEnabled(false);
    QTest::mouseClick(&link, Qt::LeftButton);
    EXPECT_TRUE(m_opened.empty());
    link.setEnabled(true);
    QTest::mouseClick(&link, Qt::RightButton);
    EXPECT_TRUE(m_opened.empty());
}

TEST_F(HyperLinkTest, TooltipFollowsTargetAndNeverRendersMarkup)
{
    CHyperLink link;
    link.SetURL(QStringLiteral("http://dl.example/<img src=x>"));
    EXPECT_EQ(link.GetTooltip(), QStringLiteral("http://dl.example/<img src=x>"));
    // GetTooltip keeps the raw text while the shown tooltip has the angle brackets escaped, so
    // markup in a URL is displayed, not rendered.
    EXPECT_FALSE(link.toolTip().contains(QStringLiteral("<img")));
    EXPECT_TRUE(link.toolTip().contains(QStringLiteral("&lt;img src=x&gt;")));
    link.SetTooltip(QStringLiteral("下载新版本"));
    EXPECT_EQ(link.GetTooltip(), QStringLiteral("下载新版本"));
    // An empty tooltip falls back to the URL.
    link.SetTooltip(QString());
    EXPECT_EQ(link.GetTooltip(), link.GetURL());
    link.setText(QStringLiteral("<b>bold</b>"));
    // Text given with markup is still shown as plain text.
    EXPECT_EQ(link.textFormat(), Qt::PlainText);
}

TEST_F(HyperLinkTest, UnderlineModes)
{
    CHyperLink link(QStringLiteral("链接"), QStringLiteral("http://dl.example/"));
    link.show();
    EXPECT_TRUE(link.font().underline()); // the default
    link.SetUnderline(CHyperLink::Underline::Never);
    EXPECT_FALSE(link.font().underline());
    // In Hover mode the underline is on only between an Enter and a Leave event, both sent
    // directly to the link.
    link.SetUnderline(CHyperLink::Underline::Hover);
    EXPECT_FALSE(link.font().underline());
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QCoreApplication::sendEvent(&link, &enter);
    EXPECT_TRUE(link.font().underline());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&link, &leave);
    EXPECT_FALSE(link.font().underline());
}

} // namespace
