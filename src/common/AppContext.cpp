// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/AppContext.h"

#include <QDir>
#include <QStandardPaths>

namespace talvo {
namespace {

// Holds the installed home directory, dialogs and view; the pointers are not owned, and a null one
// makes appDialogs() or appView() fall back to the headless instance.
struct Context {
    QString home;
    Dialogs* dialogs = nullptr;
    MainView* view = nullptr;
};

// A function-local static is built on its first call, so the context exists before any
// installation, whatever the order of static initialisation.
Context& context() {
    static Context c;
    return c;
}

HeadlessDialogs& headlessDialogs() {
    static HeadlessDialogs d;
    return d;
}

// Appends '/' only when it is missing: "/data/talvo" becomes "/data/talvo/", and "/data/talvo/"
// stays as it is.
QString withSlash(const QString& path) {
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

HeadlessView& headlessView() {
    static HeadlessView v;
    return v;
}

} // namespace

QString AppDirectory() {
    Context& c = context();
    // With nothing installed, the home is resolved on the first call and stored, so later calls
    // return the same directory even if the environment changes.
    if (c.home.isEmpty())
        c.home = resolveHomeDirectory(QString());
    return withSlash(c.home);
}

Dialogs& appDialogs() {
    Context& c = context();
    return c.dialogs ? *c.dialogs : headlessDialogs();
}

MainView& appView() {
    Context& c = context();
    return c.view ? *c.view : headlessView();
}

QString resolveHomeDirectory(const QString& explicitHome) {
    QString home = explicitHome;
    if (home.isEmpty())
        home = qEnvironmentVariable("TALVO_HOME");
    if (home.isEmpty()) {
        QString data = qEnvironmentVariable("XDG_DATA_HOME");
        // A relative XDG_DATA_HOME is ignored.
        if (data.isEmpty() || !QDir::isAbsolutePath(data))
            data = QDir::homePath() + QStringLiteral("/.local/share");
        home = data + QStringLiteral("/talvo");
    }
    // Makes a relative home absolute against the working directory, and cleanPath drops "." and
    // ".." and any trailing '/'.
    home = QDir::cleanPath(QDir(home).absolutePath());
    return home;
}

void installAppContext(const QString& homeDirectory, Dialogs* dialogs, MainView* view) {
    context().home = homeDirectory;
    context().dialogs = dialogs;
    context().view = view;
}

// The previous values are saved before the new ones are installed, so nested scopes unwind in
// reverse order.
ScopedAppContext::ScopedAppContext(const QString& homeDirectory, Dialogs* dialogs, MainView* view)
    : m_previousHome(context().home), m_previousDialogs(context().dialogs), m_previousView(context().view) {
    installAppContext(homeDirectory, dialogs, view);
}

ScopedAppContext::~ScopedAppContext() { installAppContext(m_previousHome, m_previousDialogs, m_previousView); }

} // namespace talvo
