// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/Twips.h"
#include "words/WordRows.h"

#include <QDialog>
#include <memory>

class QTableWidget;

namespace Ui {
class frmGrid;
}

namespace talvo::ui {

// The word list editor: one word list (the critical list, or the profanity list while gCtrlKeyDown
// is set) in a grid of five columns, one row per entry plus empty rows. OK (cmdSave) saves the
// list and closes; Cancel (cmdClose), Escape and the close box ask "Would you like to save your
// changes?" once when something changed.
//
// Editing rules: a word typed into a row makes the row active; a forward-to address typed into a
// row is checked through the mail profile's address book and makes the row active when it
// resolves, inactive when it does not; a click on an active row's Active cell makes it inactive.
// chkProfanity writes IncludeProfanity at once.
//
// The window is modal over the main window. Who opens it (AuxiliaryWindows) calls Form_Load(),
// which logs on to the mail profile, and shows it only when Form_Load() returns true; once the
// window is gone the opener logs off (LogoffSession) and clears gCtrlKeyDown. The window itself
// never refreshes the main window; the opener does after it closes.
//
// The grid is also the rows that the save reads (WordRows).
class frmGrid final : public QDialog, public WordRows {
    Q_OBJECT

public:
    // The window's width, held; its least height; the part of the height that is not the grid's
    // (tip band above it, margins and the button band below it) and the least grid height.
    static constexpr int kWidthTwips = 6345;
    static constexpr int kMinHeightTwips = 4815;
    static constexpr int kBelowGridTwips = 1005; // 165 margin, 675 button band, 165 margin
    static constexpr int kMarginTwips = 165;
    static constexpr int kButtonBandTwips = 675;
    static constexpr int kMinGridHeightTwips = 2925;
    // The tip band above the grid: what is left of the least height.
    static constexpr int kTipBandTwips = kMinHeightTwips - kBelowGridTwips - kMinGridHeightTwips;
    // The grid shows at least this many rows, empty ones after the entries.
    static constexpr int kMinimumRows = 59;

    explicit frmGrid(ScreenSource screen = &primaryScreenMetrics, QWidget* parent = nullptr);
    ~frmGrid() override;
    frmGrid(const frmGrid&) = delete;
    frmGrid& operator=(const frmGrid&) = delete;

    // The opening: checks chkProfanity when IncludeProfanity is on (a change, as its click is),
    // logs on to the mail profile for the address checks, then loads both lists and fills the
    // grid. Returns false, with nothing loaded, when the logon was refused: the window must then
    // not be shown. gCancel is cleared before the logon and after it, as the editor starts no run.
    bool Form_Load();

    // Fills the grid from the table being edited (gProfanityWords while gCtrlKeyDown is set,
    // else gCriticalWords): one row per entry, then empty rows up to kMinimumRows rows; a list of
    // kMinimumRows entries or more gets one empty row. A word typed into the last row adds another
    // empty row; OK refuses a list of more than kMaxLoadedWords words, which a load would cut.
    void LoadGrid();

    // OK: saves the list and closes; when the list cannot be saved, says why and stays open.
    void cmdSave_Click();
    // Cancel: as the close box.
    void cmdClose_Click();
    void chkProfanity_Click();

    // Something was edited since the window was filled or last saved.
    bool changed() const { return mChanged; }
    // True once the list was saved by this window.
    bool saved() const { return m_saved; }

    // The rows as the save reads them.
    void commitPendingEdit() override;
    int rowCount() const override;
    QString cell(int row, WordColumn column) const override;

    // Escape and the close box come here: asks to save when something changed, then closes.
    void reject() override;

private:
    QTableWidget* grid() const;
    void addRow(const QStringList& fields);
    void setActiveCell(int row, bool active);
    // A cell's text changed: the change mark and the rules of the Word and Forward To: columns.
    void cellChanged(int row, int column);
    // The grid was clicked on a cell.
    void cellClicked(int row, int column);
    // Checks the rows and saves them; says what went wrong and returns false when they were not saved.
    bool saveList();
    // Why the rows cannot be saved as they are; empty when they can.
    QString rowsProblem() const;
    void placeControls();
    int twipsX(int twips) const { return twipsToPixels(twips, m_screenMetrics.dpiX); }
    int twipsY(int twips) const { return twipsToPixels(twips, m_screenMetrics.dpiY); }

    std::unique_ptr<Ui::frmGrid> m_ui;
    ScreenMetrics m_screenMetrics;
    bool mChanged = false;
    bool m_saved = false;
    bool m_filling = false; // the grid is being filled or a rule sets a cell: no rule runs
};

// The profanity warning that Edit List with Ctrl held asks first (OK and Cancel).
inline constexpr char kProfanityWarningText[] =
    "Warning: this will display the profanity list for editing. The content of this list may be offensive.";
inline constexpr char kProfanityWarningTitle[] = "Warning";
inline constexpr char kSaveChangesText[] = "Would you like to save your changes?";
inline constexpr char kSaveChangesTitle[] = "Save changes?";
inline constexpr char kWordListTitle[] = "Varnholt TALVO Critical Word List";

} // namespace talvo::ui
