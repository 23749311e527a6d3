// SPDX-License-Identifier: GPL-3.0-or-later
// The help window: every link of every built-in page leads to a page, the contents reach a page on
// each topic, and an address that names no page shows "page not found" rather than nothing.
#include "ui/HelpWindow.h"

#include "ui/HelpBrowser.h"
#include "ui/UiTestSupport.h"

#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <deque>

namespace talvo::test {
namespace {

using ui::HelpBrowser;
using ui::HelpWindow;

// The fragment is dropped, so "page.html#part" and "page.html" count as one page.
QString pageName(const QUrl& address) {
    return address.adjusted(QUrl::RemoveFragment).toString();
}

// The match ignores case, so "Page Not Found" also counts.
bool showsNotFound(const HelpBrowser& browser) {
    return browser.toPlainText().contains(QLatin1String("page not found"), Qt::CaseInsensitive);
}

// The links of the page the browser shows, resolved against its address.
QList<QUrl> linksOf(const HelpBrowser& browser) {
    // Every text fragment of every block is scanned; an anchor with a non-empty href is resolved
    // against the browser's current source, so a relative "settings.html" becomes a full qrc
    // address.
    QList<QUrl> links;
    for (QTextBlock block = browser.document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isAnchor() && !format.anchorHref().isEmpty())
                links << browser.source().resolved(QUrl(format.anchorHref()));
        }
    return links;
}

class HelpWindowTest : public ::testing::Test {
protected:
    // Built with fixed screen metrics; most tests drive the browser without ever showing the
    // window.
    HelpWindow m_window{[] { return ui::ScreenMetrics{QRect(0, 0, 1920, 1080), 96, 96}; }};
    HelpBrowser& browser() { return m_window.browser(); }
};

// Breadth-first crawl from the contents, with visited pages keyed by pageName. Each page must be
// found, have text and a title, and link only to qrc addresses. A link out to another scheme fails
// and is not followed.
TEST_F(HelpWindowTest, EveryLinkOfEveryPageLeadsToAPage) {
    std::deque<QUrl> toVisit{HelpWindow::contentsAddress()};
    QSet<QString> visited;
    QStringList titles;
    while (!toVisit.empty()) {
        const QUrl address = toVisit.front();
        toVisit.pop_front();
        if (visited.contains(pageName(address)))
            continue;
        visited.insert(pageName(address));
        browser().setSource(address);
        SCOPED_TRACE(address.toString().toStdString());
        EXPECT_FALSE(showsNotFound(browser()));
        EXPECT_FALSE(browser().toPlainText().trimmed().isEmpty());
        EXPECT_FALSE(browser().documentTitle().isEmpty());
        titles << browser().documentTitle();
        for (const QUrl& link : linksOf(browser())) {
            EXPECT_EQ(link.scheme(), QStringLiteral("qrc"))
                << "a help page links out: " << link.toString().toStdString();
            if (link.scheme() == QStringLiteral("qrc"))
                toVisit.push_back(link);
        }
    }

    // The contents reach a page on each topic.
    for (const char* topic :
         {"Contents", "The main window", "The options dialog", "The word list editor", "The command line",
          "The settings store", "Mail profiles", "Several copies on one archive"})
        EXPECT_TRUE(titles.contains(QString::fromLatin1(topic))) << topic;
}

TEST_F(HelpWindowTest, TheContentsLinkToEveryTopicPage) {
    m_window.showContents();
    const QList<QUrl> links = linksOf(browser());
    // At least seven links are expected, one for each topic the crawl test lists after the
    // contents.
    ASSERT_GE(links.size(), 7);
    for (const QUrl& link : links) {
        SCOPED_TRACE(link.toString().toStdString());
        browser().setSource(link);
        EXPECT_FALSE(showsNotFound(browser()));
        // Each topic page leads back to the contents.
        bool back = false;
        // A topic page only counts as leading back when one of its links names the contents page,
        // with any fragment ignored.
        for (const QUrl& l : linksOf(browser()))
            back |= pageName(l) == pageName(HelpWindow::contentsAddress());
        EXPECT_TRUE(back);
    }
}

TEST_F(HelpWindowTest, AnAddressThatNamesNoPageShowsPageNotFound) {
    // Near misses of real page names: a wrong extension, a subfolder, an added suffix. Each must
    // show the not-found page rather than an empty one.
    for (const char* name : {"no-such-page.html", "index.htm", "sub/settings.html", "settings.html.bak"}) {
        SCOPED_TRACE(name);
        m_window.showPage(QString::fromLatin1(name));
        EXPECT_TRUE(showsNotFound(browser())) << browser().toPlainText().toStdString();
        // The way back is offered.
        bool toContents = false;
        for (const QUrl& l : linksOf(browser()))
            toContents |= pageName(l) == pageName(HelpWindow::contentsAddress());
        EXPECT_TRUE(toContents);
    }
}

TEST_F(HelpWindowTest, ContentsBackAndForward) {
    m_window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
    auto* contents = m_window.findChild<QPushButton*>(QStringLiteral("cmdContents"));
    auto* back = m_window.findChild<QPushButton*>(QStringLiteral("cmdBack"));
    auto* forward = m_window.findChild<QPushButton*>(QStringLiteral("cmdForward"));
    ASSERT_TRUE(contents && back && forward);

    // The page shown first is the first history entry, so Back becomes enabled once Contents is
    // clicked.
    m_window.showPage(QStringLiteral("profiles.html"));
    QTest::mouseClick(contents, Qt::LeftButton);
    EXPECT_EQ(browser().documentTitle(), QStringLiteral("Contents"));
    EXPECT_TRUE(back->isEnabled());
    // Back returns to the profiles page, whose title is "Mail profiles"; Forward then returns to
    // the contents, and the window title follows.
    QTest::mouseClick(back, Qt::LeftButton);
    EXPECT_EQ(browser().documentTitle(), QStringLiteral("Mail profiles"));
    EXPECT_TRUE(forward->isEnabled());
    QTest::mouseClick(forward, Qt::LeftButton);
    EXPECT_EQ(browser().documentTitle(), QStringLiteral("Contents"));
    EXPECT_TRUE(m_window.windowTitle().contains(QLatin1String("Contents")));
}

TEST_F(HelpWindowTest, ThePagesAreWrittenForThisProgramOnLinux) {
    m_window.showContents();
    QSet<QString> seen;
    // A second crawl from the contents. Here links are queued whatever their scheme, and every
    // page reached is checked for the listed words.
    std::deque<QUrl> toVisit{HelpWindow::contentsAddress()};
    while (!toVisit.empty()) {
        const QUrl address = toVisit.front();
        toVisit.pop_front();
        if (seen.contains(pageName(address)))
            continue;
        seen.insert(pageName(address));
        browser().setSource(address);
        const QString text = browser().toPlainText();
        for (const char* foreign : {"Windows", "TALVO.HLP", "Exchange", "registry editor"})
            EXPECT_FALSE(text.contains(QLatin1String(foreign))) << address.toString().toStdString() << ": " << foreign;
        for (const QUrl& link : linksOf(browser()))
            toVisit.push_back(link);
    }
}

} // namespace
} // namespace talvo::test
