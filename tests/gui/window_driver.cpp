/*
 * Plays the user's part from scripts that a test sets up beforehand. ModalAnswerer polls on a
 * timer, records a new modal widget and posts the next queued Action to it; press() and its
 * siblings build those actions. ScriptedDialogs takes its answers from the front of queues in the
 * same way. The polling and the posted actions need a running event loop, which an open modal
 * dialog supplies.
 */
#include "window_driver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPushButton>

namespace drive {

ModalAnswerer::ModalAnswerer() {
    connect(&timer_, &QTimer::timeout, this, &ModalAnswerer::poll);
    timer_.start(10);
}

// current_ stops one widget from being answered again at the next tick. It is a QPointer, so it
// turns null when the widget dies, and a new box that reuses the address still counts as new.
void ModalAnswerer::poll() {
    QWidget* modal = QApplication::activeModalWidget();
    // A widget not yet visible leaves current_ untouched, so a later tick picks it up.
    if (!modal || modal == current_ || !modal->isVisible())
        return;
    current_ = modal;
    Seen s;
    s.kind = QString::fromLatin1(modal->metaObject()->className());
    s.title = modal->windowTitle();
    s.parent = modal->parentWidget();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        s.text = box->text();
        s.buttons = box->standardButtons();
        s.default_button = box->defaultButton() ? box->standardButton(box->defaultButton())
                                                : QMessageBox::NoButton;
        s.icon = box->icon();
    }
    seen.push_back(s);
    // Acting from a posted call rather than inside the timer's own slot keeps the timer free
    // to fire in any modal loop the action opens (Qt does not re-enter an active timer).
    QPointer<QWidget> target = modal;
    if (actions_.empty()) {
        ++unexpected;
        QMetaObject::invokeMethod(
            this,
            [target] {
                if (auto* dialog = qobject_cast<QDialog*>(target.data()))
                    dialog->reject();
                else if (target)
                    target->close();
            },
            Qt::QueuedConnection);
        return;
    }
    // The action leaves the queue when it is posted, so all_answered() can turn true shortly
    // before the action has run.
    Action action = std::move(actions_.front());
    actions_.pop_front();
    QMetaObject::invokeMethod(
        this,
        [target, action = std::move(action)] {
            if (target)
                action(target);
        },
        Qt::QueuedConnection);
}

Action press(QMessageBox::StandardButton button) {
    return [button](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box && box->button(button))
            box->button(button)->click();
        else if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject(); // not the box the test expected; the recorded kind tells
    };
}

// Order is preference: {Discard, No} on a box with only Yes and No clicks No, and the return keeps
// it to one click.
Action press_first(std::vector<QMessageBox::StandardButton> buttons) {
    return [buttons](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        for (QMessageBox::StandardButton button : buttons) {
            if (box && box->button(button)) {
                box->button(button)->click();
                return;
            }
        }
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
    };
}

Action reject() {
    return [](QWidget* modal) {
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
    };
}

// `before` runs while the box is still open and must leave it alive, since the click uses the same
// pointer.
Action press_after(std::function<void()> before, QMessageBox::StandardButton button) {
    return [before = std::move(before), button](QWidget* modal) {
        before();
        press(button)(modal);
    };
}

// The returned functions hold `this`, so this object must outlive them.
folvane::FileDialogs ScriptedDialogs::dialogs() {
    folvane::FileDialogs d;
    auto answer = [this](const QString& caption, const QString& dir, const QString& filter) {
        // Logged before an answer is chosen, so a cancelled call is recorded too.
        calls.push_back({caption, dir, filter, QFileInfo::exists(dir)});
        if (answer_with_start)
            return dir;
        if (answers.empty())
            return QString();
        QString next = answers.front();
        answers.pop_front();
        return next;
    };
    d.open_file = [answer](QWidget*, const QString& caption, const QString& dir,
                           const QString& filter) { return answer(caption, dir, filter); };
    d.open_files = [this, answer](QWidget*, const QString& caption, const QString& dir,
                                  const QString& filter) {
        // answer() logs its own call, while the list branch below logs separately, so either way
        // gives one entry.
        if (file_lists.empty()) {
            const QString one = answer(caption, dir, filter);
            return one.isEmpty() ? QStringList() : QStringList{one};
        }
        calls.push_back({caption, dir, filter, QFileInfo::exists(dir)});
        QStringList next = file_lists.front();
        file_lists.pop_front();
        return next;
    };
    d.save_file = d.open_file;
    d.existing_dir = [answer](QWidget*, const QString& caption, const QString& dir) {
        return answer(caption, dir, QString());
    };
    return d;
}

void drop(QWidget& window, const QList<QUrl>& urls) {
    // sendEvent returns only after delivery, so the data can live on the stack for both events.
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    QDropEvent event(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &event);
}

UrlCatcher::UrlCatcher() {
    QDesktopServices::setUrlHandler("file", this, "open");
}
// Without this Qt would keep passing file URLs to a destroyed object.
UrlCatcher::~UrlCatcher() {
    QDesktopServices::unsetUrlHandler("file");
}
void UrlCatcher::open(const QUrl& url) {
    opened.push_back(url.toLocalFile());
}

} // namespace drive
