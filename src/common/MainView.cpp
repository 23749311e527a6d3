// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/MainView.h"

#include <QCoreApplication>

namespace talvo {

void HeadlessView::yield() {
    // With no application object there is no event loop to run, so the call does nothing.
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

} // namespace talvo
