// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The view seam: the controls of the main window that the engine drives or reads. The main
// window implements it with its real controls; the headless front end prints; tests record.

#include <QString>
#include <QStringList>

namespace talvo {

// The two progress bars: messages of a directory (ctlProgress) and words of a message
// (ctlProgress2).
enum class ProgressBar { Messages, Words };

class MainView {
public:
    virtual ~MainView() = default;

    // lblStatusLeft: the activity text ("Getting messages...", "12 messages...", "Error").
    virtual void setStatusLeft(const QString& caption) = 0;
    // Makes lblStatusLeft opaque (it is transparent while idle).
    virtual void setStatusLeftOpaque() {}
    // lblStatusRight: the state text ("Ready", "Processing...", "Done").
    virtual void setStatusRight(const QString& caption) = 0;
    // lblWarning: a pass result or configuration problem; shown visible, black, not underlined.
    virtual void showMessage(const QString& caption) = 0;
    // The report line of a directory, as it goes to the status report and the event log.
    virtual void reportLine(const QString& line) { (void)line; }

    // Progress bars and their labels ("Messages", "Words").
    virtual void setProgressVisible(ProgressBar bar, bool visible) = 0;
    virtual void setProgressMaximum(ProgressBar bar, int maximum) = 0;
    virtual void setProgressValue(ProgressBar bar, int value) = 0;
    virtual void stepProgress(ProgressBar bar) = 0;
    virtual void setProgressLabel(ProgressBar bar, const QString& caption) = 0;

    // The state of the continuous-run check box at this moment.
    virtual bool runContinuousChecked() const = 0;
    // Repaints what changed at once.
    virtual void repaint() {}
    // Lets pending window events run once.
    virtual void yield() = 0;
};

// A view without a window. The continuous-run box is what the front end sets; yielding runs
// pending events of the event loop when there is one; everything shown is kept for the front end
// to print (report lines and messages) and, with `progressTo` set, progress goes there.
class HeadlessView : public MainView {
public:
    void setStatusLeft(const QString& caption) override { statusLeft = caption; }
    void setStatusRight(const QString& caption) override { statusRight = caption; }
    void showMessage(const QString& caption) override { message = caption; }
    void reportLine(const QString& line) override { reportLines << line; }
    void setProgressVisible(ProgressBar, bool) override {}
    void setProgressMaximum(ProgressBar bar, int maximum) override { progress(bar).maximum = maximum; }
    void setProgressValue(ProgressBar bar, int value) override { progress(bar).value = value; }
    void stepProgress(ProgressBar bar) override { ++progress(bar).value; }
    void setProgressLabel(ProgressBar, const QString&) override {}
    bool runContinuousChecked() const override { return runContinuous; }
    void yield() override;

    struct Progress {
        int maximum = 0;
        int value = 0;
    };
    Progress& progress(ProgressBar bar) { return bar == ProgressBar::Messages ? messages : words; }

    bool runContinuous = false;
    QString statusLeft;
    QString statusRight;
    QString message;
    QStringList reportLines;
    Progress messages;
    Progress words;
};

} // namespace talvo
