// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/HelpBrowser.h"

#include <QTextDocument>

namespace talvo::ui {

HelpBrowser::HelpBrowser(QWidget* parent) : QTextBrowser(parent) {
    // Every link leads to another built-in page; nothing is handed to a web browser.
    setOpenExternalLinks(false);
    // Clicked links are followed inside this browser, and each page load goes through loadResource
    // below.
    setOpenLinks(true);
}

QString HelpBrowser::pageNotFoundHtml(const QUrl& address) {
    // Uses the page's file name when the address has one (qrc:/help/x.html gives x.html);
    // otherwise the whole address is used.
    const QString name = address.fileName().isEmpty() ? address.toString() : address.fileName();
    return QStringLiteral("<html><head><title>Page not found</title></head><body>"
                          "<h1>Page not found</h1>"
                          "<p>There is no help page named \u201C%1\u201D.</p>"
                          "<p><a href=\"qrc:/help/index.html\">Contents</a></p>"
                          "</body></html>")
        .arg(name.toHtmlEscaped());
}

QVariant HelpBrowser::loadResource(int type, const QUrl& name) {
    QVariant found = QTextBrowser::loadResource(type, name);
    // Only HTML pages are replaced; images and other resources pass through as found.
    if (type != QTextDocument::HtmlResource)
        return found;
    // Three cases count as "nothing found": an invalid variant, an empty byte array or an empty
    // string.
    const bool empty = !found.isValid() ||
                       (found.userType() == QMetaType::QByteArray && found.toByteArray().isEmpty()) ||
                       (found.userType() == QMetaType::QString && found.toString().isEmpty());
    if (empty)
        return pageNotFoundHtml(name);
    return found;
}

} // namespace talvo::ui
