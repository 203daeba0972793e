// Takes the window pictures kept in docs/: run under an X display with a window manager
// (Xvfb and openbox, say), so that windows and dialogs wear their title bars, with the output
// folder as argument. Drives the real window on fixture files, like the tests.
#include "fixtures.h"
#include "ranges_dialog.h"
#include "window_driver.h"
#include "workers.h"

#include <QApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <vector>

using namespace drive;

namespace {

QString out_dir;

// The screen under the widget's window, frame and title bar included.
void save(QWidget* widget, const char* name) {
    QWidget* window = widget->window();
    // Let the window manager map and decorate it (the frame then differs from the window's
    // own geometry), and Qt repaint it.
    for (int i = 0; i < 300 && (i < 10 || window->frameGeometry() == window->geometry()); ++i) {
        QApplication::processEvents();
        QThread::msleep(30);
    }
    const QRect frame = window->frameGeometry();
    const QPixmap shot =
        window->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    const QString path = QDir(out_dir).filePath(QString::fromLatin1(name));
    if (!shot.save(path))
        std::fprintf(stderr, "cannot save %s\n", qPrintable(path));
    else
        std::printf("%s\n", qPrintable(path));
}

Action snap_then(const char* name, Action then) {
    return [name, then = std::move(then)](QWidget* modal) {
        save(modal, name);
        then(modal);
    };
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: gui_screenshots <folder>\n");
        return 2;
    }
    out_dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out_dir);
    QTemporaryDir tmp;
    const QString photos = tmp.filePath("holiday-photos.pdf");
    fixtures::photo_page(photos.toStdString(), 1600, 1200);
    const QString report = tmp.filePath("annual-report.pdf");
    fixtures::pages_sharing_image(report.toStdString(), 12);
    const QString scans = tmp.filePath("scanned-contracts.pdf");
    // One page of many scans, bigger than the target on its own.
    std::vector<int> scans_per_page(24, 1);
    scans_per_page[9] = 24;
    fixtures::noise_pages(scans.toStdString(), scans_per_page);

    ScriptedDialogs scripted;
    UrlCatcher urls; // keep the file manager closed
    folvane::FolvaneApp window;
    window.set_file_dialogs(scripted.dialogs());
    window.show();
    auto* tabs = child<QTabWidget>(window, "tabs");

    save(&window, "window-start.png"); // no file yet: the start button is greyed out
    window.set_comp_file(photos);
    save(&window, "window-compress.png");
    // The preset sizes once the background prediction has worked them out.
    while (!window.predict_worker()->isFinished())
        QThread::msleep(20);
    QApplication::processEvents();
    save(&window, "predicted-sizes.png");

    // Several files make a list: each row with its predicted size, then its result, and one
    // summary of them all.
    const QString brochure = tmp.filePath("spring-brochure.pdf");
    fixtures::photo_page(brochure.toStdString(), 1200, 1600);
    window.set_comp_files({photos, report, brochure});
    while (!window.list_predict_worker()->isFinished())
        QThread::msleep(20);
    QApplication::processEvents();
    save(&window, "file-list.png");
    {
        ModalAnswerer answers;
        answers.then(snap_then("file-list-summary.png", press(QMessageBox::Ok)));
        child<QPushButton>(window, "btn_compress")->click();
        while (!answers.all_answered() || QApplication::activeModalWidget() ||
               !window.batch_worker()->isFinished()) {
            QApplication::processEvents();
            QThread::msleep(30);
        }
        save(&window, "file-list-done.png");
    }
    tabs->setCurrentIndex(1);
    window.set_split_file(report);
    save(&window, "window-split.png");

    // The Split tab's other splits: ranges with a page left out (the dialog names it before
    // anything is written), and the fewest parts under a size, with the parts it wrote.
    const auto wait_for = [&](ModalAnswerer& answers) {
        while (!answers.all_answered() || QApplication::activeModalWidget() ||
               (window.split_worker() && !window.split_worker()->isFinished()) ||
               !child<QPushButton>(window, "btn_split")->isEnabled()) {
            QApplication::processEvents();
            QThread::msleep(30);
        }
    };
    window.set_split_file(scans);
    scripted.answer_with_start = true;
    {
        ModalAnswerer answers;
        answers.then([](QWidget* modal) {
            auto* dialog = qobject_cast<folvane::InteractiveRangesDialog*>(modal);
            dialog->row_widgets()[0].first->setValue(3);
            dialog->row_widgets()[1].first->setValue(10);
            dialog->findChild<QPushButton*>("btn_confirm")->click();
        });
        answers.then(snap_then("pages-left-out.png", press(QMessageBox::No)));
        answers.then(reject());
        child<QRadioButton>(window, "radio_split_ranges")->click();
        child<QPushButton>(window, "btn_split")->click();
        wait_for(answers);
    }
    {
        ModalAnswerer answers;
        answers.then([](QWidget* modal) {
            auto* dialog = qobject_cast<folvane::InteractiveRangesDialog*>(modal);
            while (!dialog->sizes_settled()) {
                QApplication::processEvents();
                QThread::msleep(30);
            }
            dialog->findChild<QPushButton*>("btn_confirm")->click();
        });
        answers.then(snap_then("split-by-size-result.png", press(QMessageBox::Ok)));
        child<QRadioButton>(window, "radio_split_size")->click();
        child<QDoubleSpinBox>(window, "spin_split_size")->setValue(2.0);
        child<QPushButton>(window, "btn_split")->click();
        wait_for(answers);
        save(&window, "split-by-size.png");
    }
    scripted.answer_with_start = false;
    tabs->setCurrentIndex(0);

    // A target compression that cannot reach its size: the running bar, the notice, the
    // ranges dialog with the parts that fit and their sizes, and the list of parts written.
    // The same job again, answered No, ends in the result box.
    window.set_comp_file(scans);
    child<QRadioButton>(window, "radio_target")->click();
    child<QDoubleSpinBox>(window, "spin_target")->setValue(2.0);
    ModalAnswerer answerer;
    answerer.then(snap_then("target-missed.png", press(QMessageBox::Yes)));
    answerer.then([](QWidget* modal) {
        auto* dialog = qobject_cast<folvane::InteractiveRangesDialog*>(modal);
        auto* wait = new QTimer(dialog);
        QObject::connect(wait, &QTimer::timeout, dialog, [dialog, wait] {
            if (!dialog->sizes_settled())
                return;
            wait->stop();
            dialog->resize(dialog->width(), 470);
            save(dialog, "ranges-dialog.png");
            dialog->findChild<QPushButton*>("btn_confirm")->click();
        });
        wait->start(100);
    });
    answerer.then(snap_then("split-to-fit-result.png", press(QMessageBox::Ok)));
    scripted.answers = {tmp.filePath("scanned-contracts_compressed.pdf")};
    child<QPushButton>(window, "btn_compress")->click();
    QTimer::singleShot(900, &window, [&window] { save(&window, "job-running.png"); });

    int compressions = 1;
    // Then closing the window during a job: the question, answered by cancelling and quitting.
    bool closing = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (!answerer.all_answered() || QApplication::activeModalWidget() ||
            !window.comp_worker()->isFinished() ||
            !child<QPushButton>(window, "btn_compress")->isEnabled())
            return;
        if (compressions == 1) {
            compressions = 2;
            answerer.then(press(QMessageBox::No));
            answerer.then(snap_then("result-box.png", press(QMessageBox::Ok)));
            scripted.answers = {tmp.filePath("scanned-contracts_compressed.pdf")};
            child<QPushButton>(window, "btn_compress")->click();
            return;
        }
        if (closing) {
            if (!window.isVisible())
                app.quit();
            return;
        }
        closing = true;
        answerer.then(snap_then("close-asks.png", press(QMessageBox::Yes)));
        scripted.answers = {tmp.filePath("scanned-contracts_small.pdf")};
        child<QDoubleSpinBox>(window, "spin_target")->setValue(0.5);
        child<QPushButton>(window, "btn_compress")->click();
        QTimer::singleShot(700, &window, [&window] { window.close(); });
    });
    poll.start(100);
    QTimer::singleShot(120000, &app, [&app] { app.exit(1); });
    return app.exec();
}
