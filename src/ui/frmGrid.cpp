// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/frmGrid.h"

#include "common/AppContext.h"
#include "common/modGlobals.h"
#include "config/modRegistry.h"
#include "mail/modCDOParts.h"
#include "outside/Cp1252.h"
#include "outside/Stamina.h"
#include "ui_frmGrid.h"
#include "words/WordListFiles.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QFontMetrics>
#include <QLineEdit>
#include <QStyledItemDelegate>
#include <algorithm>

namespace talvo::ui {
namespace {

constexpr int column(WordColumn c) {
    return static_cast<int>(c);
}

QString trueFalse(bool value) {
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

// The cell editor of the grid: a line no longer than the record field that the column is saved
// into, so that nothing typed is cut off silently by the save.
class FieldLengthDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto* line = qobject_cast<QLineEdit*>(editor)) {
            switch (static_cast<WordColumn>(index.column())) {
            case WordColumn::Word:
                line->setMaxLength(WordRecord::WordLength);
                break;
            case WordColumn::Owner:
                line->setMaxLength(WordRecord::OwnerLength);
                break;
            case WordColumn::Forward:
                line->setMaxLength(WordRecord::ForwardLength);
                break;
            default:
                break;
            }
        }
        return editor;
    }
};

// Column widths in twips; "Forward To:" takes the rest of the width.
constexpr int kNumberColumnTwips = 870;
constexpr int kWordColumnTwips = 1380;
constexpr int kOwnerColumnTwips = 1320;
constexpr int kActiveColumnTwips = 720;
// Room above and below a row's text.
constexpr int kRowPaddingTwips = 90;
// The height the window opens with.
constexpr int kOpeningHeightTwips = 7215;

} // namespace

frmGrid::frmGrid(ScreenSource screen, QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::frmGrid>()),
      m_screenMetrics(screen ? screen() : primaryScreenMetrics()) {
    m_ui->setupUi(this);
    setWindowTitle(QString::fromLatin1(kWordListTitle));
    setModal(true);

    QTableWidget* g = grid();
    g->setItemDelegate(new FieldLengthDelegate(g));
    g->setColumnWidth(column(WordColumn::Number), twipsX(kNumberColumnTwips));
    g->setColumnWidth(column(WordColumn::Word), twipsX(kWordColumnTwips));
    g->setColumnWidth(column(WordColumn::Owner), twipsX(kOwnerColumnTwips));
    g->setColumnWidth(column(WordColumn::Active), twipsX(kActiveColumnTwips));
    g->horizontalHeader()->setSectionResizeMode(column(WordColumn::Forward), QHeaderView::Stretch);
    g->horizontalHeader()->setStretchLastSection(false);
    // One line of text a row, as a list of words reads best; a long cell shows its end elided.
    g->setWordWrap(false);
    g->verticalHeader()->setMinimumSectionSize(0);
    g->verticalHeader()->setDefaultSectionSize(g->fontMetrics().height() + twipsY(kRowPaddingTwips));

    connect(g, &QTableWidget::cellChanged, this, &frmGrid::cellChanged);
    connect(g, &QTableWidget::cellClicked, this, &frmGrid::cellClicked);
    connect(m_ui->chkProfanity, &QCheckBox::clicked, this, [this] { chkProfanity_Click(); });
    connect(m_ui->cmdSave, &QPushButton::clicked, this, [this] { cmdSave_Click(); });
    connect(m_ui->cmdClose, &QPushButton::clicked, this, [this] { cmdClose_Click(); });

    placeControls();
}

frmGrid::~frmGrid() = default;

QTableWidget* frmGrid::grid() const {
    return m_ui->SSDBGrid1;
}

void frmGrid::placeControls() {
    m_ui->windowLayout->setContentsMargins(twipsX(kMarginTwips), 0, twipsX(kMarginTwips), twipsY(kMarginTwips));
    m_ui->windowLayout->insertSpacing(m_ui->windowLayout->indexOf(m_ui->buttonBand), twipsY(kMarginTwips));
    m_ui->buttonBand->setFixedHeight(twipsY(kButtonBandTwips));

    const int width = twipsX(kWidthTwips);
    const int innerWidth = width - 2 * twipsX(kMarginTwips);
    // The tip takes its band; a font too large for it widens the band rather than being cut.
    const int tipHeight = std::max(twipsY(kTipBandTwips), m_ui->Label1->heightForWidth(innerWidth));
    m_ui->Label1->setFixedHeight(tipHeight);
    const int extra = tipHeight - twipsY(kTipBandTwips);

    // The layout gives the grid all the height that the tip band above it and the margins and the
    // button band below it (kBelowGridTwips) leave: kMinGridHeightTwips at the least height.
    setFixedWidth(width);
    setMinimumHeight(twipsY(kMinHeightTwips) + extra);
    setMaximumHeight(QWIDGETSIZE_MAX);
    resize(width, twipsY(kOpeningHeightTwips) + extra);
}

bool frmGrid::Form_Load() {
    QCoreApplication::processEvents();
    if (gSettings.IncludeProfanity) {
        m_ui->chkProfanity->setChecked(true);
        chkProfanity_Click();
    }
    // The editor's own logon decides whether it opens; a cancel left over from an earlier run
    // must not close it, and a refused logon leaves no run cancelled behind.
    gCancel = false;
    LogonSession();
    const bool refused = gCancel;
    gCancel = false;
    if (refused)
        return false;
    LoadWordLists();
    LoadGrid();
    return true;
}

void frmGrid::addRow(const QStringList& fields) {
    QTableWidget* g = grid();
    const int row = g->rowCount();
    g->insertRow(row);
    for (int c = 0; c < g->columnCount(); ++c) {
        auto* item = new QTableWidgetItem(c < fields.size() ? fields[c] : QString());
        if (c == column(WordColumn::Number))
            item->setFlags(item->flags() & ~Qt::ItemIsEditable); // the save numbers rows by position
        g->setItem(row, c, item);
    }
}

void frmGrid::LoadGrid() {
    const WordTable& table = gCtrlKeyDown ? gProfanityWords : gCriticalWords;
    const bool wasFilling = m_filling;
    m_filling = true;
    grid()->setRowCount(0);
    const int entries = static_cast<int>(table.size()) - 1;
    for (int i = 1; i <= entries; ++i) {
        const WordRecord& entry = table[static_cast<std::size_t>(i)];
        QString word = TrimBlanks(entry.Word);
        word.replace(gFieldSeparator, QLatin1Char(' '));
        addRow({QString::number(entry.Number), word, TrimBlanks(entry.Owner), TrimBlanks(entry.Forward),
                trueFalse(entry.Active)});
    }
    // Empty rows up to the least row count; a longer list gets one empty row to grow into.
    const int rows = std::max(kMinimumRows, entries + 1);
    while (grid()->rowCount() < rows)
        addRow({});
    m_filling = wasFilling;
}

void frmGrid::setActiveCell(int row, bool active) {
    const bool wasFilling = m_filling;
    m_filling = true;
    if (QTableWidgetItem* item = grid()->item(row, column(WordColumn::Active)))
        item->setText(trueFalse(active));
    m_filling = wasFilling;
    mChanged = true;
}

void frmGrid::cellChanged(int row, int col) {
    if (m_filling)
        return;
    mChanged = true;
    if (col == column(WordColumn::Word)) {
        if (!TrimBlanks(cell(row, WordColumn::Word)).isEmpty()) {
            setActiveCell(row, true);
            // A word in the last row: another empty row to type into. The save says so when the
            // list grows past what a load keeps.
            if (row == grid()->rowCount() - 1) {
                const bool wasFilling = m_filling;
                m_filling = true;
                addRow({});
                m_filling = wasFilling;
            }
        }
    } else if (col == column(WordColumn::Forward)) {
        QString address = TrimBlanks(cell(row, WordColumn::Forward));
        if (!address.isEmpty())
            setActiveCell(row, ResolveWordAddress(address));
    }
}

void frmGrid::cellClicked(int row, int col) {
    if (col != column(WordColumn::Active) || TrimBlanks(cell(row, WordColumn::Word)).isEmpty())
        return;
    if (activeCellValue(cell(row, WordColumn::Active)))
        setActiveCell(row, false);
}

void frmGrid::chkProfanity_Click() {
    const bool checked = m_ui->chkProfanity->isChecked();
    gSettings.IncludeProfanity = checked;
    WriteSetting(QString::fromLatin1(kOptionsSection), QStringLiteral("IncludeProfanity"), checked ? 1 : 0);
    if (checked)
        mChanged = true;
}

QString frmGrid::rowsProblem() const {
    int words = 0;
    QStringList problems;
    for (int r = 0; r < rowCount(); ++r) {
        const QString word = cell(r, WordColumn::Word);
        if (TrimBlanks(word).isEmpty())
            continue;
        ++words;
        if (word.contains(gFieldSeparator))
            problems << QStringLiteral("The word in row %1 holds the character %2, which the list keeps as a blank.")
                            .arg(r + 1)
                            .arg(gFieldSeparator);
        for (const WordColumn c : {WordColumn::Word, WordColumn::Owner, WordColumn::Forward}) {
            const QString text = cell(r, c);
            if (fromCp1252(toCp1252(text)) != text) {
                problems << QStringLiteral("Row %1 holds characters that the word list cannot store.").arg(r + 1);
                break;
            }
        }
    }
    if (words > kMaxLoadedWords)
        problems.prepend(QStringLiteral("A word list holds at most %1 words; this one has %2. Please clear %3 "
                                        "rows before saving, as the words after the first %1 would never be "
                                        "searched.")
                             .arg(kMaxLoadedWords)
                             .arg(words)
                             .arg(words - kMaxLoadedWords));
    return problems.join(QLatin1Char('\r'));
}

bool frmGrid::saveList() {
    commitPendingEdit();
    const QString problem = rowsProblem();
    if (!problem.isEmpty()) {
        appDialogs().messageBox(
            {problem, MsgBoxButtons::OK, MsgBoxIcon::Exclamation, QString::fromLatin1(kWordListTitle)});
        return false;
    }
    const WordListResult result = SaveWordList(*this);
    if (!result.ok) {
        appDialogs().messageBox(
            {result.message, MsgBoxButtons::OK, MsgBoxIcon::Information, QStringLiteral("Error...")});
        return false;
    }
    mChanged = false;
    m_saved = true;
    return true;
}

void frmGrid::cmdSave_Click() {
    if (saveList())
        QDialog::accept();
}

void frmGrid::cmdClose_Click() {
    reject();
}

void frmGrid::reject() {
    commitPendingEdit();
    if (mChanged) {
        const MsgBoxAnswer answer =
            appDialogs().messageBox({QString::fromLatin1(kSaveChangesText), MsgBoxButtons::YesNo,
                                     MsgBoxIcon::Information, QString::fromLatin1(kSaveChangesTitle)});
        if (answer == MsgBoxAnswer::Yes && !saveList())
            return;
    }
    QDialog::reject();
}

// ---- The rows -----------------------------------------------------------------------------------

void frmGrid::commitPendingEdit() {
    QTableWidget* g = grid();
    if (QWidget* editor = g->indexWidget(g->currentIndex())) {
        // Committing the open editor runs the cell's rules, as leaving the cell would.
        emit g->itemDelegate()->commitData(editor);
        emit g->itemDelegate()->closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
}

int frmGrid::rowCount() const {
    return grid()->rowCount();
}

QString frmGrid::cell(int row, WordColumn col) const {
    const QTableWidgetItem* item = grid()->item(row, column(col));
    return item ? item->text() : QString();
}

} // namespace talvo::ui
