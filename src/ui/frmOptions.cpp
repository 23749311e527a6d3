// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/frmOptions.h"

#include "common/AppContext.h"
#include "common/modGlobals.h"
#include "config/ConfigurationCheck.h"
#include "config/modRegistry.h"
#include "mail/modCDOParts.h"
#include "outside/Stamina.h"
#include "ui/BrowseForFolder.h"
#include "ui_frmOptions.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QIntValidator>
#include <QStyle>
#include <algorithm>
#include <limits>

namespace talvo::ui {
namespace {

// Ends each line of the Apply message so that one box lists every problem.
const QChar kCr(u'\r');

QString optionsSection() {
    return QString::fromLatin1(kOptionsSection);
}

// Runs a check that logs on to the mail system without leaving its cancel request behind: the
// dialog only looks at the mail system, it does not run a pass.
template <typename Check> void withoutCancelLeftBehind(Check check) {
    // A cancel already set is hidden from the check and put back after it; a cancel that a refused
    // logon sets during the check is dropped.
    const bool cancel = gCancel;
    gCancel = false;
    check();
    gCancel = cancel;
}

} // namespace

// The dialog is modal; Form_Load runs last, once every connection exists, so filling the controls
// runs their handlers.
frmOptions::frmOptions(BrowseForFolder& browse, ScreenSource screen, QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::frmOptions>()), m_browse(browse) {
    m_ui->setupUi(this);
    setModal(true);

    const QIcon folder = style()->standardIcon(QStyle::SP_DirOpenIcon);
    for (QToolButton* image : {m_ui->imgBrowseIn, m_ui->imgBrowseOut, m_ui->imgMoveIn, m_ui->imgMoveOut})
        image->setIcon(folder);
    m_ui->imgBrowseForProfile->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    // The validator accepts 1 up to the qint32 maximum; Apply still checks the text itself.
    m_ui->txtClaimTimeout->setValidator(
        new QIntValidator(1, std::numeric_limits<qint32>::max(), m_ui->txtClaimTimeout));

    connect(m_ui->chkIn, &QCheckBox::toggled, this, [this] { chkIn_Click(); });
    connect(m_ui->chkOut, &QCheckBox::toggled, this, [this] { chkOut_Click(); });
    // A radio switch toggles both buttons; only the button turning on runs its handler, so each
    // switch acts once.
    connect(m_ui->optDelete, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            optDelete_Click();
    });
    connect(m_ui->optMoveAfter, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            optMoveAfter_Click();
    });
    connect(m_ui->txtIndir, &QLineEdit::textChanged, this, [this] { txtIndir_Change(); });
    connect(m_ui->txtScanInterval, &QLineEdit::textChanged, this, [this] { txtScanInterval_Change(); });
    connect(m_ui->imgBrowseIn, &QToolButton::clicked, this, [this] { imgBrowseIn_Click(); });
    connect(m_ui->imgBrowseOut, &QToolButton::clicked, this, [this] { imgBrowseOut_Click(); });
    connect(m_ui->imgMoveIn, &QToolButton::clicked, this, [this] { imgMoveIn_Click(); });
    connect(m_ui->imgMoveOut, &QToolButton::clicked, this, [this] { imgMoveOut_Click(); });
    connect(m_ui->imgBrowseForProfile, &QToolButton::clicked, this, [this] { imgBrowseForProfile_Click(); });
    connect(m_ui->cmdApply, &QPushButton::clicked, this, [this] { cmdApply_Click(); });
    connect(m_ui->cmdOK, &QPushButton::clicked, this, [this] { cmdOK_Click(); });
    connect(m_ui->cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });
    // Focus-out on these two boxes starts their mail system checks.
    m_ui->txtProfile->installEventFilter(this);
    m_ui->txtForwardTo->installEventFilter(this);

    Form_Load(screen ? screen() : primaryScreenMetrics());
}

frmOptions::~frmOptions() = default;

// ---- Loading ------------------------------------------------------------------------------------

void frmOptions::Form_Load(const ScreenMetrics& metrics) {
    // Every filling below runs the control's own handlers, so the enabling rules hold when shown.
    const SettingsRecord& s = gSettings;
    m_ui->txtBody->setText(s.MessageBody);
    m_ui->txtForwardTo->setText(s.MessageForwardTo);
    m_ui->txtProfile->setText(s.ProfileName);
    m_ui->txtSubject->setText(s.MessageSubject);
    m_ui->txtIndir->setText(s.InboundEmailDirectory);
    m_ui->txtOutdir->setText(s.OutboundEmailDirectory);
    m_ui->chkLoadQuickStart->setChecked(s.ShowQuickStart != 0);
    // The explicit call also sets m_scanInterval when the box already held that text.
    m_ui->txtScanInterval->setText(QString::number(s.ScanInterval));
    txtScanInterval_Change(); // also when the box already showed that text
    m_ui->txtMoveToDirectoryIn->setText(s.MoveToDirectoryIn);
    m_ui->txtMoveToDirectoryOut->setText(s.MoveToDirectoryOut);
    // The radio buttons are set before chkIn and chkOut, so their handlers read the chosen Move or
    // Delete when they enable the holding boxes.
    if (s.Move)
        m_ui->optMoveAfter->setChecked(true);
    else
        m_ui->optDelete->setChecked(true);
    m_ui->chkStatusMessages->setChecked(s.SendStatusMessages);
    m_ui->chkEventLog->setChecked(s.SendLogEvents);
    m_ui->chkIn->setChecked(s.ProcessInDirectory);
    m_ui->chkOut->setChecked(s.ProcessOutnDirectory);
    m_ui->chkFowardAttachments->setChecked(s.ForwardAttachments);
    m_ui->txtClaimTimeout->setText(QString::number(s.ClaimTimeout));
    if (s.MessageFormat == MessageFileFormat::Plain)
        m_ui->optPlainFormat->setChecked(true);
    else
        m_ui->optGatewayFormat->setChecked(true);
    m_ui->chkSearchDecodedText->setChecked(s.SearchDecodedText);
    m_ui->chkIncludeEvidence->setChecked(s.IncludeEvidence);
    // Text filled from the record counts as unedited, so leaving a box checks it only after the
    // user has typed.
    for (QLineEdit* box : {m_ui->txtProfile, m_ui->txtForwardTo})
        box->setModified(false);
    keepRecordForCancel();

    // The size the layout needs, at least the window's own width; centred on the screen.
    ensurePolished();
    // For a 1920 by 1080 screen at the origin and a 600 by 500 dialog the window goes to (660,
    // 290).
    const int width = std::max(twipsToPixels(kWidthTwips, metrics.dpiX), minimumSizeHint().width());
    const int height = std::max(sizeHint().height(), minimumSizeHint().height());
    resize(width, height);
    const QRect screen = metrics.geometry;
    move(screen.x() + (screen.width() - width) / 2, screen.y() + (screen.height() - height) / 2);
}

void frmOptions::keepRecordForCancel() {
    // Only the profile and the forward-to address are kept: these two are written to gSettings by
    // the focus-out checks before Apply, so Cancel must put them back.
    m_keptProfile = gSettings.ProfileName;
    m_keptForwardTo = gSettings.MessageForwardTo;
}

// ---- Enabling rules -----------------------------------------------------------------------------

void frmOptions::setHoldingBoxEnabled(QLineEdit& box, bool enabled) {
    box.setEnabled(enabled);
    // White when enabled, the application's button colour when disabled, set for all three colour
    // groups so the look does not change when the window is activated.
    const QColor background =
        enabled ? QColor(0xFF, 0xFF, 0xFF) : QApplication::palette().color(QPalette::Active, QPalette::Button);
    QPalette palette = box.palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Base, background);
    box.setPalette(palette);
}

void frmOptions::chkIn_Click() {
    // The inbound holding box is enabled only while inbound mail is processed and Move after is
    // chosen; either one off disables it.
    setHoldingBoxEnabled(*m_ui->txtMoveToDirectoryIn, m_ui->chkIn->isChecked() && m_ui->optMoveAfter->isChecked());
}

void frmOptions::chkOut_Click() {
    setHoldingBoxEnabled(*m_ui->txtMoveToDirectoryOut, m_ui->chkOut->isChecked() && m_ui->optMoveAfter->isChecked());
}

// Turning Move after on recomputes both boxes from their check boxes.
void frmOptions::optMoveAfter_Click() {
    chkIn_Click();
    chkOut_Click();
}

void frmOptions::optDelete_Click() {
    setHoldingBoxEnabled(*m_ui->txtMoveToDirectoryIn, false);
    setHoldingBoxEnabled(*m_ui->txtMoveToDirectoryOut, false);
}

void frmOptions::txtIndir_Change() {
    // Only the inbound box: clearing the outbound box leaves "Process Outbound" as it is.
    if (TrimBlanks(m_ui->txtIndir->text()).isEmpty())
        m_ui->chkIn->setChecked(false);
}

// ---- Scan interval ------------------------------------------------------------------------------

void frmOptions::txtScanInterval_Change() {
    // Text "0042" gives 42 and the box is rewritten as "42", which runs this handler once more and
    // stops since the texts then match; text that is not a number is reported and replaced by
    // "600", which runs the handler again and stores 600.
    const QString text = m_ui->txtScanInterval->text();
    if (const std::optional<qint32> seconds = textToInt32(text)) {
        m_scanInterval = *seconds;
        const QString shown = QString::number(*seconds);
        if (shown != text) // an unchanged text keeps the caret where the user types
            m_ui->txtScanInterval->setText(shown);
        return;
    }
    appDialogs().messageBox({text + QString::fromLatin1(kNotANumberText), MsgBoxButtons::OK, MsgBoxIcon::Information,
                             QString::fromLatin1(kNotANumberTitle)});
    m_ui->txtScanInterval->setText(QStringLiteral("600"));
}

// ---- Browse images ------------------------------------------------------------------------------

QString frmOptions::chooseFolder() {
    // An empty result means the choice was cancelled; each caller then leaves its box alone.
    return m_browse.browseForFolder(this, QString());
}

void frmOptions::imgBrowseIn_Click() {
    const QString folder = chooseFolder();
    if (folder.isEmpty()) // cancelled: the box and its check box stay as they were
        return;
    // The inbound folder gets its trailing separator here; choosing a folder also checks Process
    // Inbound.
    m_ui->txtIndir->setText(AddTrailingSeparator(folder));
    m_ui->chkIn->setChecked(true);
}

void frmOptions::imgBrowseOut_Click() {
    const QString folder = chooseFolder();
    if (folder.isEmpty())
        return;
    m_ui->txtOutdir->setText(folder); // as chosen; Apply adds the separator
    m_ui->chkOut->setChecked(true);
}

void frmOptions::imgMoveIn_Click() {
    const QString folder = chooseFolder();
    if (!folder.isEmpty())
        m_ui->txtMoveToDirectoryIn->setText(AddTrailingSeparator(folder));
}

void frmOptions::imgMoveOut_Click() {
    const QString folder = chooseFolder();
    if (!folder.isEmpty())
        m_ui->txtMoveToDirectoryOut->setText(AddTrailingSeparator(folder));
}

void frmOptions::imgBrowseForProfile_Click() {
    // m_checking stops a second click and the focus-out checks while the mail system's dialog has
    // the focus; the dialog is disabled meanwhile.
    if (m_checking)
        return;
    m_checking = true;
    setEnabled(false);
    const QString previous = gSettings.ProfileName;
    // The empty profile name makes the logon ask which profile to use.
    gSettings.ProfileName.clear(); // the mail system asks for a profile
    QString chosen;
    withoutCancelLeftBehind([&chosen] {
        LogonSession();
        if (!gCancel && MailSession.session) {
            // A name that cannot be read leaves chosen empty, and the box then shows the profile
            // in the record.
            try {
                chosen = MailSession.session->Name();
            } catch (const std::exception&) {
            }
        }
        LogoffSession();
    });
    // A profile chosen but not kept as the default is still what the box proposes; a cancelled
    // choice keeps the profile that was set.
    if (gSettings.ProfileName.isEmpty())
        gSettings.ProfileName = previous;
    m_ui->txtProfile->setText(chosen.isEmpty() ? gSettings.ProfileName : chosen);
    // Marked unedited so that leaving the box does not check the profile again.
    m_ui->txtProfile->setModified(false);
    setEnabled(true);
    m_checking = false;
}

// ---- Leaving the profile and address boxes ------------------------------------------------------

bool frmOptions::eventFilter(QObject* watched, QEvent* event) {
    // isVisible() keeps a focus change during hiding from starting a check.
    if (event->type() == QEvent::FocusOut && (watched == m_ui->txtProfile || watched == m_ui->txtForwardTo)) {
        auto* box = static_cast<QLineEdit*>(watched);
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // A message box or menu taking the focus is not the user leaving the box; an unchanged
        // box was checked already (or is checked by Apply).
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason && box->isModified() &&
            !m_checking && isVisible()) {
            if (box == m_ui->txtProfile)
                txtProfile_LostFocus();
            else
                txtForwardTo_LostFocus();
        }
    }
    return QDialog::eventFilter(watched, event);
}

void frmOptions::txtProfile_LostFocus() {
    if (m_checking)
        return;
    m_checking = true;
    // The record takes the typed profile before the logon, which tries it; the window id, in
    // decimal, is passed as the parent of any dialog the logon shows.
    gSettings.ProfileName = m_ui->txtProfile->text();
    const QString parent = QString::number(static_cast<quintptr>(winId()));
    withoutCancelLeftBehind([&parent] {
        LogonSession(parent);
        LogoffSession();
    });
    // The box shows the record's profile after the logon, which may have changed it.
    m_ui->txtProfile->setText(gSettings.ProfileName);
    m_ui->txtProfile->setModified(false);
    m_checking = false;
}

void frmOptions::txtForwardTo_LostFocus() {
    if (m_checking)
        return;
    m_checking = true;
    // A copy of the text; a resolved address is read back from gSettings.MessageForwardTo below.
    QString address = m_ui->txtForwardTo->text();
    bool loggedOn = false;
    bool resolved = false;
    withoutCancelLeftBehind([&] {
        LogonSession();
        loggedOn = !gCancel && MailSession.session != nullptr;
        if (loggedOn)
            resolved = ResolveForwardToAddress(address);
        LogoffSession();
    });
    // Resolved: the address book's name for it. Otherwise the text stays (trimmed) so that it can
    // be corrected; the record keeps its address until Apply.
    m_addressRejected = loggedOn && !resolved;
    m_ui->txtForwardTo->setText(resolved ? gSettings.MessageForwardTo : TrimBlanks(address));
    m_ui->txtForwardTo->setModified(false);
    m_checking = false;
}

// ---- Apply, OK, Cancel --------------------------------------------------------------------------

void frmOptions::cmdApply_Click() {
    mNeedsAttention = false;
    QString m;

    // Both boxes are checked, edited or not, before their text is read into the record.
    txtProfile_LostFocus();
    txtForwardTo_LostFocus();

    // Every control is copied into the record even when problems are found below; only the save is
    // then skipped.
    SettingsRecord& s = gSettings;
    s.SendStatusMessages = m_ui->chkStatusMessages->isChecked();
    s.SendLogEvents = m_ui->chkEventLog->isChecked();
    s.ForwardAttachments = m_ui->chkFowardAttachments->isChecked();
    s.MessageBody = m_ui->txtBody->text();
    s.MessageForwardTo = m_ui->txtForwardTo->text();
    s.ProfileName = m_ui->txtProfile->text();
    s.MessageSubject = m_ui->txtSubject->text();
    // Each directory gets a trailing separator, so a folder chosen for outbound mail ends like the
    // others.
    s.InboundEmailDirectory = AddTrailingSeparator(m_ui->txtIndir->text());
    s.OutboundEmailDirectory = AddTrailingSeparator(m_ui->txtOutdir->text());
    s.ShowQuickStart = m_ui->chkLoadQuickStart->isChecked() ? 1 : 0;
    s.ScanInterval = m_scanInterval;
    s.ProcessInDirectory = m_ui->chkIn->isChecked();
    s.ProcessOutnDirectory = m_ui->chkOut->isChecked();
    s.MoveToDirectoryIn = AddTrailingSeparator(m_ui->txtMoveToDirectoryIn->text());
    s.MoveToDirectoryOut = AddTrailingSeparator(m_ui->txtMoveToDirectoryOut->text());
    s.Move = m_ui->optMoveAfter->isChecked();
    s.MessageFormat = m_ui->optPlainFormat->isChecked() ? MessageFileFormat::Plain : MessageFileFormat::Gateway;
    s.SearchDecodedText = m_ui->chkSearchDecodedText->isChecked();
    s.IncludeEvidence = m_ui->chkIncludeEvidence->isChecked();
    const std::optional<qint32> claimTimeout = textToInt32(m_ui->txtClaimTimeout->text());
    // A claim timeout that is not a number or not above 0 keeps the record's previous value and is
    // reported below.
    const bool claimTimeoutValid = claimTimeout && *claimTimeout > 0;
    if (claimTimeoutValid)
        s.ClaimTimeout = *claimTimeout;

    // A watched directory that is missing, or whose holding directory is missing while files are
    // moved, is switched off in the record (the check box stays as the user set it).
    struct Watched {
        // References into the record, so switching a direction off below changes gSettings itself.
        bool& process;
        // The box text as typed, without the separator the record got.
        QString directory;
        const QString& holding;
        const char* holdingMissing;
        const char* directoryMissing;
    };
    const Watched watched[] = {
        {s.ProcessInDirectory, m_ui->txtIndir->text(), s.MoveToDirectoryIn,
         "The directory to move inbound mail to does not exist.", "The directory for inbound mail does not exist."},
        {s.ProcessOutnDirectory, m_ui->txtOutdir->text(), s.MoveToDirectoryOut,
         "The directory to move outbound mail to does not exist.", "The directory for outbound mail does not exist."},
    };
    for (const Watched& w : watched) {
        // Directions not processed are not checked.
        if (!w.process)
            continue;
        const char* problem = nullptr;
        // The main directory is checked before its holding directory, so each direction gives at
        // most one message; the holding directory matters only when files are moved.
        if (!DirectoryExists(w.directory))
            problem = w.directoryMissing;
        else if (s.Move && !DirectoryExists(w.holding))
            problem = w.holdingMissing;
        if (problem) {
            m += QString::fromLatin1(problem) + kCr;
            mNeedsAttention = true;
            // The record is switched off while the check box stays checked, as the user set it.
            w.process = false;
        }
    }
    if (!claimTimeoutValid) {
        m += QStringLiteral("The claim timeout must be a whole number of seconds greater than 0.") + kCr;
        mNeedsAttention = true;
    }
    if (TrimBlanks(s.ProfileName).isEmpty()) {
        m += QStringLiteral("The Profile must be a valid profile.") + kCr;
        mNeedsAttention = true;
    }
    if (TrimBlanks(s.MessageForwardTo).isEmpty() || m_addressRejected) {
        // Appended last, so this line needs no kCr.
        m += QStringLiteral("The E-mail address needs to be valid.");
        mNeedsAttention = true;
    }
    if (!m.isEmpty()) {
        appDialogs().messageBox(
            {m, MsgBoxButtons::OK, MsgBoxIcon::Information, QString::fromLatin1(kNeedsAttentionTitle)});
        mNeedsAttention = true;
    }
    StartActivityLog();
    s.ShowQuickStart = m_ui->chkLoadQuickStart->isChecked() ? 1 : 0;
    // Saved only with no problem found and a configuration that CheckConfiguration passes; with
    // problems found CheckConfiguration is not called.
    if (!mNeedsAttention && CheckConfiguration())
        SaveSettings();
    // The applied profile and address are what Cancel restores from now on.
    keepRecordForCancel();
}

void frmOptions::cmdOK_Click() {
    cmdApply_Click();
    // With a problem found the dialog stays open after the message box.
    if (!mNeedsAttention)
        accept();
}

void frmOptions::cmdCancel_Click() {
    reject();
}

// Escape and the close box reach this too, as QDialog routes them through reject().
void frmOptions::reject() {
    gSettings.MessageForwardTo = m_keptForwardTo;
    // A profile that a logon here wrote to the store, with the user's consent, stays.
    const QString stored = ReadSetting(optionsSection(), QStringLiteral("ProfileName"), QString());
    // With "A" kept and "B" both in the record and the store, "B" stays; with "C" typed while the
    // store holds "A", "A" returns.
    if (gSettings.ProfileName != stored || stored == m_keptProfile)
        gSettings.ProfileName = m_keptProfile;
    QDialog::reject();
}

} // namespace talvo::ui
