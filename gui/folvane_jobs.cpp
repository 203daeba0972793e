// The job half of the main window: starting workers, showing their results, the custom split
// after a missed target, and keeping workers alive until their threads have ended.
#include "busy_cursor.h"
#include "folvane_app.h"
#include "job_files.h"
#include "open_folder.h"
#include "ranges_dialog.h"
#include "utf8_text.h"
#include "workers.h"

#include <QApplication>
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

#include <exception>

namespace folvane {

template <typename Worker, typename Result>
void FolvaneApp::start_job(Worker* worker, Worker*& slot, QProgressBar* bar,
                           void (FolvaneApp::*on_finished)(const Result&),
                           void (FolvaneApp::*on_error)(const QString&),
                           void (FolvaneApp::*on_cancelled)()) {
    register_job_types();
    connect(worker, &Worker::progress, bar, &QProgressBar::setValue);
    connect(worker, &Worker::finished, this, on_finished);
    connect(worker, &Worker::error, this, on_error);
    connect(worker, &Worker::cancelled, this, on_cancelled);
    // The thread's own end (not the record signal) tells when the worker may be released.
    connect(worker, &QThread::finished, this, &FolvaneApp::on_thread_ended);
    retire(slot);
    slot = worker;
    worker->start();
}

namespace {

QString pages_words(const PageRange& range) {
    return range.start_p == range.end_p
               ? QString("page %1").arg(range.start_p)
               : QString("pages %1\u2013%2").arg(range.start_p).arg(range.end_p);
}

// Each part written with its size, and in plain words which parts are still over the limit.
// A file written under another name than its own, which is the input file itself (a link to
// it in the output folder): the report says which. Empty where the name is its own.
QString renamed_note(const std::string& written_path, const std::string& own_name) {
    const std::string written = path_file_name(written_path);
    if (written == own_name)
        return {};
    return QString("\n%1 was written as %2: %1 is the input file.")
        .arg(text(own_name), text(written));
}

QString parts_report(const std::vector<std::string>& written, const std::vector<PageRange>& ranges,
                     const SizeLimit& limit, const std::string& input) {
    QString list;
    QStringList over;
    for (size_t i = 0; i < written.size() && i < ranges.size(); ++i) {
        const std::int64_t size = file_size_of(written[i]);
        const QString part = QString("Part %1").arg(i + 1);
        list += QString("\n%1 (%2): %3").arg(part, pages_words(ranges[i]), text(format_size(size)));
        if (size <= limit.max_bytes)
            continue;
        list += ", over the limit";
        over << (ranges[i].start_p == ranges[i].end_p
                     ? part + " is a single page bigger than the limit: no split can make it "
                              "smaller."
                     : part + " holds more than fits: fewer pages in it would bring it under.");
    }
    for (size_t i = 0; i < written.size() && i < ranges.size(); ++i)
        list += renamed_note(written[i], part_file_name(input, static_cast<int>(i) + 1, ranges[i]));
    QString report = "\n" + list;
    if (over.isEmpty())
        report += QString("\n\nEvery part is within the %1 limit.").arg(limit.words);
    else
        report += QString("\n\n%1 still over the %2 limit.\n")
                      .arg(over.size() == 1 ? QString("1 part is")
                                            : QString("%1 parts are").arg(over.size()),
                           limit.words) +
                  over.join("\n");
    return report;
}

} // namespace

void FolvaneApp::start_compression() {
    if (!comp_file_)
        return;
    const QString input = *comp_file_;
    std::optional<QString> preset;
    std::optional<double> target_mb;
    if (radio_target->isChecked())
        target_mb = spin_target->value();
    else
        preset = combo_preset->currentData().toString();

    const QString suggested = text(default_compression_output(input.toStdString()));
    const QString output =
        dialogs_.save_file(this, "Save Compressed PDF", suggested, "PDF Files (*.pdf)");
    if (output.isEmpty())
        return;
    if (refuse_clashing_job(compression_files(input, output)))
        return;

    comp_running_ = true;
    btn_compress->setEnabled(false);
    comp_progress->show();
    comp_progress->setValue(0);
    btn_comp_cancel->setEnabled(true);
    btn_comp_cancel->show();
    comp_status->setText("Compressing file...");

    start_job(new CompressWorker(input, output, preset, target_mb), comp_worker_, comp_progress,
              &FolvaneApp::on_comp_finished, &FolvaneApp::on_comp_error,
              &FolvaneApp::on_comp_cancelled);
}

void FolvaneApp::end_comp_job() {
    comp_running_ = false;
    comp_progress->hide();
    btn_comp_cancel->hide();
    btn_compress->setEnabled(comp_file_.has_value());
}

void FolvaneApp::end_split_job() {
    split_running_ = false;
    split_progress->hide();
    btn_split_cancel->hide();
    btn_split->setEnabled(split_file_.has_value());
}

void FolvaneApp::cancel_compression() {
    if (!comp_running_ || !comp_worker_)
        return;
    comp_worker_->cancel();
    btn_comp_cancel->setEnabled(false);
    comp_status->setText("Cancelling...");
}

void FolvaneApp::on_comp_cancelled() {
    end_comp_job();
    comp_status->setText("Compression cancelled: nothing was written.");
}

void FolvaneApp::cancel_splitting() {
    if (!split_running_ || !split_worker_)
        return;
    split_worker_->cancel();
    btn_split_cancel->setEnabled(false);
    split_status->setText("Cancelling...");
}

void FolvaneApp::on_split_cancelled() {
    end_split_job();
    drop_made_split_folder();
    split_status->setText("Splitting cancelled: nothing was written.");
}

void FolvaneApp::on_comp_finished(const CompressionResult& result) {
    end_comp_job();
    const QString new_size = text(format_size(result.new_size));
    const QString success =
        QString("Compression completed! 🎉\n\nOriginal Size: %1\nCompressed Size: %2\nSavings: %3%")
            .arg(text(format_size(result.orig_size)), new_size,
                 text(format_fixed(result.savings, 1)));
    const QString saved = "Saved: " + text(path_file_name(result.output_path));
    comp_status->setText(result.target_unreached ? saved + " (target size not reached)" : saved);
    if (closing_)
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
            if (answer == QMessageBox::Yes && offer_custom_split(result, saved))
                return;
        } else {
            // A single page cannot be cut into parts: say so rather than offer it.
            QMessageBox::warning(this, "Target Size Unreached",
                                 notice + "\n\nThe document has only one page, so it cannot "
                                          "be split into smaller parts.");
        }
    }

    const auto choice = QMessageBox::information(
        this, "Success", success, QMessageBox::Open | QMessageBox::Ok, QMessageBox::Ok);
    if (choice == QMessageBox::Open)
        show_folder(text(path_folder(result.output_path)));
}

bool FolvaneApp::offer_custom_split(const CompressionResult& result, const QString& saved) {
    // The parts are cut from the compressed file, so each is as small as compression made it;
    // the input's parts would be far over the limit.
    const QString output = text(result.output_path);
    const double target_mb =
        comp_worker_ && comp_worker_->target_mb ? *comp_worker_->target_mb : spin_target->value();
    const SizeLimit limit{output, megabytes_to_bytes(target_mb),
                          QString::number(target_mb) + " MB"};
    int pages = 0;
    try {
        pages = inspect_pdf(result.output_path).page_count;
    } catch (const std::exception& e) {
        comp_status->setText(saved + "; the custom split failed.");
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
        written = split_pdf_by_ranges(result.output_path, dialog.page_ranges());
        report = parts_report(written, dialog.page_ranges(), limit, result.output_path);
    } catch (const std::exception& e) {
        comp_status->setText(saved + "; the custom split failed.");
        QMessageBox::critical(this, "Custom Split Error", "Failed: " + text(e.what()));
        return false;
    }
    comp_status->setText(QString("%1; split into %2 custom parts.").arg(saved).arg(written.size()));
    QMessageBox::information(this, "Custom Split Completed",
                             QString("Successfully split document into %1 custom parts!\nSaved "
                                     "in custom split folder.")
                                     .arg(written.size()) +
                                 report);
    if (!written.empty())
        show_folder(text(path_folder(written.front())));
    return true;
}

void FolvaneApp::on_comp_error(const QString& message) {
    end_comp_job();
    comp_status->setText("Compression failed.");
    if (!closing_)
        QMessageBox::critical(this, "Compression Error", "Failed: " + message);
}

void FolvaneApp::start_splitting() {
    if (!split_file_)
        return;
    const QString input = *split_file_;
    const std::string file = input.toStdString();
    const QString suggested = text(default_split_folder(file));
    // A folder dialog only chooses folders that exist; made beforehand, the suggested one is
    // chosen with one click or Enter. It goes again unless the split writes into it.
    drop_made_split_folder();
    if (!QFileInfo::exists(suggested) && QDir().mkpath(suggested))
        made_split_folder_ = QDir::cleanPath(QFileInfo(suggested).absoluteFilePath());
    const QString folder = dialogs_.existing_dir(this, "Select Destination Directory", suggested);
    if (QDir::cleanPath(QFileInfo(folder).absoluteFilePath()) != made_split_folder_ ||
        folder.isEmpty())
        drop_made_split_folder();
    if (folder.isEmpty())
        return;
    if (refuse_clashing_job(split_files(input, folder))) {
        drop_made_split_folder();
        return;
    }

    split_running_ = true;
    btn_split->setEnabled(false);
    split_progress->show();
    split_progress->setValue(0);
    btn_split_cancel->setEnabled(true);
    btn_split_cancel->show();
    split_status->setText("Splitting PDF pages...");

    start_job(new SplitWorker(input, folder), split_worker_, split_progress,
              &FolvaneApp::on_split_finished, &FolvaneApp::on_split_error,
              &FolvaneApp::on_split_cancelled);
}

void FolvaneApp::drop_made_split_folder() {
    if (!made_split_folder_.isEmpty())
        QDir().rmdir(made_split_folder_); // only an empty folder goes
    made_split_folder_.clear();
}

void FolvaneApp::on_split_finished(const SplitResult& result) {
    end_split_job();
    made_split_folder_.clear(); // it holds the pages now
    split_status->setText(QString("Successfully split into %1 %2.")
                              .arg(result.total_pages)
                              .arg(result.total_pages == 1 ? "page" : "pages"));
    if (closing_)
        return;
    const QString folder = text(result.output_dir);
    QString renamed;
    for (size_t i = 0; i < result.created_files.size(); ++i)
        renamed += renamed_note(result.created_files[i],
                                page_file_name(result.input_path, static_cast<int>(i) + 1));
    const auto choice = QMessageBox::information(
        this, "Success",
        QString("Splitting completed successfully! 🎉\n\nTotal Pages Extracted: %1\nSaved "
                "Folder: %2")
                .arg(QString::number(result.total_pages), folder) +
            renamed,
        QMessageBox::Open | QMessageBox::Ok, QMessageBox::Ok);
    if (choice == QMessageBox::Open)
        show_folder(folder);
}

void FolvaneApp::on_split_error(const QString& message) {
    end_split_job();
    drop_made_split_folder();
    split_status->setText("Splitting failed.");
    if (!closing_)
        QMessageBox::critical(this, "Splitting Error", "Failed: " + message);
}

void FolvaneApp::show_folder(const QString& folder) {
    const QString target = folder.isEmpty() ? QString(".") : folder;
    if (!open_folder(target))
        QMessageBox::warning(this, "Open Folder", "Could not open the folder:\n" + target);
}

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
    return running;
}

bool FolvaneApp::refuse_clashing_job(const JobFiles& files) {
    for (QThread* worker : running_workers()) {
        JobFiles other;
        if (auto* comp = qobject_cast<CompressWorker*>(worker))
            other = compression_files(comp->input_path, comp->output_path);
        else if (auto* split = qobject_cast<SplitWorker*>(worker))
            other = split_files(split->input_path, split->output_dir);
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

void FolvaneApp::retire(QThread* worker) {
    if (!worker)
        return;
    retired_.push_back(worker);
    on_thread_ended();
}

void FolvaneApp::on_thread_ended() {
    for (auto it = retired_.begin(); it != retired_.end();) {
        QThread* worker = *it;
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
    // The jobs ended while the user was asked whether to cancel them: there is nothing left
    // to decide, and the window stays open with their results.
    if (close_question_ && running_workers().empty())
        close_question_->done(QMessageBox::No);
    if (closing_ && running_workers().empty()) {
        QApplication::restoreOverrideCursor();
        closing_ = false;
        close();
    }
}

} // namespace folvane
