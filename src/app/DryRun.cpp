// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/DryRun.h"

#include "common/AppContext.h"
#include "common/modGlobals.h"
#include "config/modRegistry.h"
#include "outside/CdoObjects.h"
#include "outside/MailTransport.h"
#include "outside/Stamina.h"
#include "scan/DecodedText.h"
#include "scan/ScanPass.h"
#include "words/WordListFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace talvo {
namespace {

// filesOf leaves this name out of directory listings, so a directory's flag file is never checked
// as a message.
const QString kFlagFileName = QStringLiteral("talvo.flg");

// One word that a pass would report for a file.
struct WordReport {
    QString word;
    QString list; // "critical" or "profanity"
    // Empty when the lookup gave no address; toProblem then carries the lookup's error.
    QString to;   // the resolved recipient; empty when there is none
    QString toProblem;
    std::optional<Evidence> evidence;
};

struct FileReport {
    QString file;
    // When true, check() returns before collecting words, so words stays empty.
    bool ownMail = false;
    QString noAlert; // why no alert would be sent for the words found; empty when they would be
    QString error;
    std::vector<WordReport> words;
};

// The files that a path names: itself, or a directory's regular files in name order.
QStringList filesOf(const QString& path, QStringList& errors) {
    const QFileInfo info(path);
    // A missing path adds an error and yields no files; runCheck still goes on with the other
    // paths.
    if (!info.exists()) {
        errors << QStringLiteral("%1: no such file or directory").arg(path);
        return {};
    }
    if (!info.isDir())
        return {path};
    QDir dir(path);
    // Hidden and system files are listed too. The readability test comes after the listing so that
    // an unreadable directory is reported instead of looking empty.
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    if (!dir.isReadable()) {
        errors << QStringLiteral("%1: the directory cannot be listed").arg(path);
        return {};
    }
    QStringList files;
    // QFileInfo::isFile follows symbolic links, so a link to a regular file is checked like the
    // file itself.
    for (const QString& name : names)
        if (name != kFlagFileName && QFileInfo(dir.filePath(name)).isFile())
            files << dir.filePath(name);
    return files;
}

class Checker {
public:
    // m_matcher and m_decoded are built from m_words.patterns, which works because m_words is
    // declared before them.
    Checker()
        : m_words(searchWords(gSettings.IncludeProfanity)), m_matcher(m_words.patterns), m_decoded(m_words.patterns) {
        const ProfilesResult profiles = loadMailProfiles(AppDirectory());
        const QString wanted = TrimBlanks(gSettings.ProfileName);
        // The profile name is matched without regard to letter case, but an exact-case match
        // replaces an earlier one. With profiles "Work" and "work": wanted "work" picks the
        // second, while wanted "WORK" keeps the first. A blank ProfileName leaves the address book
        // empty.
        for (const MailProfile& p : profiles.profiles)
            if (!wanted.isEmpty() && p.name.compare(wanted, Qt::CaseInsensitive) == 0 &&
                (m_addressBook.isEmpty() || p.name == wanted))
                m_addressBook = p.addressBook;
    }

    FileReport check(const QString& file) const {
        FileReport report;
        report.file = file;
        // The ".eml" suffix is tested without regard to letter case and passed on to both
        // findWords and MappedMessage.
        const bool eml = file.endsWith(QLatin1String(".eml"), Qt::CaseInsensitive);
        const FileWords found = findWords(file, m_matcher, m_decoded, {gSettings.SearchDecodedText, true, eml});
        if (!found.raw.ok()) {
            report.error = found.raw.errorMessage(file);
            return report;
        }
        if (!found.problem.isEmpty()) {
            report.error = QStringLiteral("%1 cannot be loaded: %2.").arg(file, found.problem);
            return report;
        }
        report.ownMail = found.ownMail;
        if (report.ownMail)
            return report;
        auto add = [&](const WordTable& table, const std::vector<int>& ids, bool critical) {
            // Table rows and ids are walked in parallel from index 1, so index 0 is never
            // reported. A negative id, or a pattern that was not found, is skipped.
            for (std::size_t j = 1; j < table.size() && j < ids.size(); ++j) {
                if (ids[j] < 0 || !found.found[static_cast<std::size_t>(ids[j])])
                    continue;
                WordReport w;
                w.word = m_words.patterns[ids[j]];
                w.list = critical ? QStringLiteral("critical") : QStringLiteral("profanity");
                // Only critical words carry a forward-to address. Profanity, and a critical word
                // whose forward-to is blank, go to MessageForwardTo.
                const QString forward = critical ? TrimBlanks(table[j].Forward) : QString();
                const AddressLookup to =
                    lookUpAddress(forward.isEmpty() ? gSettings.MessageForwardTo : forward, m_addressBook);
                w.to = to.address;
                w.toProblem = to.error;
                w.evidence = found.evidence[static_cast<std::size_t>(ids[j])];
                report.words.push_back(std::move(w));
            }
        };
        add(gCriticalWords, m_words.criticalIds, true);
        add(gProfanityWords, m_words.profanityIds, false);
        // Set only when words were found. A missing profile is reported ahead of a file that lacks
        // the archive marker.
        if (!report.words.empty()) {
            if (TrimBlanks(gSettings.ProfileName).isEmpty())
                report.noAlert = QStringLiteral("no mail profile is set");
            else if (MappedMessage(file, eml).result != MessageLoad::Result::Loaded)
                report.noAlert = QStringLiteral("the file holds no archived message (no marker)");
        }
        return report;
    }

private:
    SearchWords m_words;
    WordMatcher m_matcher;
    DecodedSearch m_decoded;
    QString m_addressBook;
};

// An error object carries only "file" and "error". The "alert" flag is the same for every word of
// one file.
QJsonObject toJson(const FileReport& r) {
    QJsonObject o;
    o[QStringLiteral("file")] = r.file;
    if (!r.error.isEmpty()) {
        o[QStringLiteral("error")] = r.error;
        return o;
    }
    o[QStringLiteral("ownMail")] = r.ownMail;
    QJsonArray words;
    for (const WordReport& w : r.words) {
        QJsonObject word;
        word[QStringLiteral("word")] = w.word;
        word[QStringLiteral("list")] = w.list;
        word[QStringLiteral("alert")] = r.noAlert.isEmpty();
        word[QStringLiteral("to")] = w.to;
        if (!w.toProblem.isEmpty())
            word[QStringLiteral("toProblem")] = w.toProblem;
        if (w.evidence) {
            word[QStringLiteral("where")] = w.evidence->where;
            if (!w.evidence->note.isEmpty())
                word[QStringLiteral("note")] = w.evidence->note;
            word[QStringLiteral("excerpts")] = QJsonArray::fromStringList(w.evidence->excerpts);
        }
        words.append(word);
    }
    o[QStringLiteral("words")] = words;
    if (!r.noAlert.isEmpty())
        o[QStringLiteral("noAlert")] = r.noAlert;
    return o;
}

// runCheck calls this only for reports without an error; those are reported on err instead.
void writeText(const FileReport& r, QTextStream& out) {
    if (r.ownMail) {
        out << r.file << ": own mail, no alert\n";
        return;
    }
    if (r.words.empty()) {
        out << r.file << ": no word found\n";
        return;
    }
    out << r.file << ": " << r.words.size() << (r.words.size() == 1 ? " word" : " words");
    if (!r.noAlert.isEmpty())
        out << " (no alert: " << r.noAlert << ")";
    out << "\n";
    for (const WordReport& w : r.words) {
        out << "  \"" << w.word << "\" (" << w.list << ") to ";
        if (w.toProblem.isEmpty())
            out << w.to << "\n";
        else
            out << "nobody: " << w.toProblem << "\n";
        if (w.evidence)
            out << "    " << w.evidence->text(w.word, QStringLiteral("\n    ")) << "\n";
    }
}

} // namespace

int runCheck(const QStringList& paths, bool json, QTextStream& out, QTextStream& err) {
    if (paths.isEmpty()) {
        err << "talvo: --check needs at least one file or directory\n";
        return 2;
    }
    // The store is opened read-only. Its problems are printed but do not stop the check; their
    // settings read as their defaults.
    const SettingsLoadResult settings = LoadSettings(StoreAccess::ReadOnly);
    for (const QString& problem : settings.problems)
        err << "talvo: " << problem << "\n";
    if (!LoadWordLists(false)) {
        err << "talvo: the word lists cannot be loaded\n";
        return 2;
    }
    const Checker checker;
    bool anyWord = false;
    bool anyError = false;
    for (const QString& path : paths) {
        QStringList errors;
        const QStringList files = filesOf(path, errors);
        for (const QString& e : errors)
            err << "talvo: " << e << "\n";
        anyError = anyError || !errors.isEmpty();
        for (const QString& file : files) {
            const FileReport report = checker.check(file);
            if (!report.error.isEmpty()) {
                anyError = true;
                err << "talvo: " << report.error << "\n";
            }
            anyWord = anyWord || !report.words.empty();
            // In JSON mode a failed file appears twice: its error on err and as an object on out.
            // In text mode it appears only on err.
            if (json)
                out << QJsonDocument(toJson(report)).toJson(QJsonDocument::Compact) << "\n";
            else if (report.error.isEmpty())
                writeText(report, out);
        }
    }
    out.flush();
    err.flush();
    // Errors take precedence over findings. One file with a word plus one unreadable file gives 2,
    // not 0.
    if (anyError)
        return 2;
    return anyWord ? 0 : 1;
}

} // namespace talvo
