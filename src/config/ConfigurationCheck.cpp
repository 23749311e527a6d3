// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/ConfigurationCheck.h"

#include "common/AppContext.h"
#include "common/modGlobals.h"
#include "outside/Stamina.h"

#include <algorithm>

namespace talvo {
namespace {

// What the check has to say about the word lists: lines that each end in a carriage return, and
// whether both tables are what their files hold.
struct WordListFindings {
    QString text;
    bool loaded = true;
};

WordListFindings checkWordLists(const SettingsRecord& s, QChar cr) {
    using State = WordListLoadStatus::State;
    struct List {
        QString name;
        const WordListLoadStatus& status;
        const QString& file;
        const WordTable& table;
        bool searched;
    };
    const List lists[] = {
        {QStringLiteral("critical word list"), gCriticalListStatus, gWordListFile, gCriticalWords, true},
        {QStringLiteral("profanity list"), gProfanityListStatus, gProfanityListFile, gProfanityWords,
         s.IncludeProfanity},
    };
    // After a failed critical list the profanity list is not read at all; the failure says all.
    const bool anyFailed =
        std::any_of(std::begin(lists), std::end(lists), [](const List& l) { return l.status.state == State::Failed; });

    WordListFindings f;
    qsizetype activeWords = 0;
    for (const List& l : lists) {
        const QString& path = l.status.file.isEmpty() ? l.file : l.status.file;
        switch (l.status.state) {
        case State::Failed:
            f.loaded = false;
            f.text += QStringLiteral("The %1 %2 could not be loaded: %3.").arg(l.name, path, l.status.failure) + cr;
            break;
        case State::NotLoaded:
            f.loaded = false;
            if (!anyFailed)
                f.text += QStringLiteral("The %1 %2 has not been loaded.").arg(l.name, path) + cr;
            break;
        case State::Loaded:
            if (l.status.trailingBytes > 0)
                f.text += QStringLiteral("The %1 %2 ends in a partial record of %3 bytes; only its whole records "
                                         "were loaded.")
                              .arg(l.name, path)
                              .arg(l.status.trailingBytes) +
                          cr;
            if (l.searched && !l.table.empty())
                activeWords +=
                    std::count_if(l.table.begin() + 1, l.table.end(), [](const WordRecord& r) { return r.Active; });
            break;
        }
    }
    // An empty list may be meant (a site that only archives), so it is not an error; but a pass
    // then disposes of every message unread, which the administrator must be told.
    if (f.loaded && activeWords == 0)
        f.text += (s.Move ? QStringLiteral("There is no active word to search for: every message will be moved to its "
                                           "holding directory without being searched.")
                          : QStringLiteral("There is no active word to search for: every message will be deleted "
                                           "without being searched.")) +
                  cr;
    return f;
}

} // namespace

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

    // The word list lines come first: the lines above replace one another, these never do.
    const WordListFindings words = checkWordLists(s, cr);
    c.prepend(words.text);

    gConfigValid = directoryVerdict && addressVerdict && profileVerdict && words.loaded;
    if (!gConfigValid && !gStartingUp)
        appDialogs().messageBox(
            {QStringLiteral("The system configuration in not correct. Please set options before continuing."),
             MsgBoxButtons::OK, MsgBoxIcon::None, QString::fromLatin1(kProgramTitle)});
    gConfigMessage = c;
    return gConfigValid;
}

} // namespace talvo
