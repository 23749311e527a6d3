// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/ConfigurationCheck.h"

#include "common/AppContext.h"
#include "common/modGlobals.h"
#include "outside/Stamina.h"

namespace talvo {

bool DirectoryExists(const QString& path) {
    // An empty path must not turn into the root directory when the separator is added.
    if (TrimBlanks(path).isEmpty())
        return false;
    return PathExists(AddTrailingSeparator(path));
}

bool CheckConfiguration() {
    const SettingsRecord& s = gSettings;
    const QChar cr(u'\r');
    const QString directoriesText = QStringLiteral("Please configure e-mail directories.") + cr;
    gConfigValid = false;
    QString c;

    if (!s.ProcessInDirectory && !s.ProcessOutnDirectory)
        c = QStringLiteral("Please select a directory to watch.") + cr;
    const bool inExists = DirectoryExists(s.InboundEmailDirectory);
    const bool outExists = DirectoryExists(s.OutboundEmailDirectory);
    if (!inExists && !outExists)
        c = directoriesText;
    if (!inExists && s.ProcessInDirectory && !DirectoryExists(s.MoveToDirectoryIn))
        c = directoriesText;
    if (!outExists && s.ProcessOutnDirectory && !DirectoryExists(s.MoveToDirectoryOut))
        c = directoriesText;

    // A pass can run only when a watched directory is both enabled and there.
    const bool directoryVerdict = (s.ProcessInDirectory && inExists) || (s.ProcessOutnDirectory && outExists);
    if (!directoryVerdict && c.isEmpty())
        c = directoriesText;

    const bool addressVerdict = !TrimBlanks(s.MessageForwardTo).isEmpty();
    if (!addressVerdict)
        c += QStringLiteral("Please configure e-mail the address.") + cr;
    const bool profileVerdict = !TrimBlanks(s.ProfileName).isEmpty();
    if (!profileVerdict)
        c += QStringLiteral("Please configure the Outlook Profile.");

    gConfigValid = directoryVerdict && addressVerdict && profileVerdict;
    if (!gConfigValid && !gStartingUp)
        appDialogs().messageBox(
            {QStringLiteral("The system configuration in not correct. Please set options before continuing."),
             MsgBoxButtons::OK, MsgBoxIcon::None, QString::fromLatin1(kProgramTitle)});
    gConfigMessage = c;
    return gConfigValid;
}

} // namespace talvo
