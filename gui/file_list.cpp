// The compression tab's list of files and its one run of the engine's batch: listing files
// with their predicted sizes, each file's progress and result, and the summary at the end.
#include "busy_cursor.h"
#include "button_style.h"
#include "folvane_app.h"
#include "job_files.h"
#include "look.h"
#include "utf8_text.h"
#include "workers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <numeric>
#include <set>
#include <utility>

namespace folvane {

namespace {

// The values are the tree's column numbers, NAME 0 to RESULT 4, so their order must match the
// header labels set in build_comp_list. COLUMNS stays last because its value, 5, is the column
// count.
enum Column { NAME, SIZE, PAGES, PREDICTED, RESULT, COLUMNS };

// Long lists of failures stop here; the rows show every one.
constexpr int LISTED_FAILURES = 20;

// The button has no parent yet; the layout it is added to gives it one, and with it an owner.
QPushButton* list_button(const char* words, const char* name) {
    auto* button = new QPushButton(words);
    button->setObjectName(name);
    button->setStyleSheet(button_sheet("background-color: #95a5a6; color: white; padding: 4px "
                                       "12px; border-radius: 5px; font-size: 12px; "
                                       "font-weight: bold;"));
    return button;
}

// For engine paths, which are UTF-8 in a std::string; a QString path goes through toStdString()
// first.
QString file_name_of(const std::string& path) {
    return text(path_file_name(path));
}

// The key by which set_comp_files recognises a file it already has. The path is made absolute and
// its "." and ".." parts are resolved as text, so "b.pdf" and "sub/../b.pdf" give the same key.
// Links are not followed.
QString same_file(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// What the Result column says of a file that has ended; `target_mb` is its job's target.
QString outcome_words(const BatchOutcome& outcome, const std::optional<double>& target_mb) {
    // Tested before the error, as in show_batch_summary, so the row's words and the summary's
    // counts put an outcome in the same class.
    if (outcome.cancelled)
        return "Cancelled: nothing written";
    if (!outcome.error.empty())
        return "Failed: " + text(outcome.error);
    QString words = text(format_size(outcome.bytes_after));
    // Null when the outcome holds no compression result; the words then fall back to savings of
    // 0.0 and read "0.0% smaller".
    const CompressionResult* result = outcome.compression ? &*outcome.compression : nullptr;
    // Step 0 matters only in a run with a target size. It ends the words here, without a
    // percentage.
    if (result && target_mb && result->target_step == 0)
        return words + ", copied unchanged";
    const double savings = result ? result->savings : 0.0;
    // Savings are a percentage, negative when the output grew. The sign is turned for the text:
    // -3.2 reads "3.2% larger", and exactly 0 counts as smaller.
    words += savings < 0 ? QString(", %1% larger").arg(text(format_fixed(-savings, 1)))
                         : QString(", %1% smaller").arg(text(format_fixed(savings, 1)));
    if (result && result->target_unreached)
        words += ", target not reached";
    return words;
}

} // namespace

// Builds the list hidden; show_comp_list shows it once there are files. It has to run before
// init_ui sets the tab order, which uses the widgets made here. The returned box has no parent
// until the caller adds it to a layout.
QWidget* FolvaneApp::build_comp_list() {
    comp_list_box = new QWidget();
    comp_list_box->setObjectName("comp_list_box");
    auto* layout = new QVBoxLayout(comp_list_box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    comp_list = new QTreeWidget();
    comp_list->setObjectName("comp_list");
    comp_list->setColumnCount(COLUMNS);
    comp_list->setHeaderLabels({"File", "Size", "Pages", "Predicted", "Result"});
    comp_list->setRootIsDecorated(false);
    comp_list->setUniformRowHeights(true);
    comp_list->setAllColumnsShowFocus(true);
    comp_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Both the start and the extension of a long name stay readable; its tip holds the path.
    comp_list->setTextElideMode(Qt::ElideMiddle);
    // Stretching is set column by column instead: the three figure columns take the width of their
    // contents, and the name and the result share what is left.
    comp_list->header()->setStretchLastSection(false);
    for (int column : {SIZE, PAGES, PREDICTED})
        comp_list->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    comp_list->header()->setSectionResizeMode(NAME, QHeaderView::Stretch);
    comp_list->header()->setSectionResizeMode(RESULT, QHeaderView::Stretch);
    comp_list->installEventFilter(this); // Delete removes the selected rows
    layout->addWidget(comp_list);

    auto* row = new QHBoxLayout();
    btn_list_remove = list_button("&Remove", "btn_list_remove");
    btn_list_remove->setToolTip("Remove the selected files from the list (Delete)");
    connect(btn_list_remove, &QPushButton::clicked, this, &FolvaneApp::remove_listed_files);
    btn_list_clear = list_button("C&lear List", "btn_list_clear");
    connect(btn_list_clear, &QPushButton::clicked, this, &FolvaneApp::clear_comp_list);
    check_list_folder = new QCheckBox("Save all into &one folder");
    check_list_folder->setObjectName("check_list_folder");
    check_list_folder->setToolTip("Asked for when the compression starts. Otherwise each "
                                  "compressed file is saved beside its original.");
    row->addWidget(btn_list_remove);
    row->addWidget(btn_list_clear);
    row->addStretch(1);
    row->addWidget(check_list_folder);
    layout->addLayout(row);
    comp_list_box->hide();
    return comp_list_box;
}

// Returns true, after its own box, when the caller must leave the chosen files alone. Outcomes
// reach the rows by index, so a list changed during its run would show results on the wrong files.
// With comp_batch_ false the run is not the list's, and files may be chosen.
bool FolvaneApp::refuse_while_batch_runs() {
    if (!comp_running_ || !comp_batch_)
        return false;
    QMessageBox::warning(this, "Compression Running",
                         "The listed files are being compressed. Wait until they are done, or "
                         "cancel the run, before choosing other files.");
    return true;
}

// Adds files to the end of the list and returns whether any was taken, which dropEvent uses to
// answer the drop. A single file chosen earlier is replaced, not added: with A chosen, dropping B
// and C lists just B and C.
bool FolvaneApp::set_comp_files(const QStringList& paths) {
    if (refuse_while_batch_runs())
        return false;
    // Seeded with the listed files and extended in the loop below, so repeats within one call are
    // caught too. With a.pdf listed, taking a.pdf, b.pdf and b.pdf adds one row.
    std::set<QString> known;
    for (const ListedFile& file : comp_list_)
        known.insert(same_file(file.path));
    std::vector<ListedFile> added;
    QStringList refused;
    {
        // Lives in its own block so that the wait cursor is gone before the warning box opens.
        BusyCursor busy;
        for (const QString& path : paths) {
            // The key is entered before the file is inspected, so a refused file given twice is
            // named once in the box. It never reaches comp_list_, so a later call tries it again.
            if (!known.insert(same_file(path)).second)
                continue; // listed already
            const std::string file = path.toStdString();
            // One try per file: a file that cannot be read or measured joins the refused ones and
            // the loop goes on with the next.
            try {
                const PdfInfo info = inspect_pdf(file);
                if (info.encrypted) {
                    refused << file_name_of(file) + ": password protected";
                    continue;
                }
                // The empty predictions and the false mark the file as not yet predicted, which is
                // what start_list_prediction looks for.
                added.push_back(
                    {path, file_size_of(file), info.page_count, info.digitally_signed, {}, false});
            } catch (const std::exception& e) {
                refused << file_name_of(file) + ": " + text(e.what());
            }
        }
    }
    if (!refused.isEmpty())
        QMessageBox::warning(
            this, "Files Left Out",
            QString("%1 could not be listed:\n%2")
                .arg(refused.size() == 1 ? QString("This file") : QString("These files"),
                     refused.join("\n")));
    // Nothing new was taken, so the earlier choice, single file or list, stays as it was.
    if (added.empty())
        return false;
    // A lone file with no list to join is shown as a single file, with its own details and
    // predictions. If a list exists, one more file is simply appended to it.
    if (comp_list_.empty() && added.size() == 1)
        return set_comp_file(added.front().path);

    // The list takes the single file's place.
    comp_file_.reset();
    comp_signed_ = false;
    // Also makes figures still queued for the single file stale; otherwise show_comp_file_details
    // could write that file's details over the list's totals.
    stop_prediction();
    comp_list_.insert(comp_list_.end(), added.begin(), added.end());
    show_comp_list();
    start_list_prediction();
    if (!comp_running_) {
        comp_status->setText("");
        comp_status->setToolTip("");
    }
    return true;
}

// Rebuilds the tree from comp_list_, so that row i is comp_list_[i]; predictions, removal and the
// batch rely on this. Call it after each change to the list. Selection and Result texts are lost
// with the old rows.
void FolvaneApp::show_comp_list() {
    comp_list->clear();
    if (comp_list_.empty()) {
        comp_list_box->hide();
        // set_comp_file stores its path before it empties the list, so the prompt does not replace
        // a file just chosen.
        if (!comp_file_)
            show_no_comp_file();
        return;
    }
    // 64 bits, because a few large files pass the limit of an int: three of 1 GiB make
    // 3,221,225,472 bytes, above 2,147,483,647.
    qint64 total_size = 0;
    int total_pages = 0;
    for (const ListedFile& file : comp_list_) {
        // Giving the tree as parent appends the row and makes the tree its owner; clear() above
        // deletes the rows.
        auto* item = new QTreeWidgetItem(comp_list);
        item->setText(NAME, file_name_of(file.path.toStdString()));
        item->setToolTip(NAME, QDir::toNativeSeparators(file.path));
        item->setText(SIZE, text(format_size(file.size)));
        item->setText(PAGES, QString::number(file.pages));
        for (int column : {SIZE, PAGES, PREDICTED})
            item->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
        total_size += file.size;
        total_pages += file.pages;
    }
    comp_list_box->show();
    comp_file_label->setStyleSheet(COMP_FILE_CHOSEN_SHEET);
    comp_file_label->setToolTip("");
    comp_file_label->setText(QString("Selected Files: %1\nTotal Size: %2 | %3 %4")
                                 .arg(comp_list_.size())
                                 .arg(text(format_size(total_size)))
                                 .arg(total_pages)
                                 .arg(total_pages == 1 ? "Page" : "Pages"));
    btn_compress->setText(QString("⚡ &Compress %1 PDFs Now").arg(comp_list_.size()));
    btn_compress->setToolTip("");
    btn_compress->setEnabled(!comp_running_);
    show_list_predictions();
}

// Fills the Predicted column from what is stored, starting no work. A change of mode or preset
// calls it as well, and those signals are connected before build_comp_list has made the tree,
// hence the null checks.
void FolvaneApp::show_list_predictions() {
    if (!comp_list || !radio_target || comp_list_.empty())
        return;
    // A target size shows a dash, since figures are kept by preset. For a preset the cell shows
    // "~" and the size once known, "n/a" for a file that cannot be predicted, and an ellipsis
    // while the figure is awaited.
    const bool target = radio_target->isChecked();
    const QString preset = combo_preset->currentData().toString();
    for (int i = 0; i < comp_list->topLevelItemCount() && i < int(comp_list_.size()); ++i) {
        const ListedFile& file = comp_list_[size_t(i)];
        QString words;
        if (target)
            words = QString::fromUtf8("\u2013"); // presets only
        else if (const auto found = file.predicted.find(preset); found != file.predicted.end())
            words = "~" + text(format_size(found->second));
        else
            words = file.unpredictable ? QString("n/a") : QString::fromUtf8("\u2026");
        comp_list->topLevelItem(i)->setText(PREDICTED, words);
    }
}

// Replaces the running prediction with one for the listed files that have no figures yet. The
// files must be in comp_list_ before the call.
void FolvaneApp::start_list_prediction() {
    // A QThread must not be destroyed while it runs, so the old worker is cancelled and handed to
    // retire() instead of being deleted here.
    if (list_predict_worker_) {
        list_predict_worker_->cancel();
        retire(std::exchange(list_predict_worker_, nullptr));
    }
    // Counted up even if nothing is left to predict, so figures still queued from the old worker
    // are dropped. A worker started as generation 4 carries 4 in its lambdas; once the counter is
    // 5 they return at once.
    const quint64 generation = ++list_prediction_generation_;
    std::vector<QString> paths;
    for (const ListedFile& file : comp_list_)
        if (file.predicted.empty() && !file.unpredictable)
            paths.push_back(file.path);
    if (paths.empty())
        return;
    // Looked up by path each time a signal arrives, because rows may have been removed or the
    // vector moved since the worker started. Null means the file has left the list. The pointer
    // holds only until the list next changes.
    const auto listed = [this](const QString& path) -> ListedFile* {
        for (ListedFile& file : comp_list_)
            if (file.path == path)
                return &file;
        return nullptr;
    };
    auto* worker = new PredictWorker(std::move(paths));
    connect(worker, &PredictWorker::predicted, this,
            [this, generation, listed](const QString& path, const QString& preset, qint64 bytes) {
                ListedFile* file = listed(path);
                if (generation != list_prediction_generation_ || !file)
                    return;
                file->predicted[preset] = bytes;
                show_list_predictions();
            });
    connect(worker, &PredictWorker::unavailable, this,
            [this, generation, listed](const QString& path) {
                ListedFile* file = listed(path);
                if (generation != list_prediction_generation_ || !file)
                    return;
                // Keeps the file out of later predictions as well as showing "n/a".
                file->unpredictable = true;
                show_list_predictions();
            });
    connect(worker, &QThread::finished, this, &FolvaneApp::on_thread_ended);
    list_predict_worker_ = worker;
    // Below the jobs and the window, as the single file's prediction.
    worker->start(QThread::LowPriority);
}

// Reached from the Remove button and from the keys handled in eventFilter. start_batch disables
// the button but not the keys, so the running batch is checked here too.
void FolvaneApp::remove_listed_files() {
    if (comp_batch_ && comp_running_)
        return;
    std::vector<int> rows;
    for (QTreeWidgetItem* item : comp_list->selectedItems())
        rows.push_back(comp_list->indexOfTopLevelItem(item));
    if (rows.empty())
        return;
    // Sorting through reverse iterators puts the highest row first, so an erasure does not shift
    // the rows still to go. For rows 1 and 3, 3 goes first; erasing 1 first would leave the old
    // row 4 at position 3.
    std::sort(rows.rbegin(), rows.rend());
    for (int row : rows)
        if (row >= 0 && row < int(comp_list_.size()))
            comp_list_.erase(comp_list_.begin() + row);
    show_comp_list();
    // The next row is selected, so Delete pressed again goes on down the list.
    if (comp_list->topLevelItemCount() > 0) {
        // After the sort, rows.back() is the lowest row removed. With rows 1 and 3 taken from
        // five, min(1, 2) selects row 1, formerly row 2. With the last row, 4, taken, min(4, 3)
        // selects the new last one.
        QTreeWidgetItem* next =
            comp_list->topLevelItem(std::min(rows.back(), comp_list->topLevelItemCount() - 1));
        comp_list->setCurrentItem(next);
    }
}

// A prediction may still be running; its figures find no listed file by their path and are
// dropped.
void FolvaneApp::clear_comp_list() {
    if (comp_batch_ && comp_running_)
        return;
    comp_list_.clear();
    show_comp_list();
}

// Gathers the settings, asks the user, builds one job per row and checks the outputs, then locks
// the list and starts the worker. Whatever can end the start early comes before comp_running_ is
// set, so an early return leaves the list and the buttons as they were.
void FolvaneApp::start_batch() {
    if (comp_list_.empty() || comp_running_)
        return;
    // Either this or the preset is filled, never both. outcome_words later tells the two modes
    // apart by whether a job has a target.
    std::optional<double> target_mb;
    QString preset;
    if (radio_target->isChecked())
        target_mb = spin_target->value();
    else
        preset = combo_preset->currentData().toString();
    // One question covers the whole list, and any answer but Yes starts nothing.
    const auto signed_files =
        std::count_if(comp_list_.begin(), comp_list_.end(),
                      [](const ListedFile& file) { return file.digitally_signed; });
    if (signed_files > 0 &&
        QMessageBox::question(
            this, "Digitally Signed PDF",
            QString("%1 digitally signed. Signatures cannot stay valid in a rewritten file: the "
                    "outputs will hold none, and their signature fields will be left "
                    "unsigned.\n\nContinue anyway?")
                .arg(signed_files == 1 ? QString("One of the listed PDFs is")
                                       : QString("%1 of the listed PDFs are").arg(signed_files)),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;

    // Empty means that each output goes beside its original.
    QString folder;
    if (check_list_folder->isChecked()) {
        folder = dialogs_.existing_dir(this, "Select Destination Directory",
                                       text(path_folder(comp_list_.front().path.toStdString())));
        // A dismissed folder dialog ends the start. Going on with the empty text would save beside
        // the originals, which is not what the box asks for.
        if (folder.isEmpty())
            return;
    }
    std::vector<BatchJob> jobs;
    for (const ListedFile& file : comp_list_) {
        BatchJob job;
        job.kind = BatchJob::Kind::Compress;
        job.input_path = file.path.toStdString();
        if (target_mb)
            job.target_mb = target_mb;
        else
            job.preset = preset.toStdString();
        // Called once the job's kind, input and setting are filled in, as it works from the job.
        // With a chosen folder the file name is kept and just the folder is exchanged.
        const std::string beside = default_output(job);
        job.output =
            folder.isEmpty() ? beside : join_path(folder.toStdString(), path_file_name(beside));
        jobs.push_back(std::move(job));
    }
    // Files of the same name from different folders can meet in one chosen folder, so the outputs
    // are checked together before any is written. Empty words mean no clash.
    const std::string clash_words = check_batch_outputs(jobs);
    if (!clash_words.empty()) {
        QMessageBox::warning(this, "Outputs Clash", text(clash_words));
        return;
    }
    if (refuse_clashing_job(batch_files(jobs)))
        return;
    // As the save dialog asks before one compression replaces a file.
    QStringList existing;
    std::set<std::string> folders;
    for (const BatchJob& job : jobs) {
        if (!path_exists(*job.output))
            continue;
        existing << QDir::toNativeSeparators(text(*job.output));
        folders.insert(path_folder(*job.output));
    }
    // If the existing outputs share one folder, it is named once and the files by name alone. With
    // outputs in both /a and /b the full paths stay, and no common folder is passed.
    if (folders.size() == 1) {
        const QString where = text(*folders.begin());
        for (QString& name : existing)
            name = file_name_of(name.toStdString());
        if (!may_replace(existing, where, "this compression"))
            return;
    } else if (!may_replace(existing, QString(), "this compression")) {
        return;
    }

    comp_running_ = true;
    comp_batch_ = true;
    // Kept for the summary's Open Folder button, since the check box may change after the run.
    batch_folder_ = folder;
    // One entry per job, in row order. It must be sized before the worker starts: the slots ignore
    // an index beyond it.
    batch_percent_.assign(jobs.size(), 0);
    btn_compress->setEnabled(false);
    btn_list_remove->setEnabled(false);
    btn_list_clear->setEnabled(false);
    check_list_folder->setEnabled(false);
    for (int i = 0; i < comp_list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = comp_list->topLevelItem(i);
        item->setText(RESULT, "Waiting");
        item->setToolTip(RESULT, "");
        // An empty QVariant takes away the colour of an earlier result and brings back the
        // palette's own.
        item->setData(RESULT, Qt::ForegroundRole, QVariant());
    }
    comp_progress->show();
    comp_progress->setValue(0);
    btn_comp_cancel->setEnabled(true);
    btn_comp_cancel->show();
    show_status(comp_status, QString("Compressing %1 files...").arg(jobs.size()), Outcome::working);
    comp_job_label->setToolTip("");
    comp_job_label->setText(QString("0 of %1 files done").arg(jobs.size()));
    comp_job_label->show();
    show_jobs_in_tabs();

    register_job_types();
    // The jobs move into the worker here, so their count is read above. on_batch_file_done reads
    // the targets from the worker.
    auto* worker = new BatchWorker(std::move(jobs));
    connect(worker, &BatchWorker::file_started, this, &FolvaneApp::on_batch_file_started);
    connect(worker, &BatchWorker::file_progress, this, &FolvaneApp::on_batch_file_progress);
    connect(worker, &BatchWorker::file_done, this, &FolvaneApp::on_batch_file_done);
    connect(worker, &BatchWorker::finished, this, &FolvaneApp::on_batch_finished);
    connect(worker, &BatchWorker::error, this, &FolvaneApp::on_batch_error);
    // Not the same signal as BatchWorker::finished above, which carries the outcomes; this one is
    // QThread's own and tells that the thread has ended.
    connect(worker, &QThread::finished, this, &FolvaneApp::on_thread_ended);
    // Stored before the start because on_batch_file_done needs batch_worker_ and returns without
    // it.
    retire(std::exchange(batch_worker_, worker));
    worker->start();
}

void FolvaneApp::on_batch_file_started(int index) {
    on_batch_file_progress(index, 0);
}

void FolvaneApp::on_batch_file_progress(int index, int percent) {
    if (index < 0 || size_t(index) >= batch_percent_.size())
        return;
    batch_percent_[size_t(index)] = percent;
    if (QTreeWidgetItem* item = comp_list->topLevelItem(index))
        item->setText(RESULT, QString("Compressing... %1%").arg(percent));
    // The bar is the share of the whole list's work.
    const int files = int(batch_percent_.size());
    // Each file weighs the same whatever its size, and the division rounds down: four files at
    // 100, 50, 0 and 0 give 150 / 4 = 37. The index check above has ruled out an empty list, so
    // files is not 0.
    comp_progress->setValue(std::accumulate(batch_percent_.begin(), batch_percent_.end(), 0) /
                            files);
    show_jobs_in_tabs();
}

// Runs as a file ends and again for each outcome in on_batch_finished, so it sets values and adds
// nothing up; a second call with the same outcome changes nothing.
void FolvaneApp::on_batch_file_done(const BatchOutcome& outcome) {
    const int index = int(outcome.index);
    if (index < 0 || size_t(index) >= batch_percent_.size() || !batch_worker_)
        return;
    // A failed or cancelled file is set to 100 too, as nothing more will happen to it. This also
    // writes "Compressing... 100%" into the row, so the outcome's words must come after it.
    on_batch_file_progress(index, 100);
    if (QTreeWidgetItem* item = comp_list->topLevelItem(index)) {
        const QString words = outcome_words(outcome, batch_worker_->jobs[size_t(index)].target_mb);
        item->setText(RESULT, words);
        item->setToolTip(RESULT, words);
        // Bright shades where the list is drawn dark, so they stay readable.
        const bool dark = comp_list->palette().color(QPalette::Base).lightness() < 128;
        // A cancelled file keeps the normal text colour, being neither a success nor a failure.
        if (!outcome.cancelled)
            item->setForeground(RESULT, QColor(outcome.failed() ? (dark ? "#ff7b6b" : "#c0392b")
                                                                : (dark ? "#58d68d" : "#1e8449")));
    }
    const auto done = std::count(batch_percent_.begin(), batch_percent_.end(), 100);
    comp_job_label->setText(QString("%1 of %2 files done").arg(done).arg(batch_percent_.size()));
}

// The rows are completed while the worker and the percentages are still in place. The job is ended
// before the summary, whose box would otherwise hold that up until the user closes it.
void FolvaneApp::on_batch_finished(const std::vector<BatchOutcome>& outcomes) {
    // Files the stop kept from starting have had no outcome of their own.
    for (const BatchOutcome& outcome : outcomes)
        on_batch_file_done(outcome);
    end_comp_job();
    show_batch_summary(outcomes);
}

void FolvaneApp::on_batch_error(const QString& message) {
    end_comp_job();
    show_status(comp_status, "Compression failed.", Outcome::failure);
    // While the window is quitting, the status line alone tells of the error, as a box would hold
    // up the close.
    if (!quitting())
        QMessageBox::critical(this, "Compression Error", "Failed: " + message);
}

void FolvaneApp::show_batch_summary(const std::vector<BatchOutcome>& outcomes) {
    int compressed = 0, failed = 0, cancelled = 0;
    std::int64_t before = 0, after = 0;
    QStringList failures;
    // Without a chosen folder, the Open Folder button leads to that of the first compressed file
    // in the outcomes.
    QString folder = batch_folder_;
    for (const BatchOutcome& outcome : outcomes) {
        if (outcome.cancelled) {
            ++cancelled;
        } else if (!outcome.error.empty()) {
            // Counts each failure but keeps the words of the first 20; with 25 failures the box
            // ends with "… and 5 more".
            if (++failed <= LISTED_FAILURES)
                failures << file_name_of(outcome.input_path) + ": " + text(outcome.error);
        } else {
            // The sizes compare what was compressed: a failed file has no size after.
            ++compressed;
            before += outcome.bytes_before;
            after += outcome.bytes_after;
            if (folder.isEmpty())
                folder = text(path_folder(outcome.output_path));
        }
    }
    const int files = int(outcomes.size());
    // A cancelled run is reported as such even if some files failed; the box still gives the
    // number of failures.
    if (cancelled > 0)
        show_status(
            comp_status,
            QString("Compression cancelled: %1 of %2 files written.").arg(compressed).arg(files),
            Outcome::working);
    else if (failed > 0)
        show_status(
            comp_status,
            QString("Compressed %1 of %2 files; %3 failed.").arg(compressed).arg(files).arg(failed),
            Outcome::failure);
    else
        show_status(comp_status, QString("Compressed all %1 files.").arg(files), Outcome::success);
    if (quitting())
        return;

    QString words = cancelled > 0 ? QString("Compression cancelled: the files not yet done "
                                            "were left as they are.")
                    : failed > 0  ? QString("Compression finished, with failures.")
                                  : QString("Compression completed! 🎉");
    words +=
        QString("\n\nFiles: %1\nCompressed: %2\nFailed: %3").arg(files).arg(compressed).arg(failed);
    if (cancelled > 0)
        words += QString("\nCancelled: %1").arg(cancelled);
    words += QString("\nTotal Size Before: %1\nTotal Size After: %2")
                 .arg(text(format_size(before)), text(format_size(after)));
    // Zero when nothing was compressed, which would make the division meaningless. The casts keep
    // the fraction: 10,000,000 bytes before and 4,000,000 after give 0.6, shown as 60.0%. The
    // figure is negative if the outputs grew.
    if (before > 0)
        words +=
            QString("\nSavings: %1%")
                .arg(text(format_fixed(
                    static_cast<double>(before - after) / static_cast<double>(before) * 100.0, 1)));
    if (!failures.isEmpty()) {
        words += "\n\nFailed files:\n" + failures.join("\n");
        if (failed > LISTED_FAILURES)
            words += QString("\n… and %1 more").arg(failed - LISTED_FAILURES);
    }

    // False when no folder was chosen and no file was compressed, so there is nothing to open.
    // button() returns null for a button the box lacks, hence the same test before the renaming.
    const bool with_open = !folder.isEmpty();
    QMessageBox box(failed > 0 ? QMessageBox::Warning : QMessageBox::Information,
                    "Compression Summary", words,
                    with_open ? QMessageBox::Open | QMessageBox::Ok : QMessageBox::Ok, this);
    if (with_open)
        box.button(QMessageBox::Open)->setText("Open Folder");
    // Enter and Escape both mean OK, so the folder opens just when its button is chosen.
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    if (box.exec() == QMessageBox::Open)
        show_folder(folder);
}

} // namespace folvane
