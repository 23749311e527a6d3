// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The options dialog: the watched directories, the disposal of processed files, the alert
// templates, the mail profile, the reviewer's address, the reporting switches and the scan
// interval, over the settings record (gSettings). Apply checks what was entered, copies it into
// the record and saves the record when nothing needs attention and the configuration check
// passes; OK applies and closes when nothing needs attention; Cancel (and Escape, and the close
// box) closes without saving.
//
// Shown modally over the main window (exec()). Construction fills the controls from the record.
// The folder chooser and the screen are injected; the chooser must outlive the dialog. Message
// boxes, the profile chooser and the address picker go through appDialogs().
//
// The profile and address boxes are checked against the mail system when they are left after an
// edit and on every Apply: each check logs on, looks at the entry and logs off again. A refused
// logon there does not leave a cancel request behind for the next run.

#include "ui/Twips.h"

#include <QDialog>
#include <memory>

class QLineEdit;

namespace Ui {
class frmOptions;
}

namespace talvo::ui {

class BrowseForFolder;

inline constexpr char kNeedsAttentionTitle[] = "Configuration needs attention...";
inline constexpr char kNotANumberText[] = " is not a valid number. Please enter a number of seconds.";
inline constexpr char kNotANumberTitle[] = "Please enter only numbers";

class frmOptions final : public QDialog {
    Q_OBJECT

public:
    // The width the window asks for, in twips (it grows when its controls need more).
    static constexpr int kWidthTwips = 7800;

    explicit frmOptions(BrowseForFolder& browse, ScreenSource screen = &primaryScreenMetrics,
                        QWidget* parent = nullptr);
    ~frmOptions() override;
    frmOptions(const frmOptions&) = delete;
    frmOptions& operator=(const frmOptions&) = delete;

    // The verdict of the last Apply: something the user has to correct.
    bool needsAttention() const { return mNeedsAttention; }

    // Apply: checks, copies the controls into gSettings, reports what needs attention in one box,
    // restarts the activity log and saves when nothing needs attention and CheckConfiguration()
    // passes. The record keeps the values also when they are not saved.
    void cmdApply_Click();
    // Apply, then closes (accepted) unless something needs attention.
    void cmdOK_Click();
    // Closes without saving.
    void cmdCancel_Click();

    // The profile box's check: logs on with its text (the mail system asks for a profile when it
    // is empty or unknown) and shows the profile then set.
    void txtProfile_LostFocus();
    // The address box's check: resolves its text through the address book and shows the
    // resolved name. An address that does not resolve stays in the box to be corrected; without a
    // mail session nothing can be checked and the text stays as typed.
    void txtForwardTo_LostFocus();

    // Closing without OK restores what the profile and address checks changed in the record
    // since the dialog opened or last applied (a profile the user agreed to keep at a logon stays).
    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Form_Load(const ScreenMetrics& metrics);
    void chkIn_Click();
    void chkOut_Click();
    void optDelete_Click();
    void optMoveAfter_Click();
    void txtIndir_Change();
    void txtScanInterval_Change();
    void imgBrowseIn_Click();
    void imgBrowseOut_Click();
    void imgMoveIn_Click();
    void imgMoveOut_Click();
    void imgBrowseForProfile_Click();

    // The chosen directory, or nothing when the chooser was cancelled.
    QString chooseFolder();
    // The holding-directory rule: enabled with a white background, or disabled with the
    // button-face colour.
    static void setHoldingBoxEnabled(QLineEdit& box, bool enabled);
    // What the record holds that the checks change before Apply, as Cancel restores it.
    void keepRecordForCancel();

    std::unique_ptr<Ui::frmOptions> m_ui;
    BrowseForFolder& m_browse;
    bool mNeedsAttention = false;
    qint32 m_scanInterval = 600;
    // The last address check: true when it ran with a session and the address did not resolve.
    bool m_addressRejected = false;
    bool m_checking = false; // a profile or address check is on the stack
    QString m_keptProfile;
    QString m_keptForwardTo;
};

} // namespace talvo::ui
