// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The program's one context: the home directory (what AppDirectory() returns) and the dialogs
// through which the engine reaches the user. Start-up installs it once; a test installs its
// own with ScopedAppContext for the test's lifetime.

#include "common/Dialogs.h"
#include "common/MainView.h"

#include <QString>

namespace talvo {

inline constexpr char kProgramTitle[] = "Varnholt TALVO";

// The home directory with exactly one trailing '/': settings store, word lists, talvo.log,
// mail profiles, outbox and queue live here.
QString AppDirectory();

// The dialogs of the running program (headless ones until a front end installs others).
Dialogs& appDialogs();

// The view of the running program (a headless one until a front end installs another).
MainView& appView();

// Resolves the home directory: `explicitHome` (--home) when not empty, else $TALVO_HOME, else
// $XDG_DATA_HOME/talvo, else ~/.local/share/talvo. The result is absolute, without trailing '/'.
QString resolveHomeDirectory(const QString& explicitHome);

// Installs the home directory, the dialogs and the view (not owned; they must outlive the
// installation; a null view stands for a headless one).
void installAppContext(const QString& homeDirectory, Dialogs* dialogs, MainView* view = nullptr);

// Installs a context for one scope and restores the previous one at its end.
class ScopedAppContext {
public:
    ScopedAppContext(const QString& homeDirectory, Dialogs* dialogs, MainView* view = nullptr);
    ~ScopedAppContext();
    ScopedAppContext(const ScopedAppContext&) = delete;
    ScopedAppContext& operator=(const ScopedAppContext&) = delete;

private:
    QString m_previousHome;
    Dialogs* m_previousDialogs;
    MainView* m_previousView;
};

} // namespace talvo
