// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/Twips.h"

#include <QUrl>
#include <QWidget>
#include <memory>

namespace Ui {
class HelpWindow;
}

namespace talvo::ui {

class HelpBrowser;

// The help window: the help pages built into the program (Qt resources under qrc:/help/), with
// Contents, Back and Forward, in a browser that shows "page not found" for a page that does not
// exist. Modeless; closing it only hides it, so that its history stays for the next time.
class HelpWindow final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidthTwips = 10800;
    static constexpr int kHeightTwips = 8640;

    explicit HelpWindow(ScreenSource screen = &primaryScreenMetrics, QWidget* parent = nullptr);
    ~HelpWindow() override;
    HelpWindow(const HelpWindow&) = delete;
    HelpWindow& operator=(const HelpWindow&) = delete;

    // The address of the contents page, and of the page `name` ("options.html").
    static QUrl contentsAddress();
    static QUrl pageAddress(const QString& name);

    // Shows the contents page, or the page `name`.
    void showContents();
    void showPage(const QString& name);

    HelpBrowser& browser() const;

private:
    void updateTitle();

    std::unique_ptr<Ui::HelpWindow> m_ui;
};

} // namespace talvo::ui
