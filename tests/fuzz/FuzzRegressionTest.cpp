// SPDX-License-Identifier: GPL-3.0-or-later
// The inputs kept in tests/data/fuzz/<target>/ go through the code of their fuzz target again:
// every input that once broke a target, and hostile inputs written by hand for the corners a
// target must keep reaching. Each is named after what it holds.
#include "FuzzInputs.h"
#include "support/TalvoTest.h"

#include <QDir>
#include <cctype>
#include <functional>
#include <map>

namespace talvo::test {
namespace {

const QString kInputs = QStringLiteral(TALVO_TEST_DATA "/fuzz");

using Feed = std::function<bool(RecordingDialogs&, QByteArrayView)>;

const std::map<QString, Feed>& feeds() {
    static const std::map<QString, Feed> table{
        {QStringLiteral("fuzz_message_alert"),
         [](RecordingDialogs&, QByteArrayView in) { return fuzz::MessageAlertInput().feed(in); }},
        {QStringLiteral("fuzz_word_lists"),
         [](RecordingDialogs&, QByteArrayView in) { return fuzz::WordListsInput().feed(in); }},
        {QStringLiteral("fuzz_settings_store"),
         [](RecordingDialogs& d, QByteArrayView in) { return fuzz::SettingsStoreInput(d).feed(in); }},
        {QStringLiteral("fuzz_profiles"),
         [](RecordingDialogs&, QByteArrayView in) { return fuzz::ProfilesInput().feed(in); }},
        {QStringLiteral("fuzz_address_book"),
         [](RecordingDialogs& d, QByteArrayView in) { return fuzz::AddressBookInput(d).feed(in); }},
        {QStringLiteral("fuzz_word_matcher"),
         [](RecordingDialogs&, QByteArrayView in) { return fuzz::WordMatcherInput().feed(in); }},
    };
    return table;
}

// "<target>/<file>" for every saved input.
std::vector<std::string> savedInputs() {
    std::vector<std::string> names;
    const QDir root(kInputs);
    for (const QString& target : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        for (const QString& file : QDir(root.filePath(target)).entryList(QDir::Files, QDir::Name))
            names.push_back((target + QLatin1Char('/') + file).toStdString());
    return names;
}

class FuzzRegressionTest : public TalvoTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(FuzzRegressionTest, SavedInputKeepsTheContract) {
    const QString name = QString::fromStdString(GetParam());
    const auto feed = feeds().find(name.section(QLatin1Char('/'), 0, 0));
    ASSERT_NE(feed, feeds().end()) << "no fuzz target of that name: " << GetParam();
    QFile file(kInputs + QLatin1Char('/') + name);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << GetParam();
    const QByteArray input = file.readAll();
    EXPECT_TRUE(feed->second(m_dialogs, input)) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Saved, FuzzRegressionTest, ::testing::ValuesIn(savedInputs()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

} // namespace
} // namespace talvo::test
