// The job half of the main window: starting workers, showing their results, the custom split
// after a missed target, and keeping workers alive until their threads have ended.
#include "busy_cursor.h"
#include "folvane_app.h"
#include "job_files.h"
#include "look.h"
#include "open_folder.h"
#include "ranges_dialog.h"
#include "utf8_text.h"
#include "workers.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>
#include <QTabWidget>
#include <QTimer>

#include <exception>
#include <optional>
#include <utility>

namespace folvane {

// Wires a worker to its four handlers, puts it in its slot and starts it. Signals sent from the
// worker's thread are queued by Qt to the UI thread, where this object lives, so the handlers may
// touch widgets. Worker::finished carries the result and is a different signal from
// QThread::finished, which carries none and comes when the thread ends.
template <typename Worker, typename Result>
void FolvaneApp::start_job(Worker* worker, Worker*& slot, void (FolvaneApp::*on_progress)(int),
                           void (FolvaneApp::*on_finished)(const Result&),
                           void (FolvaneApp::*on_error)(const QString&),
                           void (FolvaneApp::*on_cancelled)()) {
    // Queued signals copy their arguments through Qt's type system, so the types are registered
    // before a worker can send one.
    register_job_types();
    connect(worker, &Worker::progress, this, on_progress);
    connect(worker, &Worker::finished, this, on_finished);
    connect(worker, &Worker::error, this, on_error);
    connect(worker, &Worker::cancelled, this, on_cancelled);
    // The thread's own end (not the record signal) tells when the worker may be released.
    connect(worker, &QThread::finished, this, &FolvaneApp::on_thread_ended);
    // The slot holds the new worker before the old one may be released.
    retire(std::exchange(slot, worker));
    // Started last, so no signal of a very short job is sent before its handler is connected. A
    // thread not yet started is not finished either, so while retire() runs, a new job in its slot
    // already counts as running and holds back a pending close.
    worker->start();
}

namespace {

const char* const SIGNED_FILE_QUESTION =
    "This PDF is digitally signed. Its signatures cannot stay valid in a rewritten file: the "
    "output will hold none, and its signature fields will be left unsigned.\n\nContinue "
    "anyway?";

// Pages 3 to 3 give "page 3"; pages 3 to 7 give "pages 3–7".
QString pages_words(const PageRange& range) {
    return range.start_p == range.end_p
               ? QString("page %1").arg(range.start_p)
               : QString("pages %1\u2013%2").arg(range.start_p).arg(range.end_p);
}

// Where a file was written under another name because its own is the input file itself (a
// link to it in the output folder), a line that says so.
QString renamed_notes(const std::vector<std::string>& written, const std::string& input) {
    QString notes;
    for (const std::string& path : written) {
        // An empty result means the file kept its own name and needs no line. Both names go into
        // one arg() call, so a "%2" inside a file name is not taken for a placeholder.
        const std::string own = renamed_from_input(path, input);
        if (!own.empty())
            notes += QString("\n%1 was written as %2: %1 is the input file.")
                         .arg(text(own), text(path_file_name(path)));
    }
    return notes;
}

// Long lists stop here; the folder shows the rest.
constexpr size_t LISTED_PARTS = 20;

// Each part written with its size, and with a limit, in plain words which parts are still
// over it.
QString parts_report(const std::vector<SizedPart>& parts, const SizeLimit* limit) {
    // The list is cut short for long splits, but the loop still visits each part, so one over the
    // limit is named in the second half of the report even when its line in the list was left out.
    QString list;
    QStringList over;
    for (size_t i = 0; i < parts.size(); ++i) {
        const SizedPart& p = parts[i];
        const QString part = QString("Part %1").arg(i + 1);
        // A part of exactly max_bytes is within the limit. Without a limit nothing is too big.
        const bool too_big = limit && p.size > limit->max_bytes;
        // With 23 parts, indexes 0 to 19 get a line each, index 20 adds "… and 3 more", and 21 and
        // 22 add nothing here.
        if (i < LISTED_PARTS)
            list += QString("\n%1 (%2): %3%4")
                        .arg(part, pages_words(p.pages), text(format_size(p.size)),
                             too_big ? ", over the limit" : "");
        else if (i == LISTED_PARTS)
            list += QString("\n… and %1 more").arg(parts.size() - LISTED_PARTS);
        if (!too_big)
            continue;
        // A range that starts and ends on the same page cannot be cut further, so the advice
        // differs from that for a range with several pages.
        over << (p.pages.start_p == p.pages.end_p
                     ? part + " is a single page bigger than the limit: no split can make it "
                              "smaller."
                     : part + " holds more than fits: fewer pages in it would bring it under.");
    }
    QString report = "\n" + list;
    // Without a limit the report is the bare list; the verdict below needs a limit to speak of.
    if (!limit)
        return report;
    if (over.isEmpty())
        report += QString("\n\nEvery part is within the %1 limit.").arg(limit->words);
    else
        report += QString("\n\n%1 still over the %2 limit.\n")
                      .arg(over.size() == 1 ? QString("1 part is")
                                            : QString("%1 parts are").arg(over.size()),
                           limit->words) +
                  over.join("\n");
    return report;
}

QString mb_words(double mb) {
    return text(format_fixed(mb, 1)) + " MB";
}

// A signed file's signatures cannot stay valid in a rewritten file: the user decides, and
// a slip of the Enter key keeps the file as it is.
bool rewrite_signed_file_anyway(QWidget* parent) {
    // Only an explicit Yes returns true: No is the default button, and Escape or closing the box
    // also counts as No.
    return QMessageBox::question(parent, "Digitally Signed PDF", SIGNED_FILE_QUESTION,
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

} // namespace

// Starts the batch if the list has files, otherwise compresses the single chosen file. The
// questions come first and the state changes last, so each early return leaves no half-started job
// behind. From there the outcome arrives through on_comp_finished, on_comp_error or
// on_comp_cancelled.
void FolvaneApp::start_compression() {
    if (!comp_list_.empty()) {
        start_batch();
        return;
    }
    if (!comp_file_)
        return;
    const QString input = *comp_file_;
    // Exactly one of the two gets a value, and the worker takes both: an empty target_mb means a
    // preset job.
    std::optional<QString> preset;
    std::optional<double> target_mb;
    if (radio_target->isChecked())
        target_mb = spin_target->value();
    else
        preset = combo_preset->currentData().toString();
    // A file that already meets its target is copied as it is, signatures and all.
    bool copied_as_is = false;
    try {
        // Without a target the right side is not evaluated and the result is false, so a preset
        // job on a signed file leads to the question below.
        copied_as_is = target_mb && meets_target(file_size_of(input.toStdString()), *target_mb);
    } catch (const std::exception&) {
        // gone or unreadable: the job itself says so
    }
    if (comp_signed_ && !copied_as_is && !rewrite_signed_file_anyway(this))
        return;

    const QString suggested = text(default_compression_output(input.toStdString()));
    const QString output =
        dialogs_.save_file(this, "Save Compressed PDF", suggested, "PDF Files (*.pdf)");
    if (output.isEmpty())
        return;
    // Checked only now because the clash depends on the output path too, which the user has just
    // chosen.
    if (refuse_clashing_job(compression_files(input, output)))
        return;

    // The job counts as begun from here. Each end, good or bad, must pass through end_comp_job(),
    // which resets this flag and the widgets changed below.
    comp_running_ = true;
    btn_compress->setEnabled(false);
    comp_progress->show();
    comp_progress->setValue(0);
    // cancel_compression() disables this button and end_comp_job() only hides it, so it has to be
    // enabled again for each job.
    btn_comp_cancel->setEnabled(true);
    btn_comp_cancel->show();
    show_status(comp_status, "Compressing file...", Outcome::working);
    // The job's own file stays beside its bar, whatever file is chosen meanwhile.
    comp_job_.start(fitted_name(comp_job_label, input, FILE_NAME_WIDTH),
                    target_mb ? static_cast<int>(TARGET_LADDER.size()) : 1);
    comp_job_label->setText(comp_job_.words());
    comp_job_label->show();
    // Comes after the running flag and the bar's value are set, since the tab title is built from
    // both.
    show_jobs_in_tabs();

    // The worker stays in comp_worker_ after its run, until the next job takes the slot.
    // on_comp_finished() and offer_custom_split() rely on that to read the target the job was
    // started with.
    start_job(new CompressWorker(input, output, preset, target_mb), comp_worker_,
              &FolvaneApp::on_comp_progress, &FolvaneApp::on_comp_finished,
              &FolvaneApp::on_comp_error, &FolvaneApp::on_comp_cancelled);
}

// Shared by the finished, error and cancelled handlers. It puts the compression tab back into its
// idle state but leaves the status line to the caller.
void FolvaneApp::end_comp_job() {
    comp_running_ = false;
    comp_batch_ = false;
    btn_list_remove->setEnabled(true);
    btn_list_clear->setEnabled(true);
    check_list_folder->setEnabled(true);
    comp_progress->hide();
    comp_job_label->hide();
    comp_job_label->setToolTip("");
    btn_comp_cancel->hide();
    // Either a chosen file or a filled list is enough for start_compression(), so either one
    // enables the button.
    btn_compress->setEnabled(comp_file_.has_value() || !comp_list_.empty());
    show_jobs_in_tabs();
}

// The counterpart of end_comp_job() for the split tab, called first by each handler that ends a
// split.
void FolvaneApp::end_split_job() {
    split_running_ = false;
    split_progress->hide();
    // A split into parts sets the range to 0–0, which Qt draws as a busy bar. Without this reset
    // the next split into pages would show no percentage.
    split_progress->setRange(0, 100);
    split_job_label->hide();
    split_job_label->setToolTip("");
    btn_split_cancel->hide();
    btn_split->setEnabled(split_file_.has_value());
    show_jobs_in_tabs();
}

// The worker's figure goes through comp_job_, which gives both the bar's percentage and the
// label's words. The bar is set before the tab title, which reads its value back.
void FolvaneApp::on_comp_progress(int percent) {
    comp_job_.report(percent);
    comp_progress->setValue(comp_job_.percent());
    comp_job_label->setText(comp_job_.words());
    show_jobs_in_tabs();
}

void FolvaneApp::on_split_progress(int percent) {
    split_job_.report(percent);
    split_progress->setValue(split_job_.percent());
    split_job_label->setText(split_job_.words());
    show_jobs_in_tabs();
}

void FolvaneApp::show_jobs_in_tabs() {
    // A job is seen from the other tab too: its tab's title carries its progress.
    const auto title = [](const char* name, bool running, const QProgressBar* bar) {
        if (!running)
            return QString(name);
        // A maximum of 0 marks the busy bar, which has no percentage to show. A bar at 42 of 100
        // gives "📄 Compress PDF · 42%", a busy split gives "✂️ Split PDF · …".
        return QString("%1 · %2").arg(name, bar->maximum() > 0 ? QString("%1%").arg(bar->value())
                                                               : QString::fromUtf8("\u2026"));
    };
    // The fixed indexes must match the order of the tabs in the window: compression first,
    // splitting second.
    tabs->setTabText(0, title("📄 Compress PDF", comp_running_, comp_progress));
    tabs->setTabText(1, title("✂️ Split PDF", split_running_, split_progress));
}

// Shows a result and waits for the user. True means Open was pressed, so without with_open the
// answer is false however the box is closed.
bool FolvaneApp::result_box(const QString& title, const QString& words, bool with_open) {
    QMessageBox box(QMessageBox::Information, title, words,
                    with_open ? QMessageBox::Open | QMessageBox::Ok : QMessageBox::Ok, this);
    box.setDefaultButton(QMessageBox::Ok);
    // Two accepting buttons leave Qt without an Escape button: Escape means Ok.
    box.setEscapeButton(QMessageBox::Ok);
    return box.exec() == QMessageBox::Open;
}

void FolvaneApp::cancel_compression() {
    // Both slots may still hold the worker of an earlier job, so comp_batch_ decides which one is
    // the current job. The cast gives the two branches a common type and keeps a null pointer
    // null.
    CancellableJob* job = comp_batch_ ? static_cast<CancellableJob*>(batch_worker_) : comp_worker_;
    if (!comp_running_ || !job)
        return;
    // The job still counts as running after this: the tab returns to idle only when one of the
    // job's closing signals arrives. Disabling the button keeps a second click from asking again.
    job->cancel();
    btn_comp_cancel->setEnabled(false);
    show_status(comp_status, "Cancelling...", Outcome::working);
}

void FolvaneApp::on_comp_cancelled() {
    end_comp_job();
    show_status(comp_status, "Compression cancelled: nothing was written.", Outcome::working);
}

void FolvaneApp::cancel_splitting() {
    // The worker outlives its job in the slot, so the running flag is tested as well as the
    // pointer.
    if (!split_running_ || !split_worker_)
        return;
    split_worker_->cancel();
    btn_split_cancel->setEnabled(false);
    show_status(split_status, "Cancelling...", Outcome::working);
}

void FolvaneApp::on_split_cancelled() {
    end_split_job();
    // Removes the folder that was made for the dialog if this split left it empty.
    drop_made_split_folder();
    show_status(split_status, "Splitting cancelled: nothing was written.", Outcome::working);
}

void FolvaneApp::on_comp_finished(const CompressionResult& result) {
    // Taken from the worker, not from the spin box, which the user may have changed while the job
    // ran. 0 stands for a preset job, which had no target.
    const double job_target =
        comp_worker_ && comp_worker_->target_mb ? *comp_worker_->target_mb : 0.0;
    // Done before the boxes below: each runs its own event loop until it is answered, and the tab
    // should not show a running job meanwhile.
    end_comp_job();
    const QString new_size = text(format_size(result.new_size));
    // The engine copies a file that already fits the target, as it is.
    const bool copied = job_target > 0 && static_cast<double>(result.orig_size) <=
                                              job_target * static_cast<double>(BYTES_PER_MB);
    // An 8 MB input with a 10 MB target gets the first text, a 12 MB input the second. A preset
    // job has a job_target of 0 and so always gets the second.
    const QString success =
        copied ? QString("No compression needed: the file is already within the %1 target, so it "
                         "was copied unchanged.\n\nSize: %2")
                     .arg(mb_words(job_target), new_size)
               : QString(
                     "Compression completed! 🎉\n\nOriginal Size: %1\nCompressed Size: %2\nSavings: "
                     "%3%")
                     .arg(text(format_size(result.orig_size)), new_size,
                          text(format_fixed(result.savings, 1)));
    // The status line has room for a shortened name only; the full path goes into its tooltip.
    const QString saved = "Saved: " + elided(text(path_file_name(result.output_path)),
                                             comp_status->font(), FILE_NAME_WIDTH);
    comp_status->setToolTip(text(result.output_path));
    show_status(comp_status,
                result.target_unreached ? saved + " (target size not reached)"
                : copied                ? saved + " (copied unchanged)"
                                        : saved,
                result.target_unreached ? Outcome::failure : Outcome::success);
    // When the window is closing, no box may open and hold it up; the status line is already set.
    if (quitting())
        return;

    if (result.target_unreached) {
        const QString notice =
            QString("Notice: The document could only be compressed down to %1 (Target was %2 MB).")
                .arg(new_size, text(format_fixed(spin_target->value(), 1)));
        if (comp_total_pages_ > 1) {
            const auto answer = QMessageBox::warning(
                this, "Target Size Unreached",
                notice + "\n\nWould you like to split the document into custom page ranges so "
                         "each part stays under the limit?",
                QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
            // True means the parts were written and their own result box was shown, so the usual
            // one is skipped. If the user cancels the ranges or the split fails, the code goes on
            // to the usual box, as the compressed file itself is still there.
            if (answer == QMessageBox::Yes && offer_custom_split(result, saved))
                return;
        } else {
            // A single page cannot be cut into parts: say so rather than offer it.
            QMessageBox::warning(this, "Target Size Unreached",
                                 notice + "\n\nThe document has only one page, so it cannot "
                                          "be split into smaller parts.");
        }
    }

    if (result_box(copied ? "Already Small Enough" : "Success", success, true))
        show_folder(text(path_folder(result.output_path)));
}

// Lets the user choose page ranges and writes them as parts, directly on the UI thread and without
// a worker. Returns true only when the parts have been written; a cancelled dialog or a reported
// failure returns false, and the caller then shows the plain compression result.
bool FolvaneApp::offer_custom_split(const CompressionResult& result, const QString& saved) {
    // The parts are cut from the compressed file, so each is as small as compression made it;
    // the input's parts would be far over the limit.
    const QString output = text(result.output_path);
    const double target_mb =
        comp_worker_ && comp_worker_->target_mb ? *comp_worker_->target_mb : spin_target->value();
    // Gives the dialog the file to measure, the limit in bytes for comparing, and the same limit
    // in words for showing.
    const SizeLimit limit{output, megabytes_to_bytes(target_mb),
                          QString::number(target_mb) + " MB"};
    int pages = 0;
    try {
        // The page count comes from the very file that will be cut, so the ranges fit it whatever
        // file is selected in the window by now.
        pages = inspect_pdf(result.output_path).page_count;
    } catch (const std::exception& e) {
        show_status(comp_status, saved + "; the custom split failed.", Outcome::failure);
        QMessageBox::critical(this, "Custom Split Error", "Failed: " + text(e.what()));
        return false;
    }
    InteractiveRangesDialog dialog(pages, limit, this);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    std::vector<std::string> written;
    QString report;
    try {
        // Runs on the UI thread; the wait cursor and the status line (drawn at once, as no
        // event is handled until the split ends) show why the window does not react.
        BusyCursor busy;
        comp_status->setText("Splitting into custom parts...");
        comp_status->repaint();
        // A failure anywhere in this block jumps to the handler below. The busy object is
        // destroyed before the handler runs, so the error box does not appear under the wait
        // cursor.
        written = split_pdf_by_ranges(result.output_path, dialog.page_ranges());
        std::vector<SizedPart> parts;
        // Pairs the file at each index with the range at the same index, and stops at the shorter
        // list so neither is read past its end. Sizes are read from the written files, not
        // estimated.
        for (size_t i = 0; i < written.size() && i < dialog.page_ranges().size(); ++i)
            parts.push_back(
                {written[i], dialog.page_ranges()[i], file_size_of(written[i]), false, {}});
        report = parts_report(parts, &limit);
    } catch (const std::exception& e) {
        show_status(comp_status, saved + "; the custom split failed.", Outcome::failure);
        QMessageBox::critical(this, "Custom Split Error", "Failed: " + text(e.what()));
        return false;
    }
    show_status(comp_status,
                QString("%1; split into %2 custom parts.").arg(saved).arg(written.size()),
                Outcome::success);
    // front() on an empty vector is undefined, so the empty case is caught here and again before
    // the folder is opened.
    const QString folder =
        written.empty() ? QString() : QDir::toNativeSeparators(text(path_folder(written.front())));
    // Offers no Open button because the folder is opened right after the box in any case.
    result_box("Custom Split Completed",
               QString("Successfully split document into %1 custom parts!\nSaved in custom split "
                       "folder:\n%2")
                       .arg(written.size())
                       .arg(folder) +
                   report,
               false);
    if (!written.empty())
        show_folder(text(path_folder(written.front())));
    return true;
}

// Resets the tab first, so the window is idle again while the error box waits. When closing, the
// status line alone tells of the failure.
void FolvaneApp::on_comp_error(const QString& message) {
    end_comp_job();
    show_status(comp_status, "Compression failed.", Outcome::failure);
    if (!quitting())
        QMessageBox::critical(this, "Compression Error", "Failed: " + message);
}

QString FolvaneApp::ask_split_folder(const QString& suggested) {
    // A folder dialog only chooses folders that exist; made beforehand, the suggested one is
    // chosen with one click or Enter. It goes again unless the split writes into it.
    drop_made_split_folder();
    // Remembered only if it did not exist and was made here, so a folder the user already had is
    // not removed later. The cleaned absolute form lets the check below compare paths spelled
    // differently.
    if (!QFileInfo::exists(suggested) && QDir().mkpath(suggested))
        made_split_folder_ = QDir::cleanPath(QFileInfo(suggested).absoluteFilePath());
    const QString folder = dialogs_.existing_dir(this, "Select Destination Directory", suggested);
    // The made folder stays only if it is the one chosen. Another choice or a cancelled dialog,
    // which returns an empty string, removes it, so callers need no clean-up for an empty result.
    if (QDir::cleanPath(QFileInfo(folder).absoluteFilePath()) != made_split_folder_ ||
        folder.isEmpty())
        drop_made_split_folder();
    return folder;
}

// Asks once for the whole set of files that would be overwritten. Returns true without asking when
// there are none, otherwise only if the user presses Replace.
bool FolvaneApp::may_replace(const QStringList& names, const QString& folder,
                             const QString& whose) {
    if (names.isEmpty())
        return true;
    // As the save dialog asks before a compression replaces a file.
    constexpr int LISTED = 5;
    // Seven names give five lines and "… and 2 more".
    QString list = names.mid(0, LISTED).join("\n");
    if (names.size() > LISTED)
        list += QString("\n… and %1 more").arg(names.size() - LISTED);
    const QString where = folder.isEmpty() ? QString() : " in " + QDir::toNativeSeparators(folder);
    // Two files give "2 files of … already exist" and "replace them", one file gives "A file of …
    // already exists" and "replace it". The folder is named only if one was passed.
    const QString words =
        QString("%1%2 already %3:\n%4\n\nDo you want to replace %5?")
            .arg(names.size() == 1 ? "A file of " + whose
                                   : QString("%1 files of %2").arg(names.size()).arg(whose),
                 where, names.size() == 1 ? "exists" : "exist", list,
                 names.size() == 1 ? "it" : "them");
    QMessageBox ask(QMessageBox::Warning, "Replace Files?", words,
                    QMessageBox::Yes | QMessageBox::No, this);
    // Only the label changes: the button keeps its role, so exec() still returns Yes for it. Enter
    // and Escape both mean No and keep the files.
    ask.button(QMessageBox::Yes)->setText("Replace");
    ask.setDefaultButton(QMessageBox::No);
    ask.setEscapeButton(QMessageBox::No);
    return ask.exec() == QMessageBox::Yes;
}

// Collects all answers before anything starts: signatures, ranges, folder, clashes with running
// jobs, files to replace. Once ask_split_folder() has returned a folder, each way out before the
// start has to call drop_made_split_folder(), or an empty folder stays behind.
void FolvaneApp::start_splitting() {
    if (!split_file_)
        return;
    const QString input = *split_file_;
    if (split_signed_ && !rewrite_signed_file_anyway(this))
        return;
    const std::string file = input.toStdString();
    std::vector<PageRange> ranges;
    // 0 means no size limit. The worker carries the value to on_parts_finished(), which reads it
    // the same way.
    std::int64_t max_bytes = 0;
    // Covers both splitting by size and splitting by freely chosen ranges; only the pages option
    // writes one file per page.
    const bool into_parts = !radio_split_pages->isChecked();
    if (into_parts) {
        if (split_total_pages_ < 2) {
            QMessageBox::warning(this, "Split",
                                 "The document has only one page, so it cannot be split into "
                                 "parts.");
            return;
        }
        // By size, the dialog proposes the fewest parts under the limit and shows each part's
        // size as it will be written, as after a missed target; the user may still edit them.
        std::optional<InteractiveRangesDialog> dialog;
        if (radio_split_size->isChecked()) {
            const double mb = spin_split_size->value();
            max_bytes = megabytes_to_bytes(mb);
            dialog.emplace(split_total_pages_,
                           SizeLimit{input, max_bytes, QString::number(mb) + " MB"}, this);
        } else {
            dialog.emplace(split_total_pages_, this);
        }
        if (dialog->exec() != QDialog::Accepted)
            return;
        ranges = dialog->page_ranges();
    }

    const QString folder = ask_split_folder(
        text(into_parts ? default_parts_folder(file) : default_split_folder(file)));
    // Nothing to remove here: ask_split_folder() has already dropped the folder it made.
    if (folder.isEmpty())
        return;
    if (refuse_clashing_job(split_files(input, folder, into_parts))) {
        drop_made_split_folder();
        return;
    }
    // The files this split writes that are there already.
    QStringList existing;
    const std::string dir = folder.toStdString();
    // The names are built by the same rules as the job's output: pages count from 1, and a part's
    // name depends on its number, also from 1, and on its range. If these rules and the worker's
    // drift apart, files would be replaced without the question.
    if (!into_parts) {
        for (int page = 1; page <= split_total_pages_; ++page)
            if (path_exists(join_path(dir, page_file_name(file, page))))
                existing << text(page_file_name(file, page));
    } else {
        for (size_t i = 0; i < ranges.size(); ++i) {
            const std::string name = part_file_name(file, static_cast<int>(i) + 1, ranges[i]);
            if (path_exists(join_path(dir, name)))
                existing << text(name);
        }
    }
    // Refusing to replace ends the whole split, not just the files in question, and leaves what is
    // there untouched.
    if (!may_replace(existing, folder)) {
        drop_made_split_folder();
        return;
    }

    split_running_ = true;
    btn_split->setEnabled(false);
    split_progress->show();
    split_progress->setValue(0);
    // Cutting ranges reports no progress and cannot stop midway: the bar only shows that it
    // runs, and there is no Cancel.
    if (into_parts)
        split_progress->setRange(0, 0);
    // Enabled anew because cancel_splitting() disables it and end_split_job() only hides it.
    btn_split_cancel->setEnabled(true);
    btn_split_cancel->setVisible(!into_parts);
    show_status(split_status, into_parts ? "Splitting PDF into parts..." : "Splitting PDF pages...",
                Outcome::working);
    split_job_.start(fitted_name(split_job_label, input, FILE_NAME_WIDTH), 1);
    split_job_label->setText(split_job_.words());
    split_job_label->show();
    show_jobs_in_tabs();

    auto* worker = into_parts ? new SplitWorker(input, folder, ranges, max_bytes)
                              : new SplitWorker(input, folder);
    // start_job() connects only the signals that its workers have in common, so this one is added
    // here, and before start_job() since that starts the thread.
    connect(worker, &SplitWorker::parts_written, this, &FolvaneApp::on_parts_finished);
    start_job(worker, split_worker_, &FolvaneApp::on_split_progress, &FolvaneApp::on_split_finished,
              &FolvaneApp::on_split_error, &FolvaneApp::on_split_cancelled);
}

// Safe to call at any time: with no folder remembered it does nothing, and it forgets the folder
// even when rmdir() fails because files are in it.
void FolvaneApp::drop_made_split_folder() {
    if (!made_split_folder_.isEmpty())
        QDir().rmdir(made_split_folder_); // only an empty folder goes
    made_split_folder_.clear();
}

// Ends a split into single pages. The folder is only forgotten here, not removed, and the result
// box names the pages that had to be written under another name.
void FolvaneApp::on_split_finished(const SplitResult& result) {
    end_split_job();
    made_split_folder_.clear(); // it holds the pages now
    show_status(split_status,
                QString("Successfully split into %1 %2.")
                    .arg(result.total_pages)
                    .arg(result.total_pages == 1 ? "page" : "pages"),
                Outcome::success);
    if (quitting())
        return;
    const QString folder = text(result.output_dir);
    if (result_box("Success",
                   QString("Splitting completed successfully! 🎉\n\nTotal Pages Extracted: "
                           "%1\nSaved Folder: %2")
                           .arg(QString::number(result.total_pages), folder) +
                       renamed_notes(result.created_files, result.input_path),
                   true))
        show_folder(folder);
}

// Ends a split into parts. The result carries only the parts, so the folder and the limit are read
// from the worker, which is still in its slot.
void FolvaneApp::on_parts_finished(const std::vector<SizedPart>& parts) {
    const QString folder = split_worker_ ? split_worker_->output_dir : QString();
    const std::int64_t max_bytes = split_worker_ ? split_worker_->max_bytes : 0;
    end_split_job();
    made_split_folder_.clear();
    show_status(split_status,
                QString("Successfully split into %1 %2.")
                    .arg(parts.size())
                    .arg(parts.size() == 1 ? "part" : "parts"),
                Outcome::success);
    if (quitting())
        return;
    // Stays empty for a split by ranges, and the report then leaves out the verdict on sizes.
    // Otherwise the bytes are turned back into megabytes for the words.
    std::optional<SizeLimit> limit;
    if (max_bytes > 0)
        limit = SizeLimit{QString(), max_bytes,
                          QString::number(static_cast<double>(max_bytes) / BYTES_PER_MB) + " MB"};
    if (result_box("Success",
                   QString("Splitting completed successfully! 🎉\n\nParts Written: %1\nSaved "
                           "Folder: %2")
                           .arg(parts.size())
                           .arg(folder) +
                       parts_report(parts, limit ? &*limit : nullptr),
                   true))
        show_folder(folder);
}

void FolvaneApp::on_split_error(const QString& message) {
    end_split_job();
    // If the split failed after writing some files, the folder is not empty and stays with them.
    drop_made_split_folder();
    show_status(split_status, "Splitting failed.", Outcome::failure);
    if (!quitting())
        QMessageBox::critical(this, "Splitting Error", "Failed: " + message);
}

void FolvaneApp::show_folder(const QString& folder) {
    // An empty path stands for the current directory.
    const QString target = folder.isEmpty() ? QString(".") : folder;
    if (!open_folder(target))
        QMessageBox::warning(this, "Open Folder", "Could not open the folder:\n" + target);
}

// Lists the jobs that closing must wait for and that a new job may clash with. A worker leaves its
// slot when it is retired, so none is listed twice, and one that is not yet started counts as
// running.
std::vector<QThread*> FolvaneApp::running_workers() const {
    std::vector<QThread*> running;
    // A prediction writes nothing the user keeps: closing stops it without asking.
    for (QThread* worker : retired_)
        if (!worker->isFinished() && !qobject_cast<PredictWorker*>(worker))
            running.push_back(worker);
    if (comp_worker_ && !comp_worker_->isFinished())
        running.push_back(comp_worker_);
    if (split_worker_ && !split_worker_->isFinished())
        running.push_back(split_worker_);
    if (batch_worker_ && !batch_worker_->isFinished())
        running.push_back(batch_worker_);
    return running;
}

// Compares a planned job with each running one and, at the first shared file, tells the user and
// returns true: the caller must then give up the start.
bool FolvaneApp::refuse_clashing_job(const JobFiles& files) {
    for (QThread* worker : running_workers()) {
        // The running job's files are rebuilt from the paths its worker holds, by the same
        // functions that describe the planned job. A worker of another type leaves this empty and
        // so cannot clash.
        JobFiles other;
        if (auto* comp = qobject_cast<CompressWorker*>(worker))
            other = compression_files(comp->input_path, comp->output_path);
        else if (auto* split = qobject_cast<SplitWorker*>(worker))
            other = split_files(split->input_path, split->output_dir, split->into_parts());
        else if (auto* batch = qobject_cast<BatchWorker*>(worker))
            other = batch_files(batch->jobs);
        const QString shared = clash(files, other);
        if (shared.isEmpty())
            continue;
        QMessageBox::warning(this, "File In Use",
                             "A job that is still running uses this file:\n" + shared +
                                 "\n\nWait until it has finished, or choose another file or "
                                 "folder.");
        return true;
    }
    return false;
}

// Takes over a worker that has lost its slot; null is normal for the first job of a kind. The
// direct call matters because an old worker has usually ended already: its thread's signal came
// while it was still in the slot, and no other will follow.
void FolvaneApp::retire(QThread* worker) {
    if (!worker)
        return;
    retired_.push_back(worker);
    on_thread_ended();
}

// Frees the retired workers whose threads have ended, then lets a waiting close go ahead once no
// job is left. It runs at each thread's end and from retire(). Workers still in a slot are not
// freed here.
void FolvaneApp::on_thread_ended() {
    for (auto it = retired_.begin(); it != retired_.end();) {
        QThread* worker = *it;
        // Qt aborts the program if a QThread is destroyed while it runs, so an unfinished worker
        // is kept for a later call. erase() returns the next position, which is why only the other
        // branch advances.
        if (worker->isFinished()) {
            // isFinished() is already true while the thread sends its last signal; wait() lets
            // it leave run() completely before the object goes.
            worker->wait();
            delete worker;
            it = retired_.erase(it);
        } else {
            ++it;
        }
    }
    // Nothing closes while a job still runs. After that, an open question box is answered for the
    // user; without one, the close is posted to the event loop, so it starts only after this
    // handler has returned.
    if (!running_workers().empty())
        return;
    // The jobs ended while the user was asked whether to cancel them: the close asked for
    // goes ahead, as if the user had chosen to quit when they finished.
    if (close_question_)
        close_question_->done(QMessageBox::No);
    else if (quitting_ != Quitting::no)
        QTimer::singleShot(0, this, &FolvaneApp::close_if_done);
}

} // namespace folvane
