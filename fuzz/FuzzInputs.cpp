// SPDX-License-Identifier: GPL-3.0-or-later
#include "FuzzInputs.h"

#include "common/AppContext.h"
#include "common/modGlobals.h"
#include "config/modRegistry.h"
#include "mail/modCDOParts.h"
#include "outside/Cp1252.h"
#include "outside/MailTransport.h"
#include "outside/ParsedMessage.h"
#include "outside/RegistryObject.h"
#include "scan/WordMatcher.h"
#include "words/WordListFiles.h"

#include <QDir>
#include <QFile>
#include <span>
#include <vector>

namespace talvo::fuzz {
namespace {

bool writeHomeFile(const QString& name, QByteArrayView bytes) {
    QFile f(AppDirectory() + name);
    // True only when the file opens and every byte of `bytes` is written; Truncate keeps a shorter
    // input from leaving the tail of an earlier, longer one in the file.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes.data(), bytes.size()) == bytes.size();
}

void removeFilesIn(const QString& folder) {
    QDir dir(folder);
    // Hidden and System are included so dot-files are cleared too; only plain files are removed,
    // never subdirectories.
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        dir.remove(name);
}

std::span<const std::uint8_t> bytesOf(QByteArrayView view) {
    // The span points at the view's own bytes, so it is only valid while the viewed data lives.
    return {reinterpret_cast<const std::uint8_t*>(view.data()), static_cast<std::size_t>(view.size())};
}

} // namespace

// ---- Message and alert ------------------------------------------------------------------------

MessageAlertInput::MessageAlertInput() {
    // Attachments of each parsed message are saved here, inside the home directory, and cleared
    // again at the start of every feed().
    gWorkDir = AppDirectory() + QStringLiteral("work/");
    QDir().mkpath(gWorkDir);
    gSettings.ProfileName = QString::fromLatin1(kBuiltInProfileName);
    gSettings.MessageForwardTo = QStringLiteral("audit@example.org");
    // With forwarding of attachments on, the alert composition also reaches the saved attachment
    // files.
    gSettings.ForwardAttachments = true;
    // The session opened here is what feed() checks for; without it every input is refused.
    LogonSession();
}

MessageAlertInput::~MessageAlertInput() {
    // Pairs with the LogonSession() in the constructor.
    LogoffSession();
}

bool MessageAlertInput::feed(QByteArrayView input) {
    if (gCancel || !MailSession.session)
        return false;
    // Clears attachments left by the previous input so they cannot be picked up by this one.
    removeFilesIn(gWorkDir);
    ParsedMessage& message = loadedMessage();
    message.setAttachmentDirectory(gWorkDir);
    message.decodeBytes(input);

    // A fixed found word and empty part text, so each alert depends only on the parsed message.
    gCurrentWord = QStringLiteral("merger");
    gMessagePartsText.clear();
    QString forward;
    SendAlertMessage(forward);
    // Every placeholder in both cases, an unknown one and a '%' at the end.
    ExpandAlertTemplate(QStringLiteral("%W %F %T %B %C %D %S %I %w %f %t %b %c %d %s %i %x %"));
    const bool kept = lastAlertKept();

    // The alert is written into these folders; clearing them keeps files from piling up over many
    // inputs.
    removeFilesIn(AppDirectory() + QStringLiteral("outbox/"));
    removeFilesIn(AppDirectory() + QStringLiteral("queue/"));
    return kept;
}

// ---- Word lists -------------------------------------------------------------------------------

WordListsInput::WordListsInput() {
    // Points both lists at the files feed() writes into the home directory.
    gWordListFile = AppDirectory() + QStringLiteral("talvo.wrd");
    gProfanityListFile = AppDirectory() + QStringLiteral("prof.wrd");
}

bool WordListsInput::feed(QByteArrayView input) {
    qsizetype split = 0;
    if (input.size() >= 2) {
        // Taken modulo the full size minus one, which after dropping the two bytes is the rest's
        // size plus one, so split runs from 0 to the rest's size. Example: 10 bytes starting 0x0A
        // 0x00 give 10 % 9 = 1, so "talvo.wrd" gets 1 byte and "prof.wrd" the other 7.
        split = (qsizetype(std::uint8_t(input[0])) | qsizetype(std::uint8_t(input[1])) << 8) % (input.size() - 1);
        input = input.sliced(2);
    }
    if (!writeHomeFile(QStringLiteral("talvo.wrd"), input.first(split)) ||
        !writeHomeFile(QStringLiteral("prof.wrd"), input.sliced(split)))
        return false;
    // Rejecting the files is an allowed answer; only a load that succeeds is checked further.
    if (!LoadWordLists())
        return true;
    // A load never counts more entries than its table holds, nor more than it may read.
    if (gCriticalWordCount < 0 || gCriticalWordCount >= static_cast<qint32>(gCriticalWords.size()) ||
        gProfanityWordCount < 0 || gProfanityWordCount >= static_cast<qint32>(gProfanityWords.size()) ||
        gCriticalWordCount > kMaxLoadedWords || gProfanityWordCount > kMaxLoadedWords)
        return false;
    QStringList words;
    for (qint32 i = 1; i <= gCriticalWordCount; ++i)
        words << gCriticalWords[static_cast<std::size_t>(i)].Word;
    for (qint32 i = 1; i <= gProfanityWordCount; ++i)
        words << gProfanityWords[static_cast<std::size_t>(i)].Word;
    // The matcher is built from every loaded word, critical ones first, and run over the bytes the
    // two files were written from; the result must hold one entry per word.
    const WordMatcher matcher(words);
    return matcher.scan(std::as_bytes(bytesOf(input))).found.size() == static_cast<std::size_t>(words.size());
}

// ---- Settings store ---------------------------------------------------------------------------

namespace {

// Visits a key and its subkeys, `depth` levels down.
void walk(RegistryObject& registry, const QString& path, int depth) {
    const std::optional<RegistryKey> key = registry.openKey(path);
    if (!key)
        return;
    // Each value is read and dropped; reading it is what exercises the parser.
    for (const QString& name : key->valueNames())
        key->value(name);
    // Depth 0 reads the key's own values only; each level down costs one.
    if (depth == 0)
        return;
    for (const QString& name : key->subkeyNames())
        walk(registry, path + QLatin1Char('\\') + name, depth - 1);
}

} // namespace

SettingsStoreInput::SettingsStoreInput(Dialogs& dialogs) : m_dialogs(dialogs) {}

bool SettingsStoreInput::feed(QByteArrayView input) {
    // The serial gives every input a fresh directory (store-1, store-2, …).
    const QString home = AppDirectory() + QStringLiteral("store-%1").arg(++m_serial);
    if (!QDir().mkpath(home))
        return false;
    bool written = false;
    {
        // While this context is in scope AppDirectory() names `home`, so the write and the
        // registry file below land in it; the block closes before the directory is removed.
        const ScopedAppContext context(home, &m_dialogs);
        written = writeHomeFile(QString::fromLatin1(kSettingsFileName), input);
        if (written) {
            // Resets the settings so values from the previous input cannot hide what this load
            // reads.
            gSettings = SettingsRecord{};
            LoadSettings();
            RegistryObject registry(AppDirectory() + QString::fromLatin1(kSettingsFileName));
            // Both roots are walked down to four levels of subkeys below them.
            walk(registry, QStringLiteral("\\HKEY_LOCAL_MACHINE"), 4);
            walk(registry, QStringLiteral("\\HKEY_CURRENT_USER"), 4);
        }
    }
    QDir(home).removeRecursively();
    return written;
}

// ---- Mail profiles ----------------------------------------------------------------------------

bool ProfilesInput::feed(QByteArrayView input) {
    if (!writeHomeFile(QStringLiteral("profiles.ini"), input))
        return false;
    const ProfilesResult result = loadMailProfiles(AppDirectory());
    // A failed read names its problem and holds no profile; a good one holds at least one.
    return result.ok() ? !result.profiles.empty() : result.profiles.empty();
}

// ---- Address book -----------------------------------------------------------------------------

AddressBookInput::AddressBookInput(RecordingDialogs& dialogs) : m_dialogs(dialogs) {
    // A profile whose address book is "book.txt", rewritten by each feed().
    writeHomeFile(QStringLiteral("profiles.ini"), "[Book]\nTransport = outbox\nAddressBook = book.txt\n");
    writeHomeFile(QStringLiteral("book.txt"), "");
    try {
        m_session = MapiSession::create(AppDirectory(), m_dialogs);
        m_session->Logon(QStringLiteral("Book"));
    } catch (const CdoError&) {
        m_session.reset();
    }
}

AddressBookInput::~AddressBookInput() = default;

bool AddressBookInput::feed(QByteArrayView input) {
    if (!m_session)
        return false;
    const qsizetype newline = input.indexOf('\n');
    // Without a newline the whole input is the name and the address book file is written empty.
    const QByteArrayView name = newline < 0 ? input : input.first(newline);
    if (!writeHomeFile(QStringLiteral("book.txt"), newline < 0 ? QByteArrayView() : input.sliced(newline + 1)))
        return false;

    const std::shared_ptr<MapiRecipient> recipient = m_session->addOutboxMessage()->addRecipient();
    bool ok = true;
    // Resolved first without a dialog, then with one; the choice is reset to 0 each time so the
    // picker takes the first candidate.
    for (const bool showDialog : {false, true}) {
        recipient->setName(QString::fromUtf8(name));
        m_dialogs.addressChoice = 0;
        try {
            recipient->Resolve(showDialog);
            // A resolve that succeeds must leave an address; one that throws must leave the
            // recipient unresolved.
            ok = ok && !recipient->address().isEmpty();
        } catch (const CdoError&) {
            ok = ok && !recipient->resolved();
        }
    }
    // Clears the offers recorded by the picker so they do not grow from input to input.
    m_dialogs.addressesOffered.clear();
    return ok;
}

// ---- Matcher ----------------------------------------------------------------------------------

namespace {

constexpr qsizetype kMaxWords = 24;

std::uint8_t foldAsciiLetter(std::uint8_t b) {
    // Only A–Z are folded, so bytes above 0x7F match only themselves.
    return (b >= 'A' && b <= 'Z') ? std::uint8_t(b - 'A' + 'a') : b;
}

// The byte strings a word is looked for as: its Windows-1252 bytes when the code page holds every
// character of it, and its UTF-8 bytes when it holds a character outside ASCII.
std::vector<QByteArray> referenceSpellings(const QString& word) {
    std::vector<QByteArray> spellings;
    if (word.isEmpty())
        return spellings;
    // The round trip drops the Windows-1252 spelling when a character has no byte there. Example:
    // "é" gives 0xE9 and, being non-ASCII, also the UTF-8 bytes 0xC3 0xA9; "merger" gives one
    // spelling only.
    const QByteArray cp1252 = toCp1252(word);
    if (fromCp1252(cp1252) == word)
        spellings.push_back(cp1252);
    bool ascii = true;
    for (const QChar c : word)
        ascii = ascii && c.unicode() < 0x80;
    if (!ascii)
        spellings.push_back(word.toUtf8());
    return spellings;
}

// Whether `needle` occurs in `hay`, ASCII letters in either case, every other byte only itself.
bool referenceContains(std::span<const std::uint8_t> hay, const QByteArray& needle) {
    const auto n = static_cast<std::size_t>(needle.size());
    // An empty needle is never found, so an empty word is never found by the reference either.
    if (n == 0 || n > hay.size())
        return false;
    // Tries every start position and compares byte by byte, the slow but plain check the matcher
    // is held to.
    for (std::size_t at = 0; at + n <= hay.size(); ++at) {
        std::size_t i = 0;
        while (i < n && foldAsciiLetter(hay[at + i]) == foldAsciiLetter(static_cast<std::uint8_t>(needle[i])))
            ++i;
        if (i == n)
            return true;
    }
    return false;
}

bool referenceFinds(std::span<const std::uint8_t> hay, const QString& word) {
    for (const QByteArray& s : referenceSpellings(word))
        if (referenceContains(hay, s))
            return true;
    return false;
}

} // namespace

bool WordMatcherInput::feed(QByteArrayView input) {
    if (input.isEmpty())
        return true;
    const auto flags = static_cast<std::uint8_t>(input[0]);
    input = input.sliced(1);
    // The first NUL ends the words; without one there are no bytes to search.
    const qsizetype end = input.indexOf('\0');
    const QByteArrayView wordBytes = end < 0 ? input : input.first(end);
    const std::span<const std::uint8_t> hay = bytesOf(end < 0 ? QByteArrayView() : input.sliced(end + 1));

    QStringList words;
    // Splitting on '\n' keeps empty lines, so a trailing newline adds an empty word.
    for (const QByteArray& line : wordBytes.toByteArray().split('\n')) {
        if (words.size() == kMaxWords)
            break;
        words << ((flags & 1) ? QString::fromUtf8(line) : QString::fromLatin1(line));
    }

    const WordMatcher matcher(words);
    const WordMatcher::Result whole = matcher.scan(std::as_bytes(hay));
    // The scan must succeed and report exactly one entry per word before entries are compared.
    if (!whole.ok() || whole.found.size() != static_cast<std::size_t>(words.size()))
        return false;
    for (qsizetype i = 0; i < words.size(); ++i)
        if (whole.found[static_cast<std::size_t>(i)] != referenceFinds(hay, words[i]))
            return false;
    // The signature flag must agree with a plain search for the signature line.
    if (whole.signature != referenceFinds(hay, QString::fromLatin1(kSignatureLine)))
        return false;

    // The same bytes in pieces give the same result.
    const std::size_t piece = std::size_t(flags >> 1) + 1;
    WordMatcher::Sweep sweep(matcher);
    for (std::size_t at = 0; at < hay.size(); at += piece)
        sweep.feed(std::as_bytes(hay.subspan(at, std::min(piece, hay.size() - at))));
    const WordMatcher::Result pieces = sweep.result();
    // Matches cut across piece boundaries must still be found, so both fields must equal the whole
    // scan's.
    return pieces.found == whole.found && pieces.signature == whole.signature;
}

} // namespace talvo::fuzz
