// Drives the window in tests: answers modal boxes and dialogs as they open, scripts the file
// dialogs and catches folder openings, so that no test waits on a person.
#pragma once

#include "folvane_app.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <deque>
#include <functional>
#include <vector>

namespace drive {

// What a modal widget showed when it opened.
struct Seen {
    QString kind; // class name: "QMessageBox", "folvane::InteractiveRangesDialog", ...
    QString title;
    QString text;                         // message boxes only
    QMessageBox::StandardButtons buttons; // message boxes only
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QWidget* parent = nullptr;
};

using Action = std::function<void(QWidget*)>;

// Polls for the active modal widget; records each new one and runs the next action on it.
// One with no action left is rejected and counted as unexpected, so a test never blocks.
class ModalAnswerer : public QObject {
    Q_OBJECT
public:
    ModalAnswerer();
    void then(Action action) { actions_.push_back(std::move(action)); }
    std::vector<Seen> seen;
    int unexpected = 0;
    bool all_answered() const { return actions_.empty(); }

private slots:
    void poll();

private:
    QTimer timer_;
    QPointer<QWidget> current_;
    std::deque<Action> actions_;
};

// Clicks a standard button of a message box.
Action press(QMessageBox::StandardButton button);
// Clicks the first of `buttons` that the box has.
Action press_first(std::vector<QMessageBox::StandardButton> buttons);
// Rejects a dialog.
Action reject();
// Runs `before` on the modal widget, then clicks the button.
Action press_after(std::function<void()> before, QMessageBox::StandardButton button);

// File dialogs that answer from queues and remember how they were asked.
struct DialogCall {
    QString caption;
    QString dir;
    QString filter;
    bool dir_existed = false; // whether the start folder or suggested path existed then
};
class ScriptedDialogs {
public:
    folvane::FileDialogs dialogs();
    std::deque<QString> answers; // empty text means "cancelled"
    // Answers of the dialogs that choose several files, taken before `answers`, where one
    // answer gives one file.
    std::deque<QStringList> file_lists;
    bool answer_with_start = false; // answer with the start folder, as one click on Choose
    std::vector<DialogCall> calls;
};

// Catches QDesktopServices::openUrl for file URLs while it lives.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    UrlCatcher();
    ~UrlCatcher() override;
    QStringList opened; // local paths
public slots:
    void open(const QUrl& url);
};

// Drops `urls` on the window as a file manager would: the drag enters first, since Qt hands
// a drop to the widget that accepted the drag's entry.
void drop(QWidget& window, const QList<QUrl>& urls);

template <typename T> T* child(const QObject& parent, const char* name) {
    return parent.findChild<T*>(QString::fromLatin1(name));
}

} // namespace drive
