// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QTextBrowser>

namespace talvo::ui {

// The text browser of the help window: it shows the help pages built into the program and,
// for an address that names no page, a short "page not found" page instead of an empty view.
class HelpBrowser final : public QTextBrowser {
    Q_OBJECT

public:
    explicit HelpBrowser(QWidget* parent = nullptr);

    // The page shown for `address` when there is no page of that name.
    static QString pageNotFoundHtml(const QUrl& address);

    QVariant loadResource(int type, const QUrl& name) override;
};

} // namespace talvo::ui
