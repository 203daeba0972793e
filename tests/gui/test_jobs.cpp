// Jobs end to end: the real window starts real engine work on fixture files, and the boxes,
// progress, files written and folders opened are what the user would see.
#include "document_kinds.h"
#include "fixtures.h"
#include "folvane/folvane.h"
#include "job_files.h"
#include "job_progress.h"
#include "window_driver.h"
#include "workers.h"

#include <QDir>
#include <QDirIterator>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include "ranges_dialog.h"

#include <algorithm>
#include <vector>

using folvane::FolvaneApp;
using namespace drive;

namespace {

// Jobs on these fixtures take seconds (half a minute under the address sanitizer); a failing
// wait costs up to three times this, which stays inside the program's ctest timeout.
constexpr int JOB_TIMEOUT_MS = 60000;

// The size is read from disk at the moment of the call, so call this once the file has been
// written. QFileInfo reports 0 for a missing file, and the comparison then fails on the text.
QString size_text(const QString& path) {
    return QString::fromStdString(folvane::format_size(QFileInfo(path).size()));
}

// The compression tab's widgets a job drives.
struct CompTab {
    // Finds the widgets by object name. The pointers belong to the window, so a CompTab must not
    // outlive it; the tests often build one just for a single access.
    explicit CompTab(const FolvaneApp& w)
        : button(child<QPushButton>(w, "btn_compress")),
          progress(child<QProgressBar>(w, "comp_progress")),
          status(child<QLabel>(w, "comp_status")) {}
    QPushButton* button;
    QProgressBar* progress;
    QLabel* status;
};

// The same three widgets for the Split tab, under the same member names, so a test that covers
// both tabs can treat them alike.
struct SplitTab {
    explicit SplitTab(const FolvaneApp& w)
        : button(child<QPushButton>(w, "btn_split")),
          progress(child<QProgressBar>(w, "split_progress")),
          status(child<QLabel>(w, "split_status")) {}
    QPushButton* button;
    QProgressBar* progress;
    QLabel* status;
};

// Clicks the radio button as a user would: click() emits clicked(), which setChecked() does not.
// The target is in megabytes and applies to the next start.
void target_mode(FolvaneApp& w, double target_mb) {
    child<QRadioButton>(w, "radio_target")->click();
    child<QDoubleSpinBox>(w, "spin_target")->setValue(target_mb);
}

// Waits until both tabs' jobs have ended and every box that followed has been answered.
// A worker's thread ends a moment before the window hears of it; the cancel buttons go only
// once it has.
bool settled(const FolvaneApp& w, const ModalAnswerer& answerer) {
    // A worker that was never started counts as ended, so call this only after the click that
    // starts a job. The modal check at the end covers a box that has its answer but has not closed
    // yet.
    return (!w.comp_worker() || w.comp_worker()->isFinished()) &&
           (!w.split_worker() || w.split_worker()->isFinished()) &&
           child<QPushButton>(w, "btn_comp_cancel")->isHidden() &&
           child<QPushButton>(w, "btn_split_cancel")->isHidden() && answerer.all_answered() &&
           !QApplication::activeModalWidget();
}

// Leaves out hidden files and folders, and sorts by name as text, so "part_10" comes before
// "part_2". Tests that match files to parts by index depend on having fewer than ten parts.
QStringList files_in(const QString& folder) {
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

} // namespace

// One temporary folder and four fixtures, made once in initTestCase, serve all the tests. A test
// that removes or replaces its input takes a fresh_copy under another name; one that only reads
// may use the fixture itself.
class JobsTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    QString photo;  // one photo page: compresses well
    QString pages3; // three pages, one shared image
    QString noise6; // six pages no setting brings under 0.5 MB
    QString noise1; // one page, six noise images: also misses 0.5 MB

    // Removes an older file first, because QFile::copy does not overwrite; that removal may fail
    // harmlessly when there is none. A failed copy ends the program through qFatal, since QVERIFY
    // returns without a value and cannot be used in a function that returns a path.
    QString fresh_copy(const QString& source, const QString& name) {
        const QString path = dir.filePath(name);
        QFile::remove(path);
        if (!QFile::copy(source, path))
            qFatal("cannot copy a fixture");
        return path;
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        folvane::register_job_types();
        photo = dir.filePath("photo.pdf");
        fixtures::photo_page(photo.toStdString(), 900, 700);
        pages3 = dir.filePath("three.pdf");
        fixtures::pages_sharing_image(pages3.toStdString(), 3);
        noise6 = dir.filePath("noise6.pdf");
        fixtures::noise_pages(noise6.toStdString(), 6);
        noise1 = dir.filePath("noise1.pdf");
        fixtures::noise_pages(noise1.toStdString(), 1, 6);
    }

    void compression_end_to_end() {
        ScriptedDialogs scripted;
        UrlCatcher urls;
        FolvaneApp w;
        w.set_file_dialogs(scripted.dialogs());
        ModalAnswerer answerer;
        // Answers are queued before the job starts: the box opens from the event loop while the
        // test sits in its wait, when it can no longer step in.
        answerer.then(press(QMessageBox::Open));
        CompTab tab(w);
        const QString input = fresh_copy(photo, "trip.pdf");
        const QString output = dir.filePath("out/trip small.pdf");
        QDir().mkpath(dir.filePath("out"));
        w.set_comp_file(input);
        scripted.answers = {output};
        // Attached before the click, so the spy sees each change of the bar from the start of the
        // run.
        QSignalSpy values(tab.progress, &QProgressBar::valueChanged);

        tab.button->click();
        QCOMPARE(scripted.calls.size(), size_t(1));
        QCOMPARE(scripted.calls[0].caption, QString("Save Compressed PDF"));
        // The suggestion lies beside the input, while the scripted answer picks another folder and
        // name. The later checks can thus tell that the answer was followed.
        QCOMPARE(scripted.calls[0].dir, dir.filePath("trip_compressed.pdf"));
        QCOMPARE(scripted.calls[0].filter, QString("PDF Files (*.pdf)"));
        // Running: the worker reports on its own thread; nothing has been delivered yet.
        QVERIFY(!tab.button->isEnabled());
        QVERIFY(!tab.progress->isHidden());
        QCOMPARE(tab.status->text(), QString("Compressing file..."));
        QVERIFY(w.comp_worker());
        // Exactly one of preset and target_mb is set on a worker. Here it is the preset;
        // copy_through_reports_no_savings checks the opposite case.
        QCOMPARE(w.comp_worker()->preset, std::optional<QString>("medium"));
        QVERIFY(!w.comp_worker()->target_mb);

        QTRY_VERIFY_WITH_TIMEOUT(settled(w, answerer), JOB_TIMEOUT_MS);
        QVERIFY(values.size() >= 2);
        // Starts below the range, so a first value of 0 passes the "only rises" check. The loop
        // ends with the last value, which has to be 100.
        int last = -1;
        for (const QList<QVariant>& v : values) {
            const int value = v.at(0).toInt();
            QVERIFY(value >= 0 && value <= 100);
            QVERIFY2(value >= last, "one pass only rises");
            last = value;
        }
        QCOMPARE(last, 100);

        QCOMPARE(answerer.seen.size(), size_t(1));
        const Seen& box = answerer.seen[0];
        QCOMPARE(box.title, QString("Success"));
        QCOMPARE(box.icon, QMessageBox::Information);
        QCOMPARE(box.parent, &w);
        QCOMPARE(box.buttons, QMessageBox::Open | QMessageBox::Ok);
        QCOMPARE(box.default_button, QMessageBox::Ok);
        // Held as doubles because the savings are a quotient: 200 shrunk to 50 gives (200 - 50) /
        // 200 * 100 = 75.0, where whole numbers would divide to 0.
        const double orig = QFileInfo(input).size(), now = QFileInfo(output).size();
        QVERIFY(now < orig);
        QCOMPARE(box.text,
                 QString("Compression completed! 🎉\n\nOriginal Size: %1\nCompressed Size: "
                         "%2\nSavings: %3%")
                     .arg(size_text(input), size_text(output),
                          QString::fromStdString(
                              folvane::format_fixed((orig - now) / orig * 100.0, 1))));
        QCOMPARE(tab.status->text(), QString("Saved: trip small.pdf"));
        QVERIFY(tab.button->isEnabled());
        QVERIFY(tab.progress->isHidden());
        // Open shows the folder that holds the output, not the PDF itself.
        QCOMPARE(urls.opened, QStringList{dir.filePath("out")});
        QCOMPARE(folvane::inspect_pdf(output.toStdString()).page_count, 1);
    }

    void a_signed_file_is_rewritten_only_when_the_user_says_so() {
        const QString input = dir.filePath("signed.pdf");
        fixtures::signed_document(input.toStdString(), fixtures::SignedBy::Field, false);
        const QString question =
            "This PDF is digitally signed. Its signatures cannot stay valid in a rewritten "
            "file: the output will hold none, and its signature fields will be left "
            "unsigned.\n\nContinue anyway?";
        ScriptedDialogs scripted;
        FolvaneApp w;
        w.set_file_dialogs(scripted.dialogs());
        ModalAnswerer answerer;
        // No (also the default) on each tab: nothing is asked further, nothing starts.
        answerer.then(press(QMessageBox::No));
        answerer.then(press(QMessageBox::No));
        QVERIFY(w.set_comp_file(input));
        QVERIFY(w.set_split_file(input));
        CompTab(w).button->click();
        SplitTab(w).button->click();
        // No save dialog was asked for either: the signature question comes before it, so a No
        // costs the user no further step.
        QVERIFY(scripted.calls.empty());
        QVERIFY(!w.comp_worker() && !w.split_worker());

        // Yes: the compression runs as any other.
        answerer.then(press(QMessageBox::Yes));
        answerer.then(press(QMessageBox::Ok));
        const QString output = dir.filePath("signed_out.pdf");
        scripted.answers = {output};
        CompTab(w).button->click();
        QTRY_VERIFY_WITH_TIMEOUT(settled(w, answerer) && QFileInfo::exists(output), JOB_TIMEOUT_MS);
        QVERIFY(!folvane::inspect_pdf(output.toStdString()).digitally_signed);

        // A target the file already meets copies it unchanged: nothing to ask.
        answerer.then(press(QMessageBox::Ok));
        // The file is far below 9 MB, so it takes the copying path. That its signature is still
        // reported afterwards, unlike in the compressed output above, shows that it was not
        // rewritten.
        target_mode(w, 9.0);
        const QString copy = dir.filePath("signed_copy.pdf");
        scripted.answers = {copy};
        CompTab(w).button->click();
        QTRY_VERIFY_WITH_TIMEOUT(settled(w, answerer), JOB_TIMEOUT_MS);
        QVERIFY(folvane::inspect_pdf(copy.toStdString()).digitally_signed);

        // Five boxes in order: the question answered No on each tab, the question answered Yes,
        // the result of that compression, and the result of the copy. A question before the copy
        // would make six.
        QCOMPARE(answerer.seen.size(), size_t(5));
        for (size_t i : {0, 1, 2}) {
            const Seen& box = answerer.seen[i];
            QCOMPARE(box.title, QString("Digitally Signed PDF"));
            QCOMPARE(box.text, question);
            QCOMPARE(box.buttons, QMessageBox::Yes | QMessageBox::No);
            QCOMPARE(box.default_button, QMessageBox::No);
            QCOMPARE(box.parent, &w);
        }
        QCOMPARE(answerer.seen[3].title, QString("Success"));
        // The met target: copied unchanged, without a question.
        QCOMPARE(answerer.seen[4].title, QString("Already Small Enough"));
        QCOMPARE(answerer.unexpected, 0);
    }

    // A target above the input's size is met before any work, so the file is copied. The box must
    // then give one size and no savings, and the status line must say that the file was copied.
    void copy_through_reports_no_savings() {
        ScriptedDialogs scripted;
        FolvaneApp w;
        w.set_file_dialogs(scripted.dialogs());
        ModalAnswerer answerer;
        answerer.then(press(QMessageBox::Ok));
        w.set_comp_file(pages3);
        target_mode(w, 9.0);
        scripted.answers = {dir.filePath("fits.pdf")};
        CompTab(w).button->click();
        QVERIFY(w.comp_worker()->target_mb && !w.comp_worker()->preset);
        QTRY_VERIFY_WITH_TIMEOUT(settled(w, answerer), JOB_TIMEOUT_MS);
        QCOMPARE(answerer.seen.size(), size_t(1));
        QCOMPARE(answerer.seen[0].title, QString("Already Small Enough"));
        QCOMPARE(answerer.seen[0].text,
                 "No compression needed: the file is already within the 9.0 MB target, so it was "
                 "copied unchanged.\n\nSize: " +
                     size_text(pages3));
        QCOMPARE(CompTab(w).status->text(), QString("Saved: fits.pdf (copied unchanged)"));
    }

    void missed_target_data() {
        // Each row gives the answer to the notice and the boxes that must follow it. Cancelling
        // the ranges dialog still leads to the ordinary result box, while a completed split shows
        // its own box in place of that one.
        QTest::addColumn<QString>("answer"); // "no", "yes", "yes-cancel", "yes-two-ranges"
        QTest::addColumn<bool>("one_page");
        QTest::addColumn<QStringList>("boxes"); // titles of the modal widgets, in order
        QTest::addColumn<QString>("status");
        const QString missed = "Saved: scan_small.pdf (target size not reached)";
        QTest::newRow("answered No")
            << "no" << false << QStringList{"Target Size Unreached", "Success"} << missed;
        // A single page cannot be split: the notice says so instead of asking.
        QTest::newRow("one-page file")
            << "ok" << true << QStringList{"Target Size Unreached", "Success"} << missed;
        QTest::newRow("Yes, then the dialog cancelled")
            << "yes-cancel" << false
            << QStringList{"Target Size Unreached", "Custom Page Ranges Splitter", "Success"}
            << missed;
        QTest::newRow("Yes, then two ranges")
            << "yes-two-ranges" << false
            << QStringList{"Target Size Unreached", "Custom Page Ranges Splitter",
                           "Custom Split Completed"}
            << "Saved: scan_small.pdf; split into 2 custom parts.";
    }

    void missed_target() {
        QFETCH(QString, answer);
        QFETCH(bool, one_page);
        QFETCH(QStringList, boxes);
        QFETCH(QString, status);
        ScriptedDialogs scripted;
        UrlCatcher urls;
        FolvaneApp w;
        w.set_file_dialogs(scripted.dialogs());
        ModalAnswerer answerer;
        const QString input = fresh_copy(one_page ? noise1 : noise6, "scan.pdf");
        // The parts are cut from the compressed file.
        const QString custom = dir.filePath("scan_small_custom_split");
        // The rows share these file names, so a folder left by an earlier row would spoil the
        // check that the other answers create none.
        QDir(custom).removeRecursively();
        w.set_comp_file(input);
        target_mode(w, 0.5);

        // The first answer is for the notice. Its buttons depend on the file: one page offers only
        // Ok, several pages offer Yes and No.
        answerer.then(press(answer == "no"   ? QMessageBox::No
                            : answer == "ok" ? QMessageBox::Ok
                                             : QMessageBox::Yes));
        if (answer == "yes-cancel")
            answerer.then(reject());
        if (answer == "yes-two-ranges") {
            // Waits for the dialog to finish measuring, then sets two parts: pages 1 to 3 and 4 to
            // 6. The first row's start is left at 1. A failing QVERIFY in here leaves only this
            // lambda, not the test around it.
            answerer.then([](QWidget* modal) {
                auto* d = qobject_cast<folvane::InteractiveRangesDialog*>(modal);
                QVERIFY(QTest::qWaitFor([d] { return d->sizes_settled(); }, JOB_TIMEOUT_MS));
                d->spin_parts()->setValue(2);
                d->row_widgets()[0].second->setValue(3);
                d->row_widgets()[1].first->setValue(4);
                d->row_widgets()[1].second->setValue(6);
                d->findChild<QPushButton*>("btn_confirm")->click();
            });
            answerer.then(press(QMessageBox::Ok));
        } else {
            answerer.then(press(QMessageBox::Ok));
        }
        scripted.answers = {dir.filePath("scan_small.pdf")};
        CompTab(w).button->click();
        QTRY_VERIFY_WITH_TIMEOUT(settled(w, answerer), JOB_TIMEOUT_MS);

        QStringList titles;
        for (const Seen& s : answerer.seen)
            titles << s.title;
        // Joined into one string, so that a mismatch prints the whole sequence of boxes and not
        // just the first difference.
        QCOMPARE(titles.join(" | "), boxes.join(" | "));
        QCOMPARE(answerer.unexpected, 0);
        const Seen& notice = answerer.seen[0];
        QCOMPARE(notice.icon, QMessageBox::Warning);
        // The size quoted in the notice is that of the compressed file on disk, read here after
        // the run.
        const QString reached =
            QString("Notice: The document could only be compressed down to %1 (Target was 0.5 "
                    "MB).\n\n")
                .arg(size_text(dir.filePath("scan_small.pdf")));
        if (one_page) {
            QCOMPARE(notice.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
            QCOMPARE(notice.text, reached + "The document has only one page, so it cannot be "
                                            "split into smaller parts.");
        } else {
            QCOMPARE(notice.buttons, QMessageBox::Yes | QMessageBox::No);
            QCOMPARE(notice.default_button, QMessageBox::Yes);
            QCOMPARE(notice.text, reached + "Would you like to split the document into custom "
                                            "page ranges so each part stays under the limit?");
        }
        QCOMPARE(CompTab(w).status->text(), status);

        // The other three answers end here: no split folder was made and no folder was opened.
        // What follows holds for the two ranges only.
        if (answer != "yes-two-ranges") {
            QVERIFY(!QDir(custom).exists());
            QVERIFY(urls.opened.isEmpty());
            return;
        }
        QCOMPARE(files_in(custom),
                 (QStringList{"scan_small_part_1_p1_p3.pdf", "scan_small_part_2_p4_p6.pdf"}));
        QCOMPARE(
            folvane::inspect_pdf(QDir(custom).filePath("scan_small_part_2_p4_p6.pdf").toStdString())
                .page_count,
            3);
        // Only the beginning is compared, because the sizes of the parts follow. The text depends
        // on the order of the parts and on an en dash between the page numbers.
        QVERIFY(answerer.seen[2].text.startsWith("Successfully split document into 2 custom "
                                                 "parts!\nSaved in custom split folder:\n" +
                                                 QDir::toNativeSeparators(custom) +
                                                 "\n\nPart 1 (pages 1–3): "));
        QCOMPARE(answerer.seen[2].icon, QMessageBox::Information);
        QCOMPARE(urls.opened, QStringList{custom});
    }

    void split_to_fit_data() {
        // In the second row, page 3 holds eight images and its neighbours one each, so no split
        // can bring it under the limit. Pages count from 1, so a big_page of 0 matches none.
        QTest::addColumn<QVector<int>>("images"); // noise images on each page
        QTest::addColumn<int>("big_page");        // a page bigger than the target alone, or 0
        QTest::newRow("every part fits") << QVector<int>{1, 1, 1, 1, 1, 1} << 0;
        QTest::newRow("one page over the limit") << QVector<int>{1, 1, 8, 1, 1} << 3;
    }

    // A missed target answered "Yes": the dialog proposes parts of the compressed file that
    // fit, with their sizes; accepted, they are written under the limit and the box lists them.
    void split_to_fit() {
        QFETCH(QVector<int>, images);
        QFETCH(int, big_page);
        const QString input = dir.filePath("manual.pdf");
        fixtures::noise_pages(input.toStdString(), std::vector<int>(images.begin(), images.end()));
        const QString output = dir.filePath("manual_small.pdf");
        const QString custom = dir.filePath("manual_small_custom_split");
        QDir(custom).removeRecursively();
        // Converted by the engine's own function, so the test makes no assumption about how many
        // bytes a megabyte has here.
        const std::int64_t limit = folvane::megabytes_to_bytes(0.5);
        ScriptedDialogs scripted;
        UrlCatcher urls;
        FolvaneApp w;
        w.set_file_dialogs(scripted.dialogs());
        ModalAnswerer answerer;
        w.set_comp_file(input);
        target_mode(w, 0.5);
        scripted.answers = {output};

        QStringList row_texts;
        // Filled by the lambda below while the dialog is open and compared after the run. The
        // lambda holds references to these locals, which is sound because the test waits for the
        // answers before it returns.
        std::vector<folvane::PageRange> rows;
        answerer.then(press(QMessageBox::Yes));
        answerer.then([&](QWidget* modal) {
            auto* d = qobject_cast<folvane::InteractiveRangesDialog*>(modal);
            // The rows and labels are read only once the sizes have settled, and before the
            // confirm button is clicked, since that click ends the dialog.
            QVERIFY(QTest::qWaitFor([d] { return d->sizes_settled(); }, JOB_TIMEOUT_MS));
            for (const auto& [start, end] : d->row_widgets())
                rows.push_back({start->value(), end->value()});
            for (const QLabel* label : d->size_labels())
                row_texts << label->text();
            d->findChild<QPushButton*>("btn_confirm")->click();
        });
        answerer.then(press(QMessageBox::Ok));
        CompTab(w).button->click();
        QTRY_VERIFY_WITH_TIMEOUT(settled(w, answerer), JOB_TIMEOUT_MS);
        QCOMPARE(answerer.unexpected, 0);
        QCOMPARE(answerer.seen.size(), size_t(3));
        // The premise of the test: the compressed file itself misses the target. If it met it,
        // neither the notice nor the dialog would appear.
        QVERIFY(QFileInfo(output).size() > limit);

        // The parts hold every page in order, each written as the dialog measured it and under
        // the limit unless it is the one page too big alone.
        const QStringList files = files_in(custom);
        QCOMPARE(size_t(files.size()), rows.size());
        QVERIFY(rows.size() >= 2);
        QString list;
        // The first page the next part must start with, which proves that there are no gaps,
        // overlaps or swapped parts. With parts 1–2, 3 and 4–5 it goes 1, 3, 4, 6 and ends one
        // past the five pages.
        int next_page = 1;
        for (size_t i = 0; i < rows.size(); ++i) {
            const folvane::PageRange& r = rows[i];
            QCOMPARE(r.start_p, next_page);
            next_page = r.end_p + 1;
            const QString file = QDir(custom).filePath(files[int(i)]);
            QCOMPARE(folvane::inspect_pdf(file.toStdString()).page_count, r.end_p - r.start_p + 1);
            const qint64 size = QFileInfo(file).size();
            // A part may exceed the limit only if it starts at the big page, and the check below
            // then requires it to end there too. An oversized page must not drag its neighbours
            // over the limit with it.
            const bool over = r.start_p == big_page;
            QCOMPARE(size > limit, over);
            if (over)
                QCOMPARE(r.end_p, big_page);
            // Compares the dialog's label with the file as written, so a size the dialog merely
            // estimated differently would show here.
            QCOMPARE(row_texts[int(i)], size_text(file) + (over ? ", over the limit" : " ✓"));
            // Rebuilds the box's line for this part. A part of one page reads "page 3", a longer
            // one "pages 1–2".
            list +=
                QString("\nPart %1 (%2): %3%4")
                    .arg(i + 1)
                    .arg(r.start_p == r.end_p ? QString("page %1").arg(r.start_p)
                                              : QString("pages %1–%2").arg(r.start_p).arg(r.end_p))
                    .arg(size_text(file), over ? ", over the limit" : "");
        }
        QCOMPARE(next_page, images.size() + 1);

        const Seen& box = answerer.seen[2];
        QCOMPARE(box.title, QString("Custom Split Completed"));
        QString expected = QString("Successfully split document into %1 custom parts!\nSaved in "
                                   "custom split folder:\n%2\n")
                               .arg(rows.size())
                               .arg(QDir::toNativeSeparators(custom)) +
                           list;
        // The closing sentence depends on the fixture: all parts within the limit, or one part
        // named as a single page that cannot get smaller.
        if (!big_page)
            expected += "\n\nEvery part is within the 0.5 MB limit.";
        if (big_page) {
            const auto part = std::find_if(rows.begin(), rows.end(),
                                           [&](const auto& r) { return r.start_p == big_page; });
            // The distance from the first row counts from 0 and the box counts parts from 1, so a
            // big page in the second row is "Part 2".
            expected += QString("\n\n1 part is still over the 0.5 MB limit.\nPart %1 is a single "
                                "page bigger than the limit: no split can make it smaller.")
                            .arg(part - rows.begin() + 1);
        }
        QCOMPARE(box.text, expected);
        QCOMPARE(urls.opened, QStringList{custom});
        QCOMPARE(CompTab(w).status->text(),
                 QString("Saved: manual_small.pdf; split into %1 custom parts.").arg(rows.size()));
    }

    void failing_custom_split_is_reported_and_the_result_follows() {
        ScriptedDialogs scripted;
        FolvaneApp w;
        w.set_file_dialogs(scripted.dialogs());
        ModalAnswerer answerer;
        const QString input = fresh_copy(noise6, "gone.pdf");
        const QString output = dir.filePath("gone_small.pdf");
        w.set_comp_file(input);
        target_mode(w, 0.5);
        scripted.answers = {output};
        answerer.then(press(QMessageBox::Yes));
        // The compressed file disappears while the user edits the parts.
        answerer.then([output](QWidget* modal) {
            auto* d = qobject_cast<folvane::InteractiveRangesDialog*>(modal);
            QVERIFY(QTest::qWaitFor([d] { return d->sizes_settled(); }, JOB_TIMEOUT_MS));
            // Removed after the sizes have settled and before the confirmation, so the measuring
            // succeeds and it is the splitting that finds the file missing.
            QVERIFY(QFile::remove(output));
            d->findChild<QPushButton*>("btn_confirm")->click();
        });
        // Two boxes remain: the split's error, then the ordinary result of the compression, which
        // had succeeded before the split was tried.
        answerer.then(press(QMessageBox::Ok));
        answerer.then(press(QMessageBox::Ok));
        CompTab(w).button->click();
        QTRY_VERIFY_WITH_TIMEOUT(settled(w, answerer), JOB_TIMEOUT_MS);

        // In order: the notice, the ranges dialog, the error and the result. The error names the
        // compressed output and not the input, since the parts are cut from the output.
        QCOMPARE(answerer.seen.size(), size_t(4));
        QCOMPARE(answerer.seen[2].title, QString("Custom Split Error"));
        QCOMPARE(answerer.seen[2].icon, QMessageBox::Critical);
        QCOMPARE(answerer.seen[2].text, "Failed: File not found: " + output);
        QCOMPARE(answerer.seen[3].title, QString("Success"));
        QVERIFY(CompTab(w).button->isEnabled());
    }

    void job_errors_data() {
        // 0 stands for the compression tab and 1 for the Split tab, here and in job_errors.
        QTest::addColumn<int>("tab");
        QTest::addColumn<bool>("encrypt"); // replaced by an encrypted file, or removed
        QTest::newRow("compress, input removed") << 0 << false;
        QTest::newRow("compress, input now encrypted") << 0 << true;
        QTest::newRow("split, input removed") << 1 << false;
        QTest::newRow("split, input now encrypted") << 1 << true;
    }

    void job_errors() {
        QFETCH(int, tab);
        QFETCH(bool, encrypt);
        ScriptedDialogs scripted;
        FolvaneApp w;
        w.set_file_dialogs(scripted.dialogs());
        ModalAnswerer answerer;
        answerer.then(press(QMessageBox::Ok));
        const QString input = fresh_copy(pages3, "doc.pdf");
        tab == 0 ? w.set_comp_file(input) : w.set_split_file(input);
        // The compression tab's size prediction reads the file too. Windows keeps a deleted
        // file's name until its last reader has closed it (files_being_read_stay_free), so the
        // file goes once the prediction has ended, as it would for a user some time later.
        QTRY_VERIFY_WITH_TIMEOUT(!w.predict_worker() || w.predict_worker()->isFinished(),
                                 JOB_TIMEOUT_MS);
        // The window has already accepted a good file by now, so the failure has to come from the
        // job and not from the choice of file. In the encrypted case another document takes the
        // same path, otherwise the path stays empty.
        QVERIFY(QFile::remove(input));
        if (encrypt)
            fixtures::encrypted_document(input.toStdString());
        // The compression tab asks for a file and the Split tab for a folder, so the scripted
        // answer differs.
        scripted.answers = {tab == 0 ? dir.filePath("doc_out.pdf") : dir.filePath("doc_pages")};
        tab == 0 ? CompTab(w).button->click() : SplitTab(w).button->click();
        QTRY_VERIFY_WITH_TIMEOUT(settled(w, answerer), JOB_TIMEOUT_MS);

        QCOMPARE(answerer.seen.size(), size_t(1));
        const Seen& box = answerer.seen[0];
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.parent, &w);
        QCOMPARE(box.title, QString(tab == 0 ? "Compression Error" : "Splitting Error"));
        QCOMPARE(box.text, "Failed: " + (encrypt ? QString(folvane::ENCRYPTED_MESSAGE)
                                                 : "File not found: " + input));
        // The status line no longer claims the job runs.
        if (tab == 0) {
            CompTab t(w);
            QCOMPARE(t.status->text(), QString("Compression failed."));
            QVERIFY(t.button->isEnabled() && t.progress->isHidden());
            // The failed file stays chosen, so the user can start again without selecting it anew.
            QCOMPARE(w.comp_file(), std::optional<QString>(input));
        } else {
            SplitTab t(w);
            QCOMPARE(t.status->text(), QString("Splitting failed."));
            QVERIFY(t.button->isEnabled() && t.progress->isHidden());
            QCOMPARE(w.split_file(), std::optional<QString>(input));
        }
    }

    // What the window reads stays free for others, as on Linux: the user may rename or delete
    // the chosen file in the file manager while its sizes are still predicted or a job reads
    // it. Windows refuses both for a file opened without sharing them.
    void files_being_read_stay_free() {
        const QString input = fresh_copy(pages3, "busy.pdf");
        const QString moved = dir.filePath("moved.pdf");
        bool freed = false;
        try {
            // Moved and deleted while the engine reads it, at its first page.
            folvane::compress_pdf_file(
                input.toStdString(), dir.filePath("busy_out.pdf").toStdString(),
                folvane::DEFAULT_PRESET, std::nullopt, [&](int) {
                    // The flag keeps this from running again once it has worked, as later progress
                    // calls would no longer find the file. The removal is tried only if the rename
                    // succeeded; if the callback never runs, the flag stays false and the test
                    // fails.
                    if (!freed)
                        freed = QFile::rename(input, moved) && QFile::remove(moved);
                });
        } catch (const std::exception&) {
            // The engine then says the file changed while it was being read.
        }
        QVERIFY(freed);
        QVERIFY(!QFileInfo::exists(input) && !QFileInfo::exists(moved));
    }

    void cancelled_dialogs_change_nothing() {
        ScriptedDialogs scripted;
        FolvaneApp w;
        w.set_file_dialogs(scripted.dialogs());
        ModalAnswerer answerer;
        const QString input = fresh_copy(pages3, "report.v2.pdf");
        w.set_comp_file(input);
        w.set_split_file(input);
        scripted.answers = {"", ""};
        CompTab(w).button->click();
        SplitTab(w).button->click();
        QCOMPARE(scripted.calls.size(), size_t(2));
        QCOMPARE(scripted.calls[1].caption, QString("Select Destination Directory"));
        // Only the last suffix is dropped for the suggested name: "report.v2.pdf" becomes
        // "report.v2_split", and the inner dot survives.
        QCOMPARE(scripted.calls[1].dir, dir.filePath("report.v2_split"));
        // The suggested folder existed while the dialog asked, and went again on cancel.
        QVERIFY(scripted.calls[1].dir_existed);
        QVERIFY(!QFileInfo::exists(dir.filePath("report.v2_split")));
        QVERIFY(!w.comp_worker() && !w.split_worker());
        // Runs the same three checks on both tabs: button ready, bar hidden, status line empty as
        // before the click.
        for (auto [button, progress, status] :
             {std::tuple{CompTab(w).button, CompTab(w).progress, CompTab(w).status},
              std::tuple{SplitTab(w).button, SplitTab(w).progress, SplitTab(w).status}}) {
            QVERIFY(button->isEnabled());
            QVERIFY(progress->isHidden());
            QCOMPARE(status->text(), QString());
        }
        // Gives a late box time to appear. Checked at once, the empty list would prove little.
        QTest::qWait(50);
        QVERIFY(answerer.seen.empty());
    }

    void split_into_chosen_folder() {
        ScriptedDialogs scripted;
        UrlCatcher urls;
        FolvaneApp w;
        w.set_file_dialogs(scripted.dialogs());
        ModalAnswerer answerer;
        answerer.then(press(QMessageBox::Open));
        SplitTab tab(w);
        const QString input = fresh_copy(pages3, "minutes.pdf");
        const QString folder = dir.filePath("chosen");
        QDir(folder).removeRecursively();
        // The folder exists and is empty, so no question about replacing files comes up and the
        // first answer goes to the result box.
        QDir().mkpath(folder);
        w.set_split_file(input);
        scripted.answers = {folder};
        QSignalSpy values(tab.progress, &QProgressBar::valueChanged);
        tab.button->click();
        // Checked before the event loop has delivered anything from the worker: the start itself
        // disables the button and sets the status.
        QVERIFY(!tab.button->isEnabled());
        QCOMPARE(tab.status->text(), QString("Splitting PDF pages..."));
        QTRY_VERIFY_WITH_TIMEOUT(settled(w, answerer), JOB_TIMEOUT_MS);

        QCOMPARE(files_in(folder),
                 (QStringList{"minutes_page_1.pdf", "minutes_page_2.pdf", "minutes_page_3.pdf"}));
        QCOMPARE(values.last().at(0).toInt(), 100);
        QCOMPARE(tab.status->text(), QString("Successfully split into 3 pages."));
        QCOMPARE(answerer.seen.size(), size_t(1));
        QCOMPARE(answerer.seen[0].title, QString("Success"));
        QCOMPARE(answerer.seen[0].text, "Splitting completed successfully! 🎉\n\nTotal Pages "
                                        "Extracted: 3\nSaved Folder: " +
                                            folder);
        QCOMPARE(answerer.seen[0].buttons, QMessageBox::Open | QMessageBox::Ok);
        QCOMPARE(answerer.seen[0].default_button, QMessageBox::Ok);
        QCOMPARE(urls.opened, QStringList{folder});
        QVERIFY(tab.button->isEnabled() && tab.progress->isHidden());
    }

    void folder_that_cannot_be_opened_is_reported() {
        ScriptedDialogs scripted;
        UrlCatcher urls;
        FolvaneApp w;
        w.set_file_dialogs(scripted.dialogs());
        ModalAnswerer answerer;
        const QString folder = dir.filePath("short-lived");
        // The folder is removed while the result box is open, just before Open is pressed. That
        // places the loss between the finished job and the attempt to show its folder.
        answerer.then(
            press_after([folder] { QDir(folder).removeRecursively(); }, QMessageBox::Open));
        answerer.then(press(QMessageBox::Ok));
        w.set_split_file(pages3);
        scripted.answers = {folder};
        SplitTab(w).button->click();
        QTRY_VERIFY_WITH_TIMEOUT(settled(w, answerer), JOB_TIMEOUT_MS);
        QCOMPARE(answerer.seen.size(), size_t(2));
        QCOMPARE(answerer.seen[1].title, QString("Open Folder"));
        QCOMPARE(answerer.seen[1].icon, QMessageBox::Warning);
        QCOMPARE(answerer.seen[1].text, "Could not open the folder:\n" + folder);
        // The missing folder is reported without being handed on to the desktop.
        QVERIFY(urls.opened.isEmpty());
    }

    // Choosing the suggested folder takes one click: it exists when the dialog asks, and the
    // pages go straight into it.
    void split_into_suggested_folder() {
        ScriptedDialogs scripted;
        FolvaneApp w;
        w.set_file_dialogs(scripted.dialogs());
        ModalAnswerer answerer;
        answerer.then(press(QMessageBox::Ok));
        const QString input = fresh_copy(pages3, "agenda.pdf");
        const QString folder = dir.filePath("agenda_split");
        QDir(folder).removeRecursively();
        w.set_split_file(input);
        // The dialog is answered with the folder it was opened on, which stands for a user who
        // accepts the suggestion.
        scripted.answer_with_start = true;
        SplitTab(w).button->click();
        QTRY_VERIFY_WITH_TIMEOUT(settled(w, answerer), JOB_TIMEOUT_MS);
        QVERIFY(scripted.calls[0].dir_existed);
        QCOMPARE(files_in(folder),
                 (QStringList{"agenda_page_1.pdf", "agenda_page_2.pdf", "agenda_page_3.pdf"}));
        // Another folder chosen: the suggested one, made for the dialog, goes again.
        const QString other = dir.filePath("agenda_elsewhere");
        QDir().mkpath(other);
        const QString input2 = fresh_copy(pages3, "notes2.pdf");
        w.set_split_file(input2);
        // Switched off again, so that the scripted path is used and the suggested folder is left
        // behind.
        scripted.answer_with_start = false;
        scripted.answers = {other};
        answerer.then(press(QMessageBox::Ok));
        SplitTab(w).button->click();
        QTRY_VERIFY_WITH_TIMEOUT(settled(w, answerer), JOB_TIMEOUT_MS);
        QVERIFY(!QFileInfo::exists(dir.filePath("notes2_split")));
        QCOMPARE(files_in(other).size(), 3);
    }

    // Cancel stops a running job: no output, no temporary file, and a file that was at the
    // output path keeps its bytes.
    void cancel_writes_nothing_data() {
        // 0 is the compression tab and 1 the Split tab. With "existing" set, the cancelled job
        // must also leave an older file untouched.
        QTest::addColumn<int>("tab");
        QTest::addColumn<bool>("existing"); // a file is already at the output path
        QTest::newRow("compression, new output") << 0 << false;
        QTest::newRow("compression over an existing file") << 0 << true;
        QTest::newRow("split into the suggested folder") << 1 << false;
        QTest::newRow("split over existing page files") << 1 << true;
    }

    void cancel_writes_nothing() {
        QFETCH(int, tab);
        QFETCH(bool, existing);
        ScriptedDialogs scripted;
        FolvaneApp w;
        w.set_file_dialogs(scripted.dialogs());
        ModalAnswerer answerer;
        const QString work = dir.filePath("cancel");
        // Starts from an empty folder, because the test ends by comparing everything in it,
        // subfolders and hidden files included.
        QDir(work).removeRecursively();
        QDir().mkpath(work);
        // Slow enough to be caught midway: the whole target ladder over 30 noise pages, or
        // a split of 400 pages.
        const QString input = QDir(work).filePath("long.pdf");
        fixtures::noise_pages(input.toStdString(), tab == 0 ? 30 : 400);
        // For the split this is the first page file in the folder the window suggests,
        // "long_split", so a copy placed there stands in the way of the job.
        const QString output =
            QDir(work).filePath(tab == 0 ? "long_small.pdf" : "long_split/long_page_1.pdf");
        // The older file's bytes, compared again after the cancellation. It is a copy of another
        // document, so even a partial overwrite would change them.
        QByteArray before;
        if (existing) {
            QDir().mkpath(QFileInfo(output).path());
            QVERIFY(QFile::copy(pages3, output));
            QFile f(output);
            QVERIFY(f.open(QIODevice::ReadOnly));
            before = f.readAll();
        }

        // These four pointers let the rest of the test run unchanged for either tab.
        QPushButton* start;
        QPushButton* cancel;
        QProgressBar* bar;
        QLabel* status;
        if (tab == 0) {
            w.set_comp_file(input);
            target_mode(w, 0.5);
            scripted.answers = {output};
            start = CompTab(w).button;
            cancel = child<QPushButton>(w, "btn_comp_cancel");
            bar = CompTab(w).progress;
            status = CompTab(w).status;
        } else {
            w.set_split_file(input);
            scripted.answer_with_start = true;
            start = SplitTab(w).button;
            cancel = child<QPushButton>(w, "btn_split_cancel");
            bar = SplitTab(w).progress;
            status = SplitTab(w).status;
        }
        QVERIFY(cancel->isHidden());
        // Only the split asks the window's own question here. For the compression the scripted
        // save dialog returns the existing path, and no further box is expected.
        if (tab == 1 && existing)
            answerer.then(press(QMessageBox::Yes)); // replace the page file already there
        start->click();
        QVERIFY(!cancel->isHidden() && cancel->isEnabled());
        // Cancels only once the bar has moved, so the job is caught midway with work already done
        // that has to be cleaned up.
        QTRY_VERIFY_WITH_TIMEOUT(bar->value() > 0, JOB_TIMEOUT_MS);
        cancel->click();
        QCOMPARE(status->text(), QString("Cancelling..."));
        // The cancel button is disabled at once, so a second click cannot ask again while the job
        // is still stopping.
        QVERIFY(!cancel->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(settled(w, answerer), JOB_TIMEOUT_MS);

        // The worker's thread can end before its last signal has reached the window.
        QTRY_COMPARE_WITH_TIMEOUT(status->text(),
                                  QString(tab == 0 ? "Compression cancelled: nothing was written."
                                                   : "Splitting cancelled: nothing was written."),
                                  JOB_TIMEOUT_MS);
        // No result box; only the question before replacing a page file.
        QCOMPARE(answerer.seen.size(), size_t(tab == 1 && existing ? 1 : 0));
        QVERIFY(bar->isHidden() && cancel->isHidden() && start->isEnabled());
        QStringList left;
        QDirIterator it(work, QDir::Files | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            left << QDir(work).relativeFilePath(it.next());
        // QDirIterator promises no order, so the names are sorted before they are compared with
        // the expected lists.
        left.sort();
        if (!existing) {
            QCOMPARE(left, QStringList{"long.pdf"}); // the folder made for the dialog went too
        } else {
            // The split folder stays in this case because it held a file of the user's before the
            // job. The one made for the dialog in the other case has to go.
            QCOMPARE(left, tab == 0 ? (QStringList{"long.pdf", "long_small.pdf"})
                                    : (QStringList{"long.pdf", "long_split",
                                                   "long_split/long_page_1.pdf"}));
            QFile f(output);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), before);
        }
    }

    // While a tab's job runs, choosing another file changes the tab's file but neither its
    // status line nor its start button, and a job of the other tab that would write what
    // this one reads or writes is refused.
    void running_job_keeps_its_tab() {
        ScriptedDialogs scripted;
        FolvaneApp w;
        w.set_file_dialogs(scripted.dialogs());
        ModalAnswerer answerer;
        const QString input = dir.filePath("big.pdf");
        // Thirty noise pages on the target ladder must outlast everything below, including a whole
        // split of the same file.
        fixtures::noise_pages(input.toStdString(), 30);
        const QString output = fresh_copy(pages3, "big_small.pdf"); // overwritten by the job
        w.set_comp_file(input);
        target_mode(w, 0.5);
        scripted.answers = {output};
        CompTab(w).button->click();
        // Kept to prove at the end that it is still the same job: neither the new file nor the
        // other tab's split may have replaced its worker.
        auto* first = w.comp_worker();

        w.set_comp_file(pages3);
        QCOMPARE(w.comp_file(), std::optional<QString>(pages3));
        QVERIFY(!CompTab(w).button->isEnabled());
        QCOMPARE(CompTab(w).status->text(), QString("Compressing file..."));
        // The job keeps its own file's name beside its bar, with its step on the ladder, and
        // shows in the other tab's title as well.
        auto* job_line = child<QLabel>(w, "comp_job_label");
        QVERIFY(!job_line->isHidden());
        QVERIFY2(job_line->text().startsWith("big.pdf · step 1 of up to 5"),
                 qPrintable(job_line->text()));
        auto* tabs = child<QTabWidget>(w, "tabs");
        // Only the beginning is compared, since the text after the dot changes as the job goes on.
        // The other tab's title must stay plain.
        QVERIFY(tabs->tabText(0).startsWith("📄 Compress PDF · "));
        QCOMPARE(tabs->tabText(1), QString("✂️ Split PDF"));

        // A split reading the running job's output is refused ...
        answerer.then(press(QMessageBox::Ok));
        w.set_split_file(output);
        scripted.answers = {dir.filePath("big_small_pages")};
        SplitTab(w).button->click();
        QTRY_COMPARE(answerer.seen.size(), size_t(1));
        QCOMPARE(answerer.seen[0].title, QString("File In Use"));
        QCOMPARE(answerer.seen[0].icon, QMessageBox::Warning);
        QCOMPARE(answerer.seen[0].text,
                 "A job that is still running uses this file:\n" + output +
                     "\n\nWait until it has finished, or choose another file or folder.");
        // The refused split has left no trace: no worker, the button ready again, and no status
        // text.
        QVERIFY(!w.split_worker());
        QVERIFY(SplitTab(w).button->isEnabled());
        QCOMPARE(SplitTab(w).status->text(), QString());

        // ... one that only reads the running job's input runs beside it.
        w.set_split_file(input);
        scripted.answers = {dir.filePath("big_pages")};
        answerer.then(press(QMessageBox::Ok));
        SplitTab(w).button->click();
        QVERIFY(w.split_worker());
        // settled() would not do here, as it waits for both tabs and the compression is meant to
        // go on running. Only the split is waited for.
        QTRY_VERIFY_WITH_TIMEOUT(w.split_worker()->isFinished() && answerer.all_answered(),
                                 JOB_TIMEOUT_MS);
        QCOMPARE(files_in(dir.filePath("big_pages")).size(), 30);
        QCOMPARE(w.comp_worker(), first);
        // Confirms that the two jobs really overlapped. Had the compression already ended, the
        // split would have proved nothing about running beside it.
        QVERIFY(!first->isFinished());
        child<QPushButton>(w, "btn_comp_cancel")->click();
        QTRY_VERIFY_WITH_TIMEOUT(settled(w, answerer), JOB_TIMEOUT_MS);
        // The file accepted during the job is the one the button now compresses.
        QVERIFY(CompTab(w).button->isEnabled());
        QVERIFY(job_line->isHidden());
        QCOMPARE(tabs->tabText(0), QString("📄 Compress PDF"));
        QCOMPARE(answerer.unexpected, 0);
    }

    // A close asked for while a job runs is honoured when the job ends: with the question
    // still open (it goes, and no result box takes its place) or answered "Quit When Finished".
    // The job's output is written.
    void close_request_honoured_when_the_job_ends_data() {
        QTest::addColumn<bool>("answered");
        QTest::newRow("question left open") << false;
        QTest::newRow("Quit When Finished") << true;
    }

    void close_request_honoured_when_the_job_ends() {
        QFETCH(bool, answered);
        ScriptedDialogs scripted;
        // Made with new because the window deletes itself on closing; the QPointer then becomes
        // null and tells the test.
        auto* w = new FolvaneApp();
        w->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<FolvaneApp> alive = w;
        w->set_file_dialogs(scripted.dialogs());
        ModalAnswerer answerer;
        // Left open, the question is answered with nothing: should a result box come instead,
        // it is answered, so the test fails rather than hangs.
        answerer.then([answered](QWidget* modal) {
            if (modal->windowTitle() != "Jobs Running" || answered)
                press_first({QMessageBox::No, QMessageBox::Ok})(modal);
        });
        // A spare answer for a result box that should not come. If one does, it gets closed and
        // the count of boxes below is no longer 1, so the test fails and does not hang.
        answerer.then(press(QMessageBox::Ok));
        w->show();
        const QString output = dir.filePath(answered ? "noise6_when_done.pdf" : "noise6_open.pdf");
        // Removed first, so that the file found at the end can only come from this job.
        QFile::remove(output);
        // Six noise pages keep the job running well past the answerer's first look.
        w->set_comp_file(noise6);
        scripted.answers = {output};
        CompTab(*w).button->click();
        // Refused in both rows, because the job is still running. The window closes later by
        // itself, when the job has ended.
        QVERIFY(!w->close());
        if (answered) {
            // While it waits to quit, the window says so in its title and takes no more input, so
            // no new job can start.
            QVERIFY(w->windowTitle().contains("quitting when"));
            QVERIFY(!w->centralWidget()->isEnabled());
        }
        QTRY_VERIFY_WITH_TIMEOUT(!alive, JOB_TIMEOUT_MS);
        QCOMPARE(answerer.seen.size(), size_t(1));
        QCOMPARE(answerer.seen[0].title, QString("Jobs Running"));
        QCOMPARE(answerer.unexpected, 0);
        QVERIFY(QFileInfo::exists(output));
        // Leaves a moment for a box that comes late, after the window has gone, and then makes
        // sure that none is open.
        QTest::qWait(50);
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
    }

    void closing_asks_to_cancel_or_wait() {
        ScriptedDialogs scripted;
        auto* w = new FolvaneApp();
        w->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<FolvaneApp> alive = w;
        w->set_file_dialogs(scripted.dialogs());
        ModalAnswerer answerer;
        const QString work = dir.filePath("closing");
        QDir(work).removeRecursively();
        QDir().mkpath(work);
        const QString input = QDir(work).filePath("closing.pdf");
        fixtures::noise_pages(input.toStdString(), 30);
        w->show();
        w->set_comp_file(input);
        // Both jobs use one input, which is allowed because both only read it. Their outputs are
        // kept apart.
        w->set_split_file(input);
        target_mode(*w, 0.5);
        scripted.answers = {QDir(work).filePath("closing_small.pdf"),
                            QDir(work).filePath("closing_pages")};
        // Made beforehand, so the cancelled split finds a folder that was already there. The test
        // can then look inside it and expect it to be empty.
        QDir().mkpath(QDir(work).filePath("closing_pages"));
        CompTab(*w).button->click();
        SplitTab(*w).button->click();

        // Keep the window open: it stays as it was and the jobs go on.
        answerer.then(press(QMessageBox::Cancel));
        QVERIFY(!w->close());
        QCOMPARE(answerer.seen.size(), size_t(1));
        const Seen& ask = answerer.seen[0];
        QCOMPARE(ask.title, QString("Jobs Running"));
        QCOMPARE(ask.icon, QMessageBox::Question);
        QCOMPARE(ask.buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        QCOMPARE(ask.default_button, QMessageBox::No);
        // Cancel undoes the request entirely: the window stays visible and usable, its title is
        // plain again, and the job has not been stopped.
        QVERIFY(w->isVisible() && w->centralWidget()->isEnabled());
        QCOMPARE(w->windowTitle(), QString("Folvane"));
        QVERIFY(!w->comp_worker()->isFinished());

        // Cancel and quit: the jobs stop at their next page, then the window closes.
        answerer.then(press(QMessageBox::Yes));
        QVERIFY(!w->close());
        QVERIFY(w->windowTitle().contains("cancelling"));
        QVERIFY(!w->centralWidget()->isEnabled());
        QVERIFY(!w->close()); // asking again changes nothing
        QTRY_VERIFY_WITH_TIMEOUT(!alive, JOB_TIMEOUT_MS);
        // One box for each of the two answered requests. The third close() came while the window
        // was already cancelling, and it must not ask again.
        QCOMPARE(answerer.seen.size(), size_t(2)); // no result boxes while closing
        // Only the input is left: the compression wrote neither its output nor a temporary file,
        // and the page folder checked next is empty too.
        QCOMPARE(QDir(work).entryList(QDir::Files | QDir::Hidden), QStringList{"closing.pdf"});
        QCOMPARE(files_in(QDir(work).filePath("closing_pages")).size(), 0);
        // An override cursor belongs to the whole application and not to the window, so one left
        // behind would stay after the window has gone.
        QCOMPARE(QApplication::overrideCursor(), nullptr);
    }

    // A second split into the same folder asks before it replaces the files the first one
    // wrote; "No" starts nothing and leaves them as they were.
    void replace_question_before_a_second_split_data() {
        QTest::addColumn<QString>("mode"); // "pages", "ranges", "size"
        QTest::addColumn<QStringList>("names");
        // The names follow from the three-page input: one file a page, two ranges with their first
        // and last page in the name, or a single part, since all three pages fit under the size
        // together.
        QTest::newRow("one file per page")
            << "pages" << QStringList{"again_page_1.pdf", "again_page_2.pdf", "again_page_3.pdf"};
        QTest::newRow("page ranges")
            << "ranges" << QStringList{"again_part_1_p1_p1.pdf", "again_part_2_p2_p3.pdf"};
        QTest::newRow("parts under a size") << "size" << QStringList{"again_part_1_p1_p3.pdf"};
    }

    void replace_question_before_a_second_split() {
        QFETCH(QString, mode);
        QFETCH(QStringList, names);
        ScriptedDialogs scripted;
        FolvaneApp w;
        w.set_file_dialogs(scripted.dialogs());
        ModalAnswerer answerer;
        const QString input = fresh_copy(pages3, "again.pdf");
        const QString folder = dir.filePath("again_" + mode);
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        w.set_split_file(input);
        child<QRadioButton>(w, mode == "pages"    ? "radio_split_pages"
                               : mode == "ranges" ? "radio_split_ranges"
                                                  : "radio_split_size")
            ->click();
        // Ranges 1-1 and 2-3; by size, the one part that fits.
        const auto ranges = [mode](QWidget* modal) {
            // Asking for two parts is enough to get the ranges 1-1 and 2-3. By size the rows come
            // from the measuring, so that case has to wait for it before confirming.
            auto* d = qobject_cast<folvane::InteractiveRangesDialog*>(modal);
            if (mode == "ranges")
                d->spin_parts()->setValue(2);
            else
                QVERIFY(QTest::qWaitFor([d] { return d->sizes_settled(); }, JOB_TIMEOUT_MS));
            d->findChild<QPushButton*>("btn_confirm")->click();
        };

        // Three rounds into one folder. Ok marks the first split, which meets no files and asks
        // nothing; No and Yes are the answers to the question in the second and third.
        for (const QMessageBox::StandardButton answer :
             {QMessageBox::Ok, QMessageBox::No, QMessageBox::Yes}) {
            const bool first = answer == QMessageBox::Ok;
            // Emptied each round, so that the index used below refers to the boxes of this round
            // only.
            answerer.seen.clear();
            if (mode != "pages")
                answerer.then(ranges);
            if (!first)
                answerer.then(press(answer));
            // A result box follows only where a split runs. After No there is none, and an answer
            // left in the queue would keep settled() from ever becoming true.
            if (answer != QMessageBox::No)
                answerer.then(press(QMessageBox::Ok)); // the result
            scripted.answers = {folder};
            if (!first) // marks the first split's file (on Windows a resize would create it)
                QFile::resize(QDir(folder).filePath(names.first()), 7);
            SplitTab(w).button->click();
            QTRY_VERIFY_WITH_TIMEOUT(settled(w, answerer), JOB_TIMEOUT_MS);
            // The set of names is the same after each round: a replaced file keeps its name, and
            // no numbered copies appear beside it.
            QCOMPARE(files_in(folder), names);
            QCOMPARE(answerer.unexpected, 0);
            if (first)
                continue;
            // The question comes first when splitting into pages. In the other two modes the
            // ranges dialog comes before it, so it is the second box.
            const Seen& ask = answerer.seen[mode == "pages" ? 0 : 1];
            QCOMPARE(ask.title, QString("Replace Files?"));
            QCOMPARE(ask.icon, QMessageBox::Warning);
            QCOMPARE(ask.default_button, QMessageBox::No);
            // The wording follows the number of files: "A file ... exists ... replace it" for the
            // single part, "3 files ... exist ... replace them" for the pages.
            QCOMPARE(ask.text, QString("%1 in %2 already %3:\n%4\n\nDo you want to replace %5?")
                                   .arg(names.size() == 1
                                            ? QString("A file of this split")
                                            : QString("%1 files of this split").arg(names.size()),
                                        QDir::toNativeSeparators(folder),
                                        names.size() == 1 ? "exists" : "exist", names.join("\n"),
                                        names.size() == 1 ? "it" : "them"));
            // Kept by "No", written again by "Replace".
            QCOMPARE(QFileInfo(QDir(folder).filePath(names.first())).size() == 7,
                     answer == QMessageBox::No);
        }
    }

    // The Split tab cuts a file into the fewest parts under a size: the dialog proposes them
    // with their sizes, and once confirmed each part is under the limit, every page is in one
    // part in order, and the box lists them.
    void split_by_size_from_the_split_tab() {
        const QString input = dir.filePath("ledger.pdf");
        fixtures::noise_pages(input.toStdString(), std::vector<int>{1, 1, 1, 1, 1, 1, 1, 1});
        const QString folder = dir.filePath("ledger_custom_split");
        QDir(folder).removeRecursively();
        // The limit in bytes for the 1.1 MB typed into the window further down. The two have to be
        // changed together.
        const std::int64_t limit = folvane::megabytes_to_bytes(1.1);
        ScriptedDialogs scripted;
        UrlCatcher urls;
        FolvaneApp w;
        w.set_file_dialogs(scripted.dialogs());
        ModalAnswerer answerer;
        QStringList proposed;
        answerer.then([&proposed](QWidget* modal) {
            auto* d = qobject_cast<folvane::InteractiveRangesDialog*>(modal);
            QVERIFY(QTest::qWaitFor([d] { return d->sizes_settled(); }, JOB_TIMEOUT_MS));
            for (const QLabel* label : d->size_labels())
                proposed << label->text();
            d->findChild<QPushButton*>("btn_confirm")->click();
        });
        answerer.then(press(QMessageBox::Open));
        w.set_split_file(input);
        child<QRadioButton>(w, "radio_split_size")->click();
        QVERIFY(child<QDoubleSpinBox>(w, "spin_split_size")->isEnabled());
        child<QDoubleSpinBox>(w, "spin_split_size")->setValue(1.1);
        scripted.answer_with_start = true;
        SplitTab(w).button->click();
        // With answer_with_start set, this suggested folder is also the one the parts go into.
        QCOMPARE(scripted.calls[0].dir, folder);
        QCOMPARE(SplitTab(w).status->text(), QString("Splitting PDF into parts..."));
        QTRY_VERIFY_WITH_TIMEOUT(settled(w, answerer), JOB_TIMEOUT_MS);

        const QStringList files = files_in(folder);
        QVERIFY(files.size() >= 2);
        int next_page = 1;
        QString list;
        for (int i = 0; i < files.size(); ++i) {
            const QString file = QDir(folder).filePath(files[i]);
            QVERIFY(QFileInfo(file).size() <= limit);
            // Takes the page numbers out of the file name. "ledger_part_1_p1_p2.pdf" gives
            // "1_p1_p2.pdf" after "_part_", then "1_p1_p2" without the extension, and splits into
            // 1, 1 and 2: the part, its first page and its last page.
            const QStringList numbers = files[i].section("_part_", 1).chopped(4).split("_p");
            QCOMPARE(numbers[1].toInt(), next_page);
            const int last = numbers[2].toInt();
            QCOMPARE(folvane::inspect_pdf(file.toStdString()).page_count, last - next_page + 1);
            QVERIFY(last > next_page); // two noise pages fit the limit together
            list += QString("\nPart %1 (pages %2–%3): %4")
                        .arg(i + 1)
                        .arg(next_page)
                        .arg(last)
                        .arg(size_text(file));
            next_page = last + 1;
        }
        // The eight pages are all accounted for: the last part ended at page 8, which leaves 9 as
        // the next one.
        QCOMPARE(next_page, 9);
        // Each part was proposed with the size it was then written with.
        QStringList written;
        for (const QString& name : files)
            written << size_text(QDir(folder).filePath(name)) + " ✓";
        QCOMPARE(proposed, written);
        QCOMPARE(answerer.seen.size(), size_t(2));
        QCOMPARE(answerer.seen[0].title, QString("Custom Page Ranges Splitter"));
        QCOMPARE(answerer.seen[1].title, QString("Success"));
        QCOMPARE(answerer.seen[1].text,
                 QString("Splitting completed successfully! 🎉\n\nParts Written: %1\nSaved "
                         "Folder: %2\n")
                         .arg(files.size())
                         .arg(folder) +
                     list + "\n\nEvery part is within the 1.1 MB limit.");
        QCOMPARE(SplitTab(w).status->text(),
                 QString("Successfully split into %1 parts.").arg(files.size()));
        QVERIFY(SplitTab(w).status->styleSheet().contains("#27ae60")); // the success colour
        // The Open button was pressed this time, so the split folder is opened, and only once.
        QCOMPARE(urls.opened, QStringList{folder});
    }

    // Escape closes a result box without opening the folder.
    void escape_closes_result_boxes() {
        ScriptedDialogs scripted;
        UrlCatcher urls;
        FolvaneApp w;
        w.set_file_dialogs(scripted.dialogs());
        ModalAnswerer answerer;
        // Presses the key, not a button, so this tests which button the box has tied to Escape. It
        // must not be Open.
        answerer.then([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Escape); });
        const QString folder = dir.filePath("escape");
        QDir(folder).removeRecursively();
        w.set_split_file(pages3);
        scripted.answers = {folder};
        SplitTab(w).button->click();
        QTRY_VERIFY_WITH_TIMEOUT(settled(w, answerer), JOB_TIMEOUT_MS);
        QCOMPARE(answerer.seen.size(), size_t(1));
        QCOMPARE(answerer.seen[0].title, QString("Success"));
        QVERIFY(urls.opened.isEmpty());
    }

    // The job line: the time left once a few per cent and a second and a half have passed,
    // and on a ladder the step, with a bar that never falls back.
    void job_line_data() {
        QTest::addColumn<int>("steps");
        QTest::addColumn<QVector<int>>("values"); // engine values at one second apart
        QTest::addColumn<QString>("words");
        QTest::addColumn<int>("bar");
        // One second has passed, less than the second and a half required, so only the file name
        // is shown.
        QTest::newRow("too early") << 1 << QVector<int>{3} << "a.pdf" << 3;
        // 25 per cent in two seconds leaves 75 at 12.5 a second, which makes 6 seconds.
        QTest::newRow("a quarter in two seconds")
            << 1 << QVector<int>{10, 25} << "a.pdf · about 6 s left" << 25;
        // 5 per cent in five seconds leaves 95 at one a second. Those 95 seconds are shown as
        // about 2 minutes.
        QTest::newRow("slow") << 1 << QVector<int>{1, 2, 3, 4, 5} << "a.pdf · about 2 min left"
                              << 5;
        // The fall from 100 to 10 marks the second step. It began when the first ended, at three
        // seconds, so 50 per cent took two seconds and two more are left. The bar spreads five
        // steps over its length: (100 + 50) / 5 = 30.
        QTest::newRow("second step of a ladder")
            << 5 << QVector<int>{40, 80, 100, 10, 50}
            << "a.pdf · step 2 of up to 5 · about 2 s left in this step" << 30;
    }

    void job_line() {
        QFETCH(int, steps);
        QFETCH(QVector<int>, values);
        QFETCH(QString, words);
        QFETCH(int, bar);
        folvane::JobProgress job;
        job.start("a.pdf", steps);
        // A made-up clock in milliseconds, passed along with each value. The first value comes at
        // 1000, and no real time goes by, so the estimates are exact and repeatable.
        qint64 at = 0;
        for (const int value : values)
            job.report_at(value, at += 1000);
        QCOMPARE(job.words(), words);
        QCOMPARE(job.percent(), bar);
    }

    void clashing_files_data() {
        // "c:in>out", "s:in>folder" (pages) or "r:in>folder" (parts)
        QTest::addColumn<QString>("starting");
        QTest::addColumn<QString>("running");
        QTest::addColumn<bool>("clash");
        QTest::newRow("same output") << "c:a.pdf>b.pdf"
                                     << "c:x.pdf>b.pdf" << true;
        QTest::newRow("writes the running input") << "c:x.pdf>a.pdf"
                                                  << "c:a.pdf>b.pdf" << true;
        QTest::newRow("reads the running output") << "c:b.pdf>c.pdf"
                                                  << "c:a.pdf>b.pdf" << true;
        // Reading is shared: two jobs clash only where one of them writes what the other reads or
        // writes.
        QTest::newRow("both only read one file") << "c:a.pdf>c.pdf"
                                                 << "c:a.pdf>b.pdf" << false;
        // The path is compared by the file it leads to, so a detour through "sub/.." does not hide
        // the clash.
        QTest::newRow("same output, other spelling") << "c:a.pdf>sub/../b.pdf"
                                                     << "c:x.pdf>b.pdf" << true;
        QTest::newRow("split over a running split") << "s:a.pdf>p"
                                                    << "s:a.pdf>p" << true;
        // The page files carry the input's name, b_page_ beside a_page_, so two splits can share a
        // folder.
        QTest::newRow("split of another stem") << "s:b.pdf>p"
                                               << "s:a.pdf>p" << false;
        // The split's outputs are known only by their pattern, and "a_page_2.pdf" fits it. The
        // next row's "a_page_x.pdf" has no number and does not.
        QTest::newRow("split writes a running output") << "s:a.pdf>p"
                                                       << "c:x.pdf>p/a_page_2.pdf" << true;
        QTest::newRow("split beside a look-alike") << "s:a.pdf>p"
                                                   << "c:x.pdf>p/a_page_x.pdf" << false;
        QTest::newRow("compression reads a page being written") << "c:p/a_page_1.pdf>z.pdf"
                                                                << "s:a.pdf>p" << true;
        QTest::newRow("split into parts over running parts") << "r:a.pdf>p"
                                                             << "r:a.pdf>p" << true;
        // Pages and parts of one file are named differently, a_page_ and a_part_, so both splits
        // may write into one folder at the same time.
        QTest::newRow("parts beside pages") << "r:a.pdf>p"
                                            << "s:a.pdf>p" << false;
        QTest::newRow("compression reads a part being written") << "c:p/a_part_2_p4_p9.pdf>z.pdf"
                                                                << "r:a.pdf>p" << true;
    }

    void clashing_files() {
        QFETCH(QString, starting);
        QFETCH(QString, running);
        QFETCH(bool, clash);
        const auto files = [this](const QString& job) {
            // Cuts the two-character prefix off and splits the rest at ">": "c:a.pdf>b.pdf" gives
            // the input a.pdf and the output b.pdf. The prefix then decides which kind of job the
            // files belong to.
            const QStringList parts = job.mid(2).split('>');
            const QString in = dir.filePath(parts[0]), out = dir.filePath(parts[1]);
            return job.startsWith("c:") ? folvane::compression_files(in, out)
                                        : folvane::split_files(in, out, job.startsWith("r:"));
        };
        // clash() gives a text that is empty when the jobs can run together, so a non-empty one
        // counts as a clash. The job about to start comes first and the running one second.
        QCOMPARE(!folvane::clash(files(starting), files(running)).isEmpty(), clash);
    }
};

QTEST_MAIN(JobsTest)
#include "test_jobs.moc"
