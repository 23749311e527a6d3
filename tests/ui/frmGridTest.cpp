// SPDX-License-Identifier: GPL-3.0-or-later
// The word list editor driven through its controls on real word files in a temporary home: the
// rows it shows, the rules of its cells, the save and close questions, the profanity list behind
// Ctrl + Edit List, the refused logon and the layout.
#include "ui/frmGrid.h"

#include "config/modRegistry.h"
#include "mail/modCDOParts.h"
#include "support/TalvoTest.h"
#include "ui/AuxiliaryWindows.h"
#include "ui/UiTestSupport.h"
#include "ui/frmMain.h"
#include "words/WordListFiles.h"
#include "words/WordListText.h"
#include "words/WordRecordCodec.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

namespace talvo::test {
namespace {

using ui::frmGrid;
using ui::frmMain;
using ui::ScreenMetrics;

// A fixed 1920 x 1080 screen at 96 DPI on both axes, so every twip measure the editor lays out
// becomes the same pixel count wherever the tests run.
const ScreenMetrics kScreen{QRect(0, 0, 1920, 1080), 96, 96};

// Wraps kScreen as the screen source that the editor and main window constructors take; each call
// returns the same metrics.
ui::ScreenSource screen() {
    return [] { return kScreen; };
}

// Converts twips to pixels at kScreen's 96 DPI, so the layout test can state its expectations in
// the editor's own twip constants.
int px(int twips) {
    return ui::twipsToPixels(twips, 96);
}

// `count` lines of the export form: word0, word1, ... owned by "Owner n".
QString wordLines(int count) {
    // Each line has five tab-separated fields: number, word, owner, an empty Forward To and True
    // for Active. The index in the word is padded to two digits so text order matches number
    // order: for i = 3 the line is "3\tword03\tOwner 3\t\tTrue\n", and word10 follows word09. A
    // count of 0 gives an empty text, that is, an empty list.
    QString text;
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("%1\tword%2\tOwner %1\t\tTrue\n").arg(i).arg(i, 2, 10, QLatin1Char('0'));
    return text;
}

// Each test starts from the home that TalvoTest prepares; the fixture points both word files into
// it and sets a mail profile the editor can log on with.
class frmGridTest : public TalvoTest {
protected:
    void SetUp() override {
        TalvoTest::SetUp();
        // Both lists live in the temporary home, so the imports, the saves and the byte
        // comparisons of the tests all use these two files.
        gWordListFile = homePath(QStringLiteral("talvo.wrd"));
        gProfanityListFile = homePath(QStringLiteral("prof.wrd"));
        gStartingUp = false;
        gSettings.MessageForwardTo = QStringLiteral("audit@example.org");
        // A profile that writes into the home's outbox and knows two reviewers by name.
        writeFile(homePath(QStringLiteral("profiles.ini")),
                  "[Office]\nTransport=outbox\nOutbox=outbox\nAddressBook=book.txt\n");
        // The address book holds the two names the Forward To cases resolve: " legal team " is
        // accepted for Legal Team in lower case with blanks around it, and Board makes a word
        // active again.
        writeFile(homePath(QStringLiteral("book.txt")), "Legal Team <legal@example.org>\n"
                                                        "Board <board@example.org>\n");
        // The name must match the section in profiles.ini;
        // RefusedLogonClosesTheEditorBeforeItShows swaps in a name that has no section.
        gSettings.ProfileName = QStringLiteral("Office");
    }

    // The auxiliary windows are built from the main window, so they are destroyed before it, and
    // the session is logged off only after every window that might use it is gone.
    void TearDown() override {
        m_editor.reset();
        m_windows.reset();
        m_main.reset();
        LogoffSession();
        TalvoTest::TearDown();
    }

    // Imports export-form text into one list, the critical list unless another is named. The
    // ASSERT leaves only this helper and not the calling test, so a failed import reports its
    // message and the test goes on.
    static void importList(const QString& text, WordList list = WordList::Critical) {
        const WordListResult result = importWordRows(text, list);
        ASSERT_TRUE(result.ok) << result.message.toStdString();
    }

    // Makes the editor, runs its opening and shows it (not modally: the test drives it).
    void openEditor() {
        // Form_Load must succeed here; a refused logon makes it return false, which
        // RefusedLogonClosesTheEditorBeforeItShows checks on an editor of its own.
        m_editor = std::make_unique<frmGrid>(screen());
        ASSERT_TRUE(m_editor->Form_Load());
        m_editor->show();
        // Waiting until the window is exposed gives the grid a real geometry before clickCell and
        // the layout test measure its cells.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_editor.get()));
    }

    // The main window with the windows that hang off it.
    void openMainWindow() {
        // Unlike the main window tests, this window runs on the real clock, because no test here
        // depends on the time.
        m_main = std::make_unique<frmMain>(&QDateTime::currentDateTime, screen());
        m_main->Form_Load();
        m_main->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_main.get()));
        // Built only after the main window has loaded, from a reference to it; TearDown therefore
        // resets it before the main window.
        m_windows = std::make_unique<ui::AuxiliaryWindows>(*m_main, screen());
    }

    QTableWidget* table() const { return control<QTableWidget>(*m_editor, "SSDBGrid1"); }

    // Finds a child by its object name. EXPECT is used rather than ASSERT because gtest's ASSERT
    // macros need a function that returns void; a missing control is reported by its name and null
    // is returned.
    template <class T> static T* control(QWidget& window, const char* name) {
        T* found = window.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // A cell with no item reads as "<no item>" rather than as empty, so a missing item cannot pass
    // for a blank cell in the row checks.
    QString text(int row, WordColumn column) const {
        const QTableWidgetItem* item = table()->item(row, static_cast<int>(column));
        return item ? item->text() : QStringLiteral("<no item>");
    }

    // Types `typed` into a cell as a user does: the cell's editor is opened, the keys go into it
    // and Enter commits it.
    void type(int row, WordColumn column, const QString& typed) {
        QTableWidget* g = table();
        QTableWidgetItem* item = g->item(row, static_cast<int>(column));
        ASSERT_NE(item, nullptr);
        // Making the item current before editItem lets currentIndex find the editor that opens for
        // it.
        g->setCurrentItem(item);
        g->editItem(item);
        // The cell editor is a QLineEdit placed on the current index; if the column opens no line
        // edit, the helper stops here.
        auto* editor = qobject_cast<QLineEdit*>(g->indexWidget(g->currentIndex()));
        ASSERT_NE(editor, nullptr);
        // Select-all and then Delete clear what the cell held, so the typed text replaces it; an
        // empty `typed` leaves the cell empty, which is how ListLongerThanALoadKeepsIsRefused
        // clears a word.
        editor->selectAll();
        QTest::keyClick(editor, Qt::Key_Delete);
        // The keys go through the line edit one by one, so any length limit the editor sets
        // applies, as CellEditorsHoldNoMoreThanTheirFields expects.
        QTest::keyClicks(editor, typed);
        QTest::keyClick(editor, Qt::Key_Return);
        QApplication::processEvents(); // Return commits through a queued call
    }

    void clickCell(int row, WordColumn column) {
        QTableWidget* g = table();
        QTableWidgetItem* item = g->item(row, static_cast<int>(column));
        ASSERT_NE(item, nullptr);
        // The item's rectangle is in viewport coordinates, and a table receives its mouse events
        // on the viewport, so the click goes there at the cell's centre.
        const QRect rect = g->visualItemRect(item);
        QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, rect.center());
    }

    // Reads IncludeProfanity as text from the store's Options section ("1" or "0" in these tests),
    // with false as the default when the key is absent.
    static QString storedIncludeProfanity() {
        return ReadSetting(QString::fromLatin1(kOptionsSection), QStringLiteral("IncludeProfanity"), false);
    }

    // Counts the message boxes recorded so far whose text is exactly `text`; tests clear
    // m_dialogs.asked before each case so that the count covers one case only.
    std::size_t questionsAsked(const char* text) const {
        return static_cast<std::size_t>(std::count_if(m_dialogs.asked.begin(), m_dialogs.asked.end(),
                                                      [text](const MessageBoxRequest& r) {
                                                          return r.text == QString::fromLatin1(text);
                                                      }));
    }

    std::unique_ptr<frmGrid> m_editor;
    std::unique_ptr<frmMain> m_main;
    std::unique_ptr<ui::AuxiliaryWindows> m_windows;
};

// Watches for a modal window while it lives; counts what opened and closes it.
class ModalWatch {
public:
    // While the event loop runs, polls every 10 ms; each poll that finds an active modal widget
    // counts it and closes it, so a window opened modally by a click cannot block the test. A
    // result of 0 shows that no modal window came up.
    ModalWatch() {
        m_poll.setInterval(10);
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                ++opened;
                modal->close();
            }
        });
        m_poll.start();
    }
    // The number of polls that found a modal window; a window still open at the next poll is
    // counted again.
    int opened = 0;

private:
    QTimer m_poll;
};

TEST_F(frmGridTest, WindowHasItsCaptionColumnsAndControls) {
    openEditor();
    EXPECT_EQ(m_editor->windowTitle(), QStringLiteral("Varnholt TALVO Critical Word List"));
    const QStringList headings{QStringLiteral("Number"), QStringLiteral("Word"), QStringLiteral("Owner"),
                               QStringLiteral("Forward To:"), QStringLiteral("Active")};
    // ASSERT, so that the heading loop never asks for a header item past the last column.
    ASSERT_EQ(table()->columnCount(), headings.size());
    for (int c = 0; c < headings.size(); ++c)
        EXPECT_EQ(table()->horizontalHeaderItem(c)->text(), headings[c]) << c;
    EXPECT_EQ(control<QCheckBox>(*m_editor, "chkProfanity")->text(), QStringLiteral("Check for Common &Profanity."));
    EXPECT_EQ(control<QPushButton>(*m_editor, "cmdSave")->text(), QStringLiteral("&OK"));
    EXPECT_EQ(control<QPushButton>(*m_editor, "cmdClose")->text(), QStringLiteral("&Cancel"));
    EXPECT_EQ(control<QLabel>(*m_editor, "Label1")->text(),
              QStringLiteral("Tip: To search for a whole word add a spaces before and/or after your entry."));
}

TEST_F(frmGridTest, RowsShownForListsOfEachLength) {
    struct Case {
        int entries;
        int rows;
    };
    // The editor shows at least 59 rows and always keeps one empty row after the last entry: 58
    // entries fit in 59 rows, while 61 entries need 62 rows.
    const Case cases[] = {{0, 59}, {10, 59}, {58, 59}, {59, 60}, {60, 61}, {61, 62}};
    for (const Case& c : cases) {
        importList(wordLines(c.entries));
        openEditor();
        ASSERT_EQ(table()->rowCount(), c.rows) << c.entries << " entries";
        for (int r = 0; r < c.rows; ++r) {
            // Rows below the entry count must be blank in both Word and Active, and rows above it
            // must be filled in both.
            const bool filled = r < c.entries;
            EXPECT_EQ(text(r, WordColumn::Word).isEmpty(), !filled) << c.entries << " entries, row " << r;
            EXPECT_EQ(text(r, WordColumn::Active).isEmpty(), !filled) << c.entries << " entries, row " << r;
        }
        // Loading a list alone does not mark the editor changed.
        EXPECT_FALSE(m_editor->changed()) << c.entries;
        // Each case closes its editor and its session before the next list is imported over the
        // file.
        m_editor.reset();
        LogoffSession();
    }
}

TEST_F(frmGridTest, TenEntryListShowsItsEntriesThenEmptyRows) {
    // Nine generated entries plus a tenth whose word has a blank at each end, with an owner, a
    // Forward To name from the address book and Active False.
    importList(wordLines(9) + QStringLiteral("9\t tree \tGardener\tLegal Team\tFalse\n"));
    openEditor();
    // Ten entries still fit in the 59-row minimum.
    ASSERT_EQ(table()->rowCount(), 59);
    EXPECT_EQ(text(0, WordColumn::Number), QStringLiteral("0"));
    EXPECT_EQ(text(0, WordColumn::Word), QStringLiteral("word00"));
    EXPECT_EQ(text(0, WordColumn::Owner), QStringLiteral("Owner 0"));
    EXPECT_EQ(text(0, WordColumn::Active), QStringLiteral("True"));
    // The entry with blanks around its word sorts last (the blank is stored as character 255).
    EXPECT_EQ(text(9, WordColumn::Word), QStringLiteral(" tree "));
    EXPECT_EQ(text(9, WordColumn::Owner), QStringLiteral("Gardener"));
    EXPECT_EQ(text(9, WordColumn::Forward), QStringLiteral("Legal Team"));
    EXPECT_EQ(text(9, WordColumn::Active), QStringLiteral("False"));
    // Rows 10 to 58 are empty in all five columns, so nothing is shown after the last entry.
    for (int r = 10; r < 59; ++r)
        for (int c = 0; c < 5; ++c)
            EXPECT_TRUE(text(r, static_cast<WordColumn>(c)).isEmpty()) << "row " << r << " column " << c;
}

TEST_F(frmGridTest, CommittedCellsSetTheActiveCell) {
    struct Case {
        const char* name;
        WordColumn column;
        QString typed;
        QString active;      // the Active cell afterwards
        std::size_t unknown; // "Unable to resolve" boxes
    };
    // Each case types into one cell of an empty row. A word or a resolvable address makes the row
    // active, and an owner alone does not. An address that cannot be resolved makes the row
    // inactive after one "Unable to resolve" box, and only blanks leave Active empty.
    const Case cases[] = {
        {"a word", WordColumn::Word, QStringLiteral("merger"), QStringLiteral("True"), 0},
        {"a word with blanks around it", WordColumn::Word, QStringLiteral(" tree "), QStringLiteral("True"), 0},
        {"only blanks as the word", WordColumn::Word, QStringLiteral("   "), QString(), 0},
        {"an owner", WordColumn::Owner, QStringLiteral("Legal"), QString(), 0},
        {"a valid address", WordColumn::Forward, QStringLiteral("someone@example.net"), QStringLiteral("True"), 0},
        {"a name in the address book", WordColumn::Forward, QStringLiteral(" legal team "), QStringLiteral("True"),
         0},
        {"an unknown address", WordColumn::Forward, QStringLiteral("Nobody Known"), QStringLiteral("False"), 1},
        {"only blanks as the address", WordColumn::Forward, QStringLiteral("  "), QString(), 0},
    };
    importList(wordLines(3));
    openEditor();
    // Rows 0 to 2 hold the imported entries, so the cases start at the first empty row and each
    // uses a row of its own, which keeps one case's Active value out of the next.
    int row = 3;
    for (const Case& c : cases) {
        m_dialogs.asked.clear();
        type(row, c.column, c.typed);
        // The cell keeps exactly what was typed, including blanks at either end.
        EXPECT_EQ(text(row, c.column), c.typed) << c.name << ": the cell keeps what was typed";
        EXPECT_EQ(text(row, WordColumn::Active), c.active) << c.name;
        EXPECT_EQ(questionsAsked(kUnresolvedAddressText), c.unknown) << c.name;
        // Every commit marks the editor changed, even one that leaves Active empty.
        EXPECT_TRUE(m_editor->changed()) << c.name;
        ++row;
    }
}

TEST_F(frmGridTest, UnknownAddressOnAnActiveWordMakesItInactive) {
    importList(QStringLiteral("0\tmerger\tBoard\t\tTrue\n"));
    openEditor();
    // The word was active; an address that is neither valid nor in the book turns it off.
    type(0, WordColumn::Forward, QStringLiteral("nobody at all"));
    EXPECT_EQ(text(0, WordColumn::Active), QStringLiteral("False"));
    // A name from the book turns it back on, so the Active cell follows the latest Forward To
    // value.
    type(0, WordColumn::Forward, QStringLiteral("Board"));
    EXPECT_EQ(text(0, WordColumn::Active), QStringLiteral("True"));
}

TEST_F(frmGridTest, ClickOnTheActiveCell) {
    struct Case {
        const char* name;
        int row;
        QString before;
        QString after;
    };
    importList(QStringLiteral("0\tapple\t\t\tTrue\n1\tbanana\t\t\tFalse\n"));
    openEditor();
    // A click on Active turns True into False but never False into True, and it leaves an empty
    // row empty.
    const Case cases[] = {
        {"an active word becomes inactive", 0, QStringLiteral("True"), QStringLiteral("False")},
        {"an inactive word stays inactive", 1, QStringLiteral("False"), QStringLiteral("False")},
        {"an empty row stays empty", 2, QString(), QString()},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(text(c.row, WordColumn::Active), c.before) << c.name;
        clickCell(c.row, WordColumn::Active);
        EXPECT_EQ(text(c.row, WordColumn::Active), c.after) << c.name;
    }
    // A click elsewhere on an active row changes nothing.
    type(2, WordColumn::Word, QStringLiteral("cherry"));
    // Typing cherry made row 2 active; a click on its Word cell must leave Active at True.
    clickCell(2, WordColumn::Word);
    EXPECT_EQ(text(2, WordColumn::Active), QStringLiteral("True"));
}

TEST_F(frmGridTest, ClosingAsksToSaveOnceWhenSomethingChanged) {
    enum class How { Cancel, CloseBox, Escape };
    struct Case {
        const char* name;
        bool includeProfanity;
        bool edit;
        How how;
        MsgBoxAnswer answer;
        std::size_t asked;
        bool saved;
    };
    // With IncludeProfanity on, the editor counts as changed as soon as it opens, so Cancel asks
    // even without an edit; with it off and no edit, closing asks nothing. After an edit, each way
    // of closing asks once, and only Yes writes the file.
    const Case cases[] = {
        {"Cancel at once with IncludeProfanity on", true, false, How::Cancel, MsgBoxAnswer::No, 1, false},
        {"Cancel at once with IncludeProfanity off", false, false, How::Cancel, MsgBoxAnswer::No, 0, false},
        {"close box after an edit, No", false, true, How::CloseBox, MsgBoxAnswer::No, 1, false},
        {"close box after an edit, Yes", false, true, How::CloseBox, MsgBoxAnswer::Yes, 1, true},
        {"Escape after an edit, Yes", false, true, How::Escape, MsgBoxAnswer::Yes, 1, true},
        {"Cancel after an edit, Yes", false, true, How::Cancel, MsgBoxAnswer::Yes, 1, true},
        {"close box without an edit", false, false, How::CloseBox, MsgBoxAnswer::Yes, 0, false},
    };
    for (const Case& c : cases) {
        importList(wordLines(2));
        // The file's bytes before the editor opens, used to tell whether closing wrote it.
        const QByteArray before = readFile(gWordListFile);
        gSettings.IncludeProfanity = c.includeProfanity;
        // The stored value starts at 0 in every case, so the check after closing shows what
        // opening wrote.
        WriteSetting(QString::fromLatin1(kOptionsSection), QStringLiteral("IncludeProfanity"), 0);
        m_dialogs.asked.clear();
        // The single scripted answer replies to the save question; cases that ask nothing leave it
        // unused.
        m_dialogs.script = {c.answer};
        openEditor();
        if (c.edit)
            type(2, WordColumn::Word, QStringLiteral("gamma"));
        switch (c.how) {
        case How::Cancel:
            QTest::mouseClick(control<QPushButton>(*m_editor, "cmdClose"), Qt::LeftButton);
            break;
        case How::CloseBox:
            m_editor->close();
            break;
        case How::Escape:
            QTest::keyClick(m_editor.get(), Qt::Key_Escape);
            break;
        }
        // Every way of closing hides the editor, whatever the answer.
        EXPECT_FALSE(m_editor->isVisible()) << c.name;
        EXPECT_EQ(questionsAsked(ui::kSaveChangesText), c.asked) << c.name;
        if (c.asked > 0) {
            const MessageBoxRequest& q = m_dialogs.asked.back();
            EXPECT_EQ(q.buttons, MsgBoxButtons::YesNo) << c.name;
            EXPECT_EQ(q.icon, MsgBoxIcon::Information) << c.name;
            EXPECT_EQ(q.title, QStringLiteral("Save changes?")) << c.name;
        }
        const QByteArray after = readFile(gWordListFile);
        // A save shows both as changed bytes and as the typed word in the file; No leaves the file
        // as it was.
        EXPECT_EQ(after != before, c.saved) << c.name;
        EXPECT_EQ(after.contains("gamma"), c.saved) << c.name;
        EXPECT_EQ(storedIncludeProfanity() == QStringLiteral("1"), c.includeProfanity)
            << c.name << ": opening writes the check box's state";
        m_editor.reset();
        LogoffSession();
    }
}

TEST_F(frmGridTest, ProfanityBoxWritesTheSettingAtOnce) {
    openEditor();
    auto* box = control<QCheckBox>(*m_editor, "chkProfanity");
    // The first click turns the setting on, in memory and in the store.
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_TRUE(gSettings.IncludeProfanity);
    EXPECT_EQ(storedIncludeProfanity(), QStringLiteral("1")) << "the box's state, as the main window's boxes";
    // A change of the box counts as a change of the list, so closing would then ask to save.
    EXPECT_TRUE(m_editor->changed());
    // A second click turns both the setting and the stored value back off.
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_FALSE(gSettings.IncludeProfanity);
    EXPECT_EQ(storedIncludeProfanity(), QStringLiteral("0"));
}

TEST_F(frmGridTest, WordWithBlanksAtItsEndsSurvivesRoundTripsByteForByte) {
    // Three entries: a word with a blank at each end, a plain word and a word with two blanks
    // inside it.
    importList(QStringLiteral("0\t tree \tGardener\t\tTrue\n1\tapple\t\t\tFalse\n2\tbad  word\t\t\tTrue\n"));
    // A first save through the editor numbers the entries by their rows; after that the file
    // does not change however often it is opened and saved.
    openEditor();
    // This first save sets the reference bytes that the later rounds must reproduce.
    m_editor->cmdSave_Click();
    m_editor.reset();
    LogoffSession();
    const QByteArray first = readFile(gWordListFile);
    // Records have a fixed size, so three entries make exactly three records.
    ASSERT_EQ(first.size(), 3 * kWordRecordSize);
    // Two open-and-save rounds, each of which must give the reference bytes again.
    for (int round = 0; round < 2; ++round) {
        openEditor();
        // On screen the stored end characters show as blanks again, and the two blanks inside "bad
        // word" are kept.
        EXPECT_EQ(text(2, WordColumn::Word), QStringLiteral(" tree ")) << round;
        EXPECT_EQ(text(1, WordColumn::Word), QStringLiteral("bad  word")) << round;
        m_editor->cmdSave_Click();
        EXPECT_TRUE(m_editor->saved()) << round;
        EXPECT_EQ(readFile(gWordListFile), first) << round;
        m_editor.reset();
        LogoffSession();
    }
    // A word typed with a blank at each end is stored with character 255 there.
    openEditor();
    // Row 3 is the first empty row below the three entries.
    type(3, WordColumn::Word, QStringLiteral(" oak "));
    m_editor->cmdSave_Click();
    const QByteArray saved = readFile(gWordListFile);
    ASSERT_EQ(saved.size(), 4 * kWordRecordSize);
    // The first 50 bytes of the expected record: character 255, oak, character 255 and then 45
    // spaces, 5 + 45 bytes.
    const QByteArray expected = QByteArray("\xFFoak\xFF") + QByteArray(45, ' ');
    bool found = false;
    // The record's place in the file depends on sorting, so the first 50 bytes of every record are
    // compared.
    for (qsizetype at = 0; at < saved.size(); at += kWordRecordSize)
        found |= saved.mid(at, 50) == expected;
    EXPECT_TRUE(found);
}

TEST_F(frmGridTest, ListLongerThanALoadKeepsIsRefused) {
    // 61 entries, shown as 62 rows: the entries and one empty row.
    importList(wordLines(61));
    const QByteArray before = readFile(gWordListFile);
    openEditor();
    ASSERT_EQ(table()->rowCount(), 62);
    // Row 61 is that empty row, and a word there makes 62 words.
    type(61, WordColumn::Word, QStringLiteral("one too many"));
    EXPECT_EQ(table()->rowCount(), 63) << "a word in the last row adds an empty row";
    m_dialogs.asked.clear();
    m_editor->cmdSave_Click();
    // The save shows one box that names the limit and the count, and it writes nothing.
    ASSERT_EQ(m_dialogs.asked.size(), 1u);
    EXPECT_TRUE(m_dialogs.asked[0].text.contains(QStringLiteral("at most 61 words; this one has 62")))
        << m_dialogs.asked[0].text.toStdString();
    EXPECT_TRUE(m_editor->isVisible()) << "the editor stays open to clear a row";
    EXPECT_EQ(readFile(gWordListFile), before);
    // Clearing a word makes the list fit again.
    type(0, WordColumn::Word, QString());
    m_editor->cmdSave_Click();
    // A save that succeeds closes the editor.
    EXPECT_FALSE(m_editor->isVisible());
    EXPECT_EQ(readFile(gWordListFile).size(), 61 * kWordRecordSize);
}

TEST_F(frmGridTest, WordHoldingCharacter255IsRefused) {
    openEditor();
    // U+00FF is the character the file uses for a word's end blanks, so a word that contains one
    // is refused on save.
    type(0, WordColumn::Word, QStringLiteral("na\u00FFve"));
    m_editor->cmdSave_Click();
    ASSERT_EQ(m_dialogs.asked.size(), 1u);
    // The box counts rows from 1, so grid row 0 is reported as "row 1".
    EXPECT_TRUE(m_dialogs.asked[0].text.contains(QStringLiteral("row 1"))) << m_dialogs.asked[0].text.toStdString();
    EXPECT_TRUE(m_editor->isVisible());
}

TEST_F(frmGridTest, CellEditorsHoldNoMoreThanTheirFields) {
    openEditor();
    // Each text column is paired with the length of its field in the record.
    const std::pair<WordColumn, int> fields[] = {
        {WordColumn::Word, WordRecord::WordLength},
        {WordColumn::Owner, WordRecord::OwnerLength},
        {WordColumn::Forward, WordRecord::ForwardLength},
    };
    for (const auto& [column, length] : fields) {
        // Ten characters more than the field holds are typed; the cell must end with exactly the
        // field's length.
        type(0, column, QString(length + 10, QLatin1Char('x')));
        EXPECT_EQ(text(0, column).size(), length) << static_cast<int>(column);
    }
}

TEST_F(frmGridTest, EditListWithCtrlAnsweredCancelOpensNothing) {
    importList(wordLines(2));
    openMainWindow();
    // Holding Ctrl while Edit List is clicked asks for the profanity list.
    gCtrlKeyDown = true;
    // Cancel answers the warning.
    m_dialogs.script = {MsgBoxAnswer::Cancel};
    // A modal editor that opened during the click would be counted here and closed.
    ModalWatch watch;
    QTest::mouseClick(control<QPushButton>(*m_main, "cmdEditWords"), Qt::LeftButton);
    ASSERT_EQ(m_dialogs.asked.size(), 1u);
    const MessageBoxRequest& warning = m_dialogs.asked[0];
    EXPECT_EQ(warning.text, QStringLiteral("Warning: this will display the profanity list for editing. The content "
                                           "of this list may be offensive."));
    EXPECT_EQ(warning.buttons, MsgBoxButtons::OKCancel);
    EXPECT_EQ(warning.icon, MsgBoxIcon::Exclamation);
    EXPECT_EQ(warning.title, QStringLiteral("Warning"));
    // Nothing opened, no editor exists, the Ctrl flag is cleared and no mail session was opened.
    EXPECT_EQ(watch.opened, 0);
    EXPECT_EQ(m_main->findChild<frmGrid*>(), nullptr);
    EXPECT_FALSE(gCtrlKeyDown);
    EXPECT_FALSE(MailSession.session) << "no logon";
}

TEST_F(frmGridTest, OkInProfanityModeRewritesOnlyTheProfanityList) {
    importList(wordLines(3));
    importList(QStringLiteral("0\tdarn\t\t\tTrue\n"), WordList::Profanity);
    const QByteArray critical = readFile(gWordListFile);
    // Loads both lists into the program's word arrays and counts before the main window reads
    // them.
    LoadWordLists();
    openMainWindow();
    gCtrlKeyDown = true;
    // OK answers the warning, so the editor opens modally.
    m_dialogs.script = {MsgBoxAnswer::OK};
    bool shown = false;
    // Runs once the modal editor shows; the click below returns only after this callback has
    // pressed OK.
    whenModalOpens([this, &shown](QWidget* modal) {
        auto* editor = qobject_cast<frmGrid*>(modal);
        ASSERT_NE(editor, nullptr);
        shown = true;
        auto* g = control<QTableWidget>(*editor, "SSDBGrid1");
        EXPECT_EQ(g->item(0, 1)->text(), QStringLiteral("darn")) << "the profanity list is shown";
        // Setting the item's text directly, without a cell editor, still reaches the save: row 1
        // now holds a second word.
        g->item(1, 1)->setText(QStringLiteral("heck"));
        QTest::mouseClick(control<QPushButton>(*editor, "cmdSave"), Qt::LeftButton);
    });
    QTest::mouseClick(control<QPushButton>(*m_main, "cmdEditWords"), Qt::LeftButton);
    ASSERT_TRUE(shown);
    // The critical file keeps its bytes, and only prof.wrd is rewritten, with two records.
    EXPECT_EQ(readFile(gWordListFile), critical) << "talvo.wrd is not touched";
    const QByteArray profanity = readFile(gProfanityListFile);
    EXPECT_EQ(profanity.size(), 2 * kWordRecordSize);
    EXPECT_TRUE(profanity.contains("heck"));
    // Both counts are reloaded after the save: 3 critical words and 2 profanity words.
    EXPECT_EQ(gCriticalWordCount, 3);
    EXPECT_EQ(gProfanityWordCount, 2);
    EXPECT_FALSE(gCtrlKeyDown);
    // The session the editor logged on with ends together with the editor.
    EXPECT_FALSE(MailSession.session) << "logged off when the editor is gone";
}

TEST_F(frmGridTest, OkRefreshesTheMainWindowsWordCount) {
    importList(wordLines(3));
    LoadWordLists();
    openMainWindow();
    auto* label = control<QLabel>(*m_main, "lblCurrentWordCount");
    // The three imported words are counted before the edit.
    EXPECT_EQ(label->text(), QStringLiteral("3 words are defined."));
    whenModalOpens([](QWidget* modal) {
        auto* g = control<QTableWidget>(*modal, "SSDBGrid1");
        // Rows 3 and 4 are the first two empty rows, so two new words make five.
        g->item(3, 1)->setText(QStringLiteral("delta"));
        g->item(4, 1)->setText(QStringLiteral("epsilon"));
        QTest::mouseClick(control<QPushButton>(*modal, "cmdSave"), Qt::LeftButton);
    });
    QTest::mouseClick(control<QPushButton>(*m_main, "cmdEditWords"), Qt::LeftButton);
    // OK refreshes the main window's label without the test loading anything again.
    EXPECT_EQ(label->text(), QStringLiteral("5 words are defined."));
    EXPECT_EQ(readFile(gWordListFile).size(), 5 * kWordRecordSize);
}

TEST_F(frmGridTest, RefusedLogonClosesTheEditorBeforeItShows) {
    importList(wordLines(2));
    // No section of profiles.ini has this name, so the editor's logon is refused.
    gSettings.ProfileName = QStringLiteral("No Such Profile");
    {
        // An editor on the stack, destroyed at the end of this block before the main window is
        // made.
        frmGrid editor(screen());
        // Form_Load reports the refusal by returning false, leaves the editor hidden and does not
        // set gCancel.
        EXPECT_FALSE(editor.Form_Load());
        EXPECT_FALSE(editor.isVisible());
        EXPECT_FALSE(gCancel) << "the editor starts no run to cancel";
    }
    openMainWindow();
    ModalWatch watch;
    // Through the main window, the same refusal opens no modal editor and leaves no session.
    QTest::mouseClick(control<QPushButton>(*m_main, "cmdEditWords"), Qt::LeftButton);
    EXPECT_EQ(watch.opened, 0);
    EXPECT_FALSE(MailSession.session);
}

TEST_F(frmGridTest, CancelLeftFromAnEarlierRunDoesNotCloseTheEditor) {
    // A cancel flag left set by an earlier run.
    gCancel = true;
    openEditor();
    // Opening the editor ignores that flag.
    EXPECT_TRUE(m_editor->isVisible());
}

TEST_F(frmGridTest, LayoutHoldsTheWidthAndGivesTheGridTheRest) {
    openEditor();
    const int tipBand = control<QLabel>(*m_editor, "Label1")->height();
    // The tip band's height comes straight from its twip constant.
    EXPECT_EQ(tipBand, px(frmGrid::kTipBandTwips));
    // Equal minimum and maximum widths fix the width; the height has only a minimum.
    EXPECT_EQ(m_editor->minimumWidth(), px(frmGrid::kWidthTwips));
    EXPECT_EQ(m_editor->maximumWidth(), px(frmGrid::kWidthTwips));
    EXPECT_EQ(m_editor->minimumHeight(), px(frmGrid::kMinHeightTwips));
    struct Case {
        int heightTwips;
        int gridTwips;
    };
    // At the minimum height the grid gets its own minimum height. Taller windows give the grid all
    // the height left after the tip band and the space below the grid, for example 6000 twips less
    // both. A 3000-twip request also expects the grid's minimum height.
    const Case cases[] = {{frmGrid::kMinHeightTwips, frmGrid::kMinGridHeightTwips},
                          {6000, 6000 - frmGrid::kTipBandTwips - frmGrid::kBelowGridTwips},
                          {9000, 9000 - frmGrid::kTipBandTwips - frmGrid::kBelowGridTwips},
                          {3000, frmGrid::kMinGridHeightTwips}};
    for (const Case& c : cases) {
        // The window is asked to be 50 px wider than allowed, and the fixed width wins.
        m_editor->resize(px(frmGrid::kWidthTwips) + 50, px(c.heightTwips));
        // Lets the resize and the layout run before anything is measured.
        QApplication::processEvents();
        EXPECT_EQ(m_editor->width(), px(frmGrid::kWidthTwips)) << c.heightTwips;
        // Within 2 px, to allow for the rounding of twips to pixels.
        EXPECT_NEAR(table()->height(), px(c.gridTwips), 2) << c.heightTwips;
        auto* ok = control<QPushButton>(*m_editor, "cmdSave");
        // The top of OK and the bottom of the grid, both in the editor's coordinates.
        const int okTop = ok->mapTo(m_editor.get(), QPoint(0, 0)).y();
        const int gridBottom = table()->mapTo(m_editor.get(), QPoint(0, table()->height())).y();
        EXPECT_GE(okTop, gridBottom) << c.heightTwips << ": the buttons sit below the grid";
        // The gap between them holds at most one margin and the button band.
        EXPECT_LE(okTop - gridBottom, px(frmGrid::kMarginTwips + frmGrid::kButtonBandTwips)) << c.heightTwips;
    }
}

} // namespace
} // namespace talvo::test
