// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/BrowseForFolder.h"

#include <QFileDialog>

namespace talvo::ui {

QString FileDialogBrowseForFolder::browseForFolder(QWidget* owner, const QString& title) {
    // An empty title gets the generic caption.
    const QString caption = title.isEmpty() ? QStringLiteral("Browse for Folder") : title;
    // Symbolic links come back as the user chose them, not resolved to their targets.
    return QFileDialog::getExistingDirectory(owner, caption, QString(),
                                             QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
}

} // namespace talvo::ui
