// The compression tab's list: several files chosen at once, compressed in one run of the
// engine's batch, with each file's result in its row and one summary at the end.
#include "fixtures.h"
#include "folvane/folvane.h"
#include "window_driver.h"
#include "workers.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <exception>
#include <utility>

using folvane::FolvaneApp;
using namespace drive;

namespace {

// The longest a wait on background work may last, in milliseconds. The QTRY macros keep the event
// loop running and return as soon as their condition holds, so a passing test does not spend this
// time.
constexpr int JOB_TIMEOUT_MS = 60000;
// Column numbers of the comp_list tree, counted from 0. They go straight to text() and toolTip(),
// so a column moved in the window has to move here too, or the checks read the wrong cells.
enum Column { NAME, SIZE, PAGES, PREDICTED, RESULT };

// Formats through the engine's own format_size, so the expected texts follow its units and
// rounding and do not repeat them here.
QString size_text(qint64 bytes) {
    return QString::fromStdString(folvane::format_size(bytes));
}

// Reads one column from the top row to the bottom one. Comparing the result with a list therefore
// checks the texts, their order and the number of rows at once; an empty tree gives an empty list.
QStringList column(const QTreeWidget* list, int col) {
    QStringList texts;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        texts << list->topLevelItem(i)->text(col);
    return texts;
}

// The batch has ended and every box after it has been answered.
bool settled(const FolvaneApp& w, const ModalAnswerer& answerer) {
    // A window without a batch worker passes the first test, so call this after a start. The
    // worker's end is not enough by itself, since the window may still have its result to handle:
    // the hidden cancel button, the used-up answers and the absence of a modal box show that it
    // has done so.
    return (!w.batch_worker() || w.batch_worker()->isFinished()) &&
           child<QPushButton>(w, "btn_comp_cancel")->isHidden() && answerer.all_answered() &&
           !QApplication::activeModalWidget();
}

// Gets the expected failure message by running the engine on the same input and catching what it
// throws. If the engine succeeds after all, the placeholder text comes back, matches no failure
// row, and the comparison fails visibly.
QString compression_error(const QString& input, const QString& output) {
    try {
        folvane::compress_pdf_file(input.toStdString(), output.toStdString());
    } catch (const std::exception& e) {
        return QString::fromStdString(e.what());
    }
    return "(compressed)";
}

} // namespace

// The tests share one temporary folder and two fixtures made once in initTestCase; each works in a
// subfolder of its own, because outputs may land beside their inputs. Qt Test runs the private
// slots in turn, and cancel_data supplies the rows for cancel.
class FileListTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    QString photo;  // one photo page: compresses well
    QString pages3; // three pages sharing one image

    // A fresh folder holding copies of the fixtures under the given names.
    QString folder_with(const QString& name, const QStringList& files) {
        // The name picks the content: names starting with "three" get the three-page document, and
        // others get the photo, whatever their extension. The name may hold a slash, as in
        // "clash/left", since mkpath makes the parents too.
        const QString folder = dir.filePath(name);
        // Emptied first for two reasons: QFile::copy refuses to overwrite, and outputs left from
        // an earlier use would show up in the folder listings the tests compare.
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        for (const QString& file : files)
            if (!QFile::copy(file.startsWith("three") ? pages3 : photo,
                             QDir(folder).filePath(file)))
                qFatal("cannot copy a fixture");
        return folder;
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        for (auto [path, name] : {std::pair{&photo, "photo.pdf"}, {&pages3, "three.pdf"}})
            *path = dir.filePath(name);
        fixtures::photo_page(photo.toStdString(), 900, 700);
        fixtures::pages_sharing_image(pages3.toStdString(), 3);
    }

    // Three files chosen in the dialog, one of which turns out broken: the two others are
    // written beside their inputs, the broken one is named with its message, and the
    // summary's figures are those of the files written.
    void three_files_one_failing() {
        const QString work = folder_with("three_files", {"alpha.pdf", "three pages.pdf"});
        const QString alpha = QDir(work).filePath("alpha.pdf");
        const QString three = QDir(work).filePath("three pages.pdf");
        const QString broken = QDir(work).filePath("broken.pdf");
        // Still a good copy of the photo here, so it is listed with a size and one page like the
        // others. It is spoiled only after the list has been filled, which makes the failure one
        // of the run and not of the listing.
        QVERIFY(QFile::copy(photo, broken));
        ScriptedDialogs scripted;
        UrlCatcher urls;
        FolvaneApp w;
        w.set_file_dialogs(scripted.dialogs());
        ModalAnswerer answerer;
        scripted.file_lists = {{alpha, three, broken}};
        child<QPushButton>(w, "btn_comp_select")->click();
        QCOMPARE(scripted.calls.size(), size_t(1));
        QCOMPARE(scripted.calls[0].caption, QString("Select PDF File for Compression"));

        auto* list = child<QTreeWidget>(w, "comp_list");
        // A list and a single chosen file exclude each other: with three files listed, comp_file()
        // is empty.
        QVERIFY(!w.comp_file());
        QVERIFY(!child<QWidget>(w, "comp_list_box")->isHidden());
        QCOMPARE(column(list, NAME), (QStringList{"alpha.pdf", "three pages.pdf", "broken.pdf"}));
        QCOMPARE(list->topLevelItem(1)->toolTip(NAME), QDir::toNativeSeparators(three));
        QCOMPARE(column(list, PAGES), (QStringList{"1", "3", "1"}));
        const qint64 sizes[] = {QFileInfo(alpha).size(), QFileInfo(three).size(),
                                QFileInfo(broken).size()};
        QCOMPARE(column(list, SIZE),
                 (QStringList{size_text(sizes[0]), size_text(sizes[1]), size_text(sizes[2])}));
        // Both figures are sums over the rows: the pages are 1 + 3 + 1 = 5, and the size is added
        // up in bytes before it is formatted, since adding rounded texts could give another
        // result.
        QCOMPARE(child<QLabel>(w, "comp_file_label")->text(),
                 QString("Selected Files: 3\nTotal Size: %1 | 5 Pages")
                     .arg(size_text(sizes[0] + sizes[1] + sizes[2])));
        auto* start = child<QPushButton>(w, "btn_compress");
        QVERIFY(start->isEnabled());
        QCOMPARE(start->text(), QString("⚡ &Compress 3 PDFs Now"));

        // The predicted sizes fill in off the window's thread, at the chosen preset.
        QTRY_VERIFY_WITH_TIMEOUT(w.list_predict_worker()->isFinished(), JOB_TIMEOUT_MS);
        QTRY_COMPARE(
            list->topLevelItem(0)->text(PREDICTED),
            "~" + size_text(folvane::predict_preset_sizes(alpha.toStdString()).at("medium")));

        // Broken between listing and compressing.
        {
            // The inner scope closes the file, which flushes the new text to disk before the
            // engine reads it. The row keeps the size and page count it was listed with.
            QFile f(broken);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("no PDF any more\n");
        }
        // The probe's output path lies outside the work folder, so it cannot disturb the listing
        // of that folder further down.
        const QString message = compression_error(broken, dir.filePath("probe.pdf"));
        answerer.then(press(QMessageBox::Open));
        start->click();
        // Checked straight after click(), before the event loop runs again: the start itself must
        // lock the button and the removal of rows, not some later signal from the worker.
        QVERIFY(!start->isEnabled());
        QVERIFY(!child<QPushButton>(w, "btn_list_remove")->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(settled(w, answerer), JOB_TIMEOUT_MS);

        const QString out_alpha = QDir(work).filePath("alpha_compressed.pdf");
        const QString out_three = QDir(work).filePath("three pages_compressed.pdf");
        // The exact listing, hidden files included, shows three things together: two outputs
        // beside their inputs, none for the broken file, and no temporary file left over.
        QCOMPARE(QDir(work).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                 (QStringList{"alpha.pdf", "alpha_compressed.pdf", "broken.pdf", "three pages.pdf",
                              "three pages_compressed.pdf"}));
        QCOMPARE(folvane::inspect_pdf(out_three.toStdString()).page_count, 3);
        // Only the two files that were compressed count in the totals. The broken one is left out
        // on both sides, otherwise its size would pass for savings.
        const qint64 before = sizes[0] + sizes[1];
        const qint64 after = QFileInfo(out_alpha).size() + QFileInfo(out_three).size();
        QVERIFY(after < before);

        QCOMPARE(answerer.seen.size(), size_t(1));
        const Seen& box = answerer.seen[0];
        QCOMPARE(box.title, QString("Compression Summary"));
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.parent, &w);
        QCOMPARE(box.buttons, QMessageBox::Open | QMessageBox::Ok);
        QCOMPARE(box.default_button, QMessageBox::Ok);
        QCOMPARE(box.text,
                 QString("Compression finished, with failures.\n\nFiles: 3\nCompressed: 2\nFailed: "
                         "1\nTotal Size Before: %1\nTotal Size After: %2\nSavings: %3%\n\nFailed "
                         "files:\nbroken.pdf: %4")
                     .arg(size_text(before), size_text(after),
                          QString::fromStdString(folvane::format_fixed(
                              double(before - after) / double(before) * 100.0, 1)),
                          message));
        // Two outputs went into this folder, yet Open opens it just once.
        QCOMPARE(urls.opened, QStringList{work});
        QCOMPARE(child<QLabel>(w, "comp_status")->text(),
                 QString("Compressed 2 of 3 files; 1 failed."));
        QVERIFY(list->topLevelItem(0)->text(RESULT).startsWith(
            size_text(QFileInfo(out_alpha).size()) + ", "));
        QVERIFY(list->topLevelItem(0)->text(RESULT).endsWith("% smaller"));
        QCOMPARE(list->topLevelItem(2)->text(RESULT), "Failed: " + message);
        QVERIFY(start->isEnabled());
        QVERIFY(child<QProgressBar>(w, "comp_progress")->isHidden());
    }

    // A dropped folder lists its PDFs; rows removed before the start are not compressed;
    // outputs already in the chosen folder are replaced only when the user says so.
    void rows_removed_before_start_into_one_folder() {
        // notes.txt holds the bytes of the photo PDF, so its absence from the list can only come
        // from its name.
        const QString work = folder_with("dropped", {"a.pdf", "b.pdf", "three.pdf", "notes.txt"});
        const QString into = dir.filePath("dropped_out");
        QDir(into).removeRecursively();
        QDir().mkpath(into);
        // An earlier output that forces the replace question. It is a copy of the uncompressed
        // photo, so the later check that this file is smaller than the photo proves it was written
        // anew.
        QVERIFY(QFile::copy(photo, QDir(into).filePath("a_compressed.pdf")));
        ScriptedDialogs scripted;
        UrlCatcher urls;
        FolvaneApp w;
        w.set_file_dialogs(scripted.dialogs());
        ModalAnswerer answerer;
        drop(w, {QUrl::fromLocalFile(work)});
        auto* list = child<QTreeWidget>(w, "comp_list");
        QCOMPARE(column(list, NAME), (QStringList{"a.pdf", "b.pdf", "three.pdf"}));

        // Delete on the middle row, then the next row is selected for another Delete.
        list->setCurrentItem(list->topLevelItem(1));
        QTest::keyClick(list, Qt::Key_Delete);
        QCOMPARE(column(list, NAME), (QStringList{"a.pdf", "three.pdf"}));
        // With b.pdf gone, index 1 is three.pdf, the row that moved up. Had the selection been
        // lost, a second Delete would have nothing to act on.
        QCOMPARE(list->currentItem(), list->topLevelItem(1));
        QCOMPARE(w.comp_list_files().size(), size_t(2));
        QVERIFY(child<QLabel>(w, "comp_file_label")->text().startsWith("Selected Files: 2\n"));

        child<QCheckBox>(w, "check_list_folder")->setChecked(true);
        // Two answers, because each click on the start button asks for the folder again: once for
        // the run refused with No, once for the run that goes ahead.
        scripted.answers = {into, into};
        answerer.then(press(QMessageBox::No));
        child<QPushButton>(w, "btn_compress")->click();
        QCOMPARE(scripted.calls.back().caption, QString("Select Destination Directory"));
        QCOMPARE(scripted.calls.back().dir, work);
        // No waiting is needed: the question is asked and answered while click() is still running,
        // and with No nothing is started.
        QCOMPARE(answerer.seen.size(), size_t(1));
        QCOMPARE(answerer.seen[0].title, QString("Replace Files?"));
        QCOMPARE(answerer.seen[0].text,
                 QString("A file of this compression in %1 already exists:\na_compressed.pdf\n\nDo "
                         "you want to replace it?")
                     .arg(QDir::toNativeSeparators(into)));
        QVERIFY(!w.batch_worker());

        // Answers are used in the order they are queued: Yes for the replace question, then Ok for
        // the summary, which is why no folder is opened at the end.
        answerer.then(press(QMessageBox::Yes));
        answerer.then(press(QMessageBox::Ok));
        child<QPushButton>(w, "btn_compress")->click();
        QTRY_VERIFY_WITH_TIMEOUT(settled(w, answerer), JOB_TIMEOUT_MS);
        QCOMPARE(QDir(into).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                 (QStringList{"a_compressed.pdf", "three_compressed.pdf"}));
        QVERIFY(QFileInfo(QDir(into).filePath("a_compressed.pdf")).size() <
                QFileInfo(photo).size());
        // The inputs' folder is unchanged: the outputs went to the chosen folder, and the removed
        // row's b.pdf is still there because removal touches the list and not the disk.
        QCOMPARE(QDir(work).entryList(QDir::Files, QDir::Name),
                 (QStringList{"a.pdf", "b.pdf", "notes.txt", "three.pdf"}));
        QCOMPARE(answerer.seen.back().title, QString("Compression Summary"));
        QVERIFY(answerer.seen.back().text.startsWith(
            "Compression completed! 🎉\n\nFiles: 2\nCompressed: 2\nFailed: 0\n"));
        QVERIFY(urls.opened.isEmpty());

        // Clearing the list leaves the tab as before any file was chosen.
        child<QPushButton>(w, "btn_list_clear")->click();
        QVERIFY(child<QWidget>(w, "comp_list_box")->isHidden());
        QVERIFY(!child<QPushButton>(w, "btn_compress")->isEnabled());
        QCOMPARE(child<QLabel>(w, "comp_file_label")->text(),
                 QString("Drag & Drop PDF file here or click to browse"));
    }

    // Two inputs of one name cannot go into one folder: the engine's message, nothing starts.
    void outputs_that_clash_are_refused() {
        // Beside their inputs the two outputs would not meet. Sent to one folder, both become
        // report_compressed.pdf.
        const QString left = folder_with("clash/left", {"report.pdf"});
        const QString right = folder_with("clash/right", {"report.pdf"});
        ScriptedDialogs scripted;
        FolvaneApp w;
        w.set_file_dialogs(scripted.dialogs());
        ModalAnswerer answerer;
        answerer.then(press(QMessageBox::Ok));
        const QStringList inputs{QDir(left).filePath("report.pdf"),
                                 QDir(right).filePath("report.pdf")};
        QVERIFY(w.set_comp_files(inputs));
        child<QCheckBox>(w, "check_list_folder")->setChecked(true);
        scripted.answers = {left};
        child<QPushButton>(w, "btn_compress")->click();

        // The same two jobs are put to check_batch_outputs directly, so the box is compared with
        // the engine's own words. The isEmpty check below matters: without it, two empty texts
        // would count as a match.
        std::vector<folvane::BatchJob> jobs(2);
        for (size_t i = 0; i < jobs.size(); ++i) {
            jobs[i].input_path = inputs[int(i)].toStdString();
            jobs[i].output = QDir(left).filePath("report_compressed.pdf").toStdString();
        }
        QCOMPARE(answerer.seen.size(), size_t(1));
        QCOMPARE(answerer.seen[0].title, QString("Outputs Clash"));
        QCOMPARE(answerer.seen[0].text, QString::fromStdString(folvane::check_batch_outputs(jobs)));
        QVERIFY(!answerer.seen[0].text.isEmpty());
        QVERIFY(!w.batch_worker());
    }

    // Files that cannot be listed are named in one box; the rest are listed.
    void unreadable_and_encrypted_files_left_out() {
        const QString work = folder_with("left_out", {"a.pdf", "b.pdf"});
        const QString locked = QDir(work).filePath("locked.pdf");
        fixtures::encrypted_document(locked.toStdString());
        FolvaneApp w;
        ModalAnswerer answerer;
        answerer.then(press(QMessageBox::Ok));
        // The call returns true because two of the three files were taken. Offering the same two
        // again further down returns false, since that adds nothing to the list.
        QVERIFY(
            w.set_comp_files({QDir(work).filePath("a.pdf"), QDir(work).filePath("b.pdf"), locked}));
        QCOMPARE(answerer.seen.size(), size_t(1));
        QCOMPARE(answerer.seen[0].title, QString("Files Left Out"));
        QCOMPARE(answerer.seen[0].text,
                 QString("This file could not be listed:\nlocked.pdf: password protected"));
        QCOMPARE(column(child<QTreeWidget>(w, "comp_list"), NAME), (QStringList{"a.pdf", "b.pdf"}));
        // Listed again, a file is not listed twice; one file chosen alone replaces the list.
        QVERIFY(!w.set_comp_files({QDir(work).filePath("a.pdf"), QDir(work).filePath("b.pdf")}));
        QCOMPARE(w.comp_list_files().size(), size_t(2));
        QVERIFY(w.set_comp_file(QDir(work).filePath("a.pdf")));
        QVERIFY(w.comp_list_files().empty());
        QVERIFY(child<QWidget>(w, "comp_list_box")->isHidden());
        QCOMPARE(child<QPushButton>(w, "btn_compress")->text(), QString("⚡ &Compress PDF Now"));
    }

    // One Cancel stops the rest: files already done stay, and the others write nothing.
    // Closing the window while the list runs offers to cancel it, as for one file.
    void cancel_data() {
        QTest::addColumn<bool>("by_closing");
        QTest::newRow("Cancel button") << false;
        QTest::newRow("closing the window") << true;
    }

    void cancel() {
        QFETCH(bool, by_closing);
        const QString work = dir.filePath(by_closing ? "cancel_close" : "cancel_button");
        QDir(work).removeRecursively();
        QDir().mkpath(work);
        QStringList inputs;
        for (int i = 1; i <= 6; ++i) {
            inputs << QDir(work).filePath(QString("noise%1.pdf").arg(i));
            fixtures::noise_pages(inputs.back().toStdString(), 12);
        }
        // Made with new because WA_DeleteOnClose deletes the window when it closes. The QPointer
        // turns null at that moment, which is how the test sees it happen without touching a dead
        // object.
        auto* w = new FolvaneApp();
        w->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<FolvaneApp> alive = w;
        ModalAnswerer answerer;
        w->show();
        QVERIFY(w->set_comp_files(inputs));
        child<QPushButton>(*w, "btn_compress")->click();
        auto* bar = child<QProgressBar>(*w, "comp_progress");
        // Progress above zero shows that the batch is at work, so the cancellation hits a running
        // job and not one that has yet to begin.
        QTRY_VERIFY_WITH_TIMEOUT(bar->value() > 0, JOB_TIMEOUT_MS);

        if (by_closing) {
            answerer.then(press(QMessageBox::Yes)); // Cancel Job and Quit
            // close() returns false because the running batch holds the window open. The window
            // closes by itself once the batch has stopped, and the next line waits for that.
            QVERIFY(!w->close());
            QTRY_VERIFY_WITH_TIMEOUT(!alive, JOB_TIMEOUT_MS);
            QCOMPARE(answerer.seen.size(), size_t(1)); // no summary while closing
            QCOMPARE(answerer.seen[0].title, QString("Jobs Running"));
        } else {
            answerer.then(press(QMessageBox::Ok));
            child<QPushButton>(*w, "btn_comp_cancel")->click();
            QCOMPARE(child<QLabel>(*w, "comp_status")->text(), QString("Cancelling..."));
            QTRY_VERIFY_WITH_TIMEOUT(settled(*w, answerer), JOB_TIMEOUT_MS);
            QCOMPARE(answerer.seen.size(), size_t(1));
            QCOMPARE(answerer.seen[0].title, QString("Compression Summary"));
        }
        // Whatever was written is whole and named in the summary; nothing else is left.
        QStringList written = QDir(work).entryList({"*_compressed.pdf"}, QDir::Files);
        QVERIFY(written.size() < inputs.size());
        for (const QString& name : written)
            QCOMPARE(folvane::inspect_pdf(QDir(work).filePath(name).toStdString()).page_count, 12);
        // Hidden files are counted too, so a leftover temporary file would break the sum. With two
        // files written, for example, the folder holds 6 + 2 = 8, and the summary has to say 2
        // compressed and 4 cancelled.
        QCOMPARE(QDir(work).entryList(QDir::Files | QDir::Hidden).size(),
                 inputs.size() + written.size());
        if (!by_closing) {
            QVERIFY(answerer.seen[0].text.startsWith(
                QString("Compression cancelled: the files not yet done were left as they "
                        "are.\n\nFiles: 6\nCompressed: %1\nFailed: 0\nCancelled: %2\n")
                    .arg(written.size())
                    .arg(inputs.size() - written.size())));
            QCOMPARE(child<QLabel>(*w, "comp_status")->text(),
                     QString("Compression cancelled: %1 of 6 files written.").arg(written.size()));
            auto* list = child<QTreeWidget>(*w, "comp_list");
            QCOMPARE(column(list, RESULT).count("Cancelled: nothing written"),
                     inputs.size() - written.size());
            QVERIFY(child<QPushButton>(*w, "btn_compress")->isEnabled());
            // Only the closing branch lets the window delete itself, so on this one the test must
            // do it.
            delete w;
        }
    }
};

QTEST_MAIN(FileListTest)
#include "test_file_list.moc"
