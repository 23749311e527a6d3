// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/HelpWindow.h"

#include "common/AppContext.h"
#include "ui/HelpBrowser.h"
#include "ui_HelpWindow.h"

// The pages are compiled into talvo_ui, a static library: name them here so that the linker keeps
// them.
static void initialiseHelpPages() {
    // Q_INIT_RESOURCE cannot be used inside a namespace, so this helper sits at global scope.
    Q_INIT_RESOURCE(help);
}

namespace talvo::ui {

HelpWindow::HelpWindow(ScreenSource screen, QWidget* parent)
    : QWidget(parent, Qt::Window), m_ui(std::make_unique<Ui::HelpWindow>()) {
    // This runs on each construction, before the browser can ask for a page.
    initialiseHelpPages();
    m_ui->setupUi(this);

    HelpBrowser* browser = m_ui->txtHelp;
    connect(m_ui->cmdContents, &QPushButton::clicked, this, &HelpWindow::showContents);
    connect(m_ui->cmdBack, &QPushButton::clicked, browser, &QTextBrowser::backward);
    connect(m_ui->cmdForward, &QPushButton::clicked, browser, &QTextBrowser::forward);
    connect(m_ui->cmdClose, &QPushButton::clicked, this, &QWidget::close);
    // Back and Forward follow the browser's history: they are disabled at first below and enabled
    // when the browser reports a page to go to.
    connect(browser, &QTextBrowser::backwardAvailable, m_ui->cmdBack, &QWidget::setEnabled);
    connect(browser, &QTextBrowser::forwardAvailable, m_ui->cmdForward, &QWidget::setEnabled);
    // Each page change retitles the window from the new page's title.
    connect(browser, &QTextBrowser::sourceChanged, this, &HelpWindow::updateTitle);
    m_ui->cmdBack->setEnabled(false);
    m_ui->cmdForward->setEnabled(false);

    // A null screen source falls back to the primary screen. At 96 DPI the window opens at 720 x
    // 576 pixels (10800 and 8640 twips).
    const ScreenMetrics metrics = screen ? screen() : primaryScreenMetrics();
    resize(twipsToPixels(kWidthTwips, metrics.dpiX), twipsToPixels(kHeightTwips, metrics.dpiY));
}

HelpWindow::~HelpWindow() = default;

QUrl HelpWindow::contentsAddress() {
    return pageAddress(QStringLiteral("index.html"));
}

QUrl HelpWindow::pageAddress(const QString& name) {
    return QUrl(QStringLiteral("qrc:/help/") + name);
}

void HelpWindow::showContents() {
    m_ui->txtHelp->setSource(contentsAddress());
}

void HelpWindow::showPage(const QString& name) {
    m_ui->txtHelp->setSource(pageAddress(name));
}

HelpBrowser& HelpWindow::browser() const {
    // m_ui is built in the constructor, so the reference stays valid for as long as the window
    // exists.
    return *m_ui->txtHelp;
}

void HelpWindow::updateTitle() {
    const QString title = QString::fromLatin1(kProgramTitle) + QStringLiteral(" Help");
    const QString page = m_ui->txtHelp->documentTitle();
    // The title is the program title plus " Help", followed by an em dash and the page title when
    // the page has one.
    setWindowTitle(page.isEmpty() ? title : title + QStringLiteral(" \u2014 ") + page);
}

} // namespace talvo::ui
