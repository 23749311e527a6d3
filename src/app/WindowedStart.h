// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The desktop front end: the program with its windows. It needs the QApplication that main()
// made and the home directory installed.

#include <QStringList>

namespace talvo {

// The windowed start with `arguments` (the program's own command line): real dialogs, the
// start-up, the splash, the main window (and with "/AUTO" one run and the end), then the main
// window's event loop until the program is to end. Returns the exit status; the caller runs the
// final clean-up.
int runWindowed(const QStringList& arguments);

} // namespace talvo
