// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The inputs of the fuzz targets, one class per target: its constructor prepares what the target
// needs in the home directory of the installed context, and feed() takes one input through the
// program's own code. feed() is false when the program gives an answer that breaks its contract;
// a crash or a sanitizer finding is a failure of its own. The fuzz targets abort on false; the
// regression test feeds the saved inputs through the same classes.
//
// Each class expects the installed context (AppDirectory(), the dialogs given) to stay the same
// for its lifetime.

#include "common/Dialogs.h"
#include "outside/CdoObjects.h"

#include <QByteArrayView>
#include <QString>
#include <memory>

namespace talvo::fuzz {

// An archived message, parsed as a pass parses it (attachments saved into gWorkDir, made inside
// the home directory), and the alert for a found word composed from it and handed to the
// built-in "Local Outbox" profile, which writes it into the home directory: nothing leaves the
// machine. The alert and the saved attachments are removed again after each input.
class MessageAlertInput {
public:
    MessageAlertInput();
    ~MessageAlertInput();
    bool feed(QByteArrayView input);
};

// The two word list files: the first two bytes (little-endian, modulo the rest's size plus one)
// give how many bytes of the rest are "talvo.wrd"; the remainder is "prof.wrd". Both are loaded as
// at start-up and the loaded words made into a matcher.
class WordListsInput {
public:
    WordListsInput();
    bool feed(QByteArrayView input);
};

// A hand-edited settings store ("talvo.ini"), in a home directory of its own for each input (so
// it is read from its file, not from memory): the settings are loaded as at start-up and every
// key and value is walked through the registry object.
class SettingsStoreInput {
public:
    explicit SettingsStoreInput(Dialogs& dialogs);
    bool feed(QByteArrayView input);

private:
    Dialogs& m_dialogs;
    quint64 m_serial = 0;
};

// A "profiles.ini", read as a session reads it.
class ProfilesInput {
public:
    bool feed(QByteArrayView input);
};

// The first line is a name to resolve, the rest the profile's address book file. The name is
// resolved without a dialog, then with the picker, which takes the first candidate offered.
class AddressBookInput {
public:
    explicit AddressBookInput(RecordingDialogs& dialogs);
    ~AddressBookInput();
    bool feed(QByteArrayView input);

private:
    RecordingDialogs& m_dialogs;
    std::unique_ptr<MapiSession> m_session;
};

// The matcher against a plain search that follows the matcher's rules word by word, position by
// position. The input is one flag byte, then the words (one a line, at most 24) up to the first
// NUL byte, then the bytes to search. Flag bit 0: the words are read as UTF-8 (else as Latin-1,
// which reaches every Windows-1252 byte); bits 1-7: the size of the pieces fed to a Sweep, less
// one. False on any disagreement, or when the pieces give another result than the whole.
class WordMatcherInput {
public:
    bool feed(QByteArrayView input);
};

} // namespace talvo::fuzz
