// The main window: two tabs (compress, split), file selection by dialog or drop, and the
// background jobs with their results.
#pragma once

#include "folvane/folvane.h"
#include "job_progress.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QThread;
class QTreeWidget;

namespace folvane {

class BatchWorker;
class CompressWorker;
class PredictWorker;
class SplitWorker;
struct JobFiles;

// The file dialogs the window asks through. The defaults are QFileDialog's; tests answer
// with their own functions so that no dialog blocks them.
struct FileDialogs {
    // parent, caption, start folder or suggested path, filter
    std::function<QString(QWidget*, const QString&, const QString&, const QString&)> open_file;
    // The same, choosing any number of files; none when cancelled.
    std::function<QStringList(QWidget*, const QString&, const QString&, const QString&)> open_files;
    std::function<QString(QWidget*, const QString&, const QString&, const QString&)> save_file;
    // parent, caption, start folder
    std::function<QString(QWidget*, const QString&, const QString&)> existing_dir;
};
FileDialogs standard_file_dialogs();

// One file of the compression tab's list, as it was when it was listed.
struct ListedFile {
    QString path;
    qint64 size = 0;
    int pages = 0;
    bool digitally_signed = false;
    std::map<QString, qint64> predicted; // by preset, as the figures come
    bool unpredictable = false;
};

class FolvaneApp : public QMainWindow {
    Q_OBJECT
public:
    FolvaneApp();
    ~FolvaneApp() override;

    void set_file_dialogs(FileDialogs dialogs) { dialogs_ = std::move(dialogs); }

    const std::optional<QString>& comp_file() const { return comp_file_; }
    const std::optional<QString>& split_file() const { return split_file_; }
    int split_total_pages() const { return split_total_pages_; }
    int comp_total_pages() const { return comp_total_pages_; }
    CompressWorker* comp_worker() const { return comp_worker_; }
    SplitWorker* split_worker() const { return split_worker_; }
    PredictWorker* predict_worker() const { return predict_worker_; }
    const std::vector<ListedFile>& comp_list_files() const { return comp_list_; }
    BatchWorker* batch_worker() const { return batch_worker_; }
    PredictWorker* list_predict_worker() const { return list_predict_worker_; }

public slots:
    void toggle_mode();
    void browse_comp_file();
    // True when the file was accepted; a refusal has been shown in a box.
    bool set_comp_file(const QString& path);
    // Several files for the compression tab: they join its list (refused ones are named in
    // one box). One file left alone goes to set_comp_file. True when any was taken.
    bool set_comp_files(const QStringList& paths);
    void browse_split_file();
    bool set_split_file(const QString& path);

    void start_compression();
    void on_comp_finished(const folvane::CompressionResult& result);
    void on_comp_error(const QString& message);
    // The list's files with the tab's settings, in one run of the engine's batch.
    void start_batch();
    void on_batch_finished(const std::vector<folvane::BatchOutcome>& outcomes);
    void on_batch_error(const QString& message);
    // The selected rows of the list, before a start.
    void remove_listed_files();
    void clear_comp_list();
    void start_splitting();
    void on_split_finished(const folvane::SplitResult& result);
    // A split into ranges or by size from the Split tab.
    void on_parts_finished(const std::vector<folvane::SizedPart>& parts);
    void on_split_error(const QString& message);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    // A click on a tab's drop area browses, as its text promises.
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void on_thread_ended();
    void cancel_compression();
    void on_comp_cancelled();
    void cancel_splitting();
    void on_split_cancelled();
    void on_comp_progress(int percent);
    void on_split_progress(int percent);
    // Closes the window once nothing runs any more, when a close was asked for meanwhile.
    void close_if_done();
    void on_batch_file_started(int index);
    void on_batch_file_progress(int index, int percent);
    void on_batch_file_done(const folvane::BatchOutcome& outcome);

private:
    void init_ui();
    QWidget* build_compress_tab();
    QWidget* build_split_tab();
    // The compression tab's list of files, its buttons, and where their outputs go.
    QWidget* build_comp_list();
    // Rows, the file label and the start button after the list changed.
    void show_comp_list();
    // The Predicted column at the tab's settings.
    void show_list_predictions();
    void start_list_prediction();
    // Stops the single file's prediction; its late figures are dropped.
    void stop_prediction();
    // Back to the prompt once nothing is chosen.
    void show_no_comp_file();
    // A running batch owns the list's rows: nothing is chosen for the tab meanwhile.
    bool refuse_while_batch_runs();
    void show_batch_summary(const std::vector<BatchOutcome>& outcomes);
    // Every worker whose thread has not ended yet, current and replaced.
    std::vector<QThread*> running_workers() const;
    // Refuses (with a box) a job that would write what a running job reads or writes.
    bool refuse_clashing_job(const JobFiles& files);
    // Keeps a replaced worker until its thread has ended, then releases it.
    void retire(QThread* worker);
    // Wires a compression's or a split's worker to this window and starts it in `slot`,
    // retiring the worker that held it.
    template <typename Worker, typename Result>
    void start_job(Worker* worker, Worker*& slot, void (FolvaneApp::*on_progress)(int),
                   void (FolvaneApp::*on_finished)(const Result&),
                   void (FolvaneApp::*on_error)(const QString&),
                   void (FolvaneApp::*on_cancelled)());
    void show_folder(const QString& folder);
    // A result box that Escape closes; true when the user chose to open the folder.
    bool result_box(const QString& title, const QString& words, bool with_open);
    // Asks before a split replaces files that are in its folder already; true to go on.
    // `whose` names the job ("this split"); with no folder, the names are whole paths.
    bool may_replace(const QStringList& names, const QString& folder,
                     const QString& whose = "this split");
    // True while a close request waits for the running jobs: their result boxes are not shown.
    bool quitting() const { return quitting_ != Quitting::no || close_question_; }
    // Shows which tab runs a job in the tabs' titles.
    void show_jobs_in_tabs();
    // The chosen file's name as a label shows it: shortened in the middle, whole in its tip.
    QString fitted_name(QLabel* label, const QString& path, int width);
    // Works out the presets' sizes for the compression tab's file in the background; the
    // figures of an earlier file are dropped.
    void start_prediction(const QString& path);
    // The chosen file's details, with the predicted sizes known so far.
    void show_comp_file_details();
    // Hides the tab's bar and Cancel button and lets the next job start.
    void end_comp_job();
    void end_split_job();
    // Removes the suggested split folder again when this window made it and nothing went in.
    void drop_made_split_folder();
    // Asks for the folder of a split, suggesting `suggested`; empty when cancelled.
    QString ask_split_folder(const QString& suggested);
    // Runs the ranges dialog and cuts the compressed file into parts that fit the job's
    // target; true when a split was written. `saved` is the status line's report of the
    // compressed file.
    bool offer_custom_split(const CompressionResult& result, const QString& saved);

    QTabWidget* tabs = nullptr;
    QLabel* comp_file_label = nullptr;
    QRadioButton* radio_preset = nullptr;
    QComboBox* combo_preset = nullptr;
    QRadioButton* radio_target = nullptr;
    QDoubleSpinBox* spin_target = nullptr;
    QPushButton* btn_compress = nullptr;
    QProgressBar* comp_progress = nullptr;
    QPushButton* btn_comp_cancel = nullptr;
    QLabel* comp_status = nullptr;
    QLabel* comp_job_label = nullptr;
    QWidget* comp_list_box = nullptr;
    QTreeWidget* comp_list = nullptr;
    QPushButton* btn_list_remove = nullptr;
    QPushButton* btn_list_clear = nullptr;
    QCheckBox* check_list_folder = nullptr;
    QLabel* split_file_label = nullptr;
    QRadioButton* radio_split_pages = nullptr;
    QRadioButton* radio_split_ranges = nullptr;
    QRadioButton* radio_split_size = nullptr;
    QDoubleSpinBox* spin_split_size = nullptr;
    QLabel* split_job_label = nullptr;
    QPushButton* btn_split = nullptr;
    QProgressBar* split_progress = nullptr;
    QPushButton* btn_split_cancel = nullptr;
    QLabel* split_status = nullptr;

    std::optional<QString> comp_file_;
    std::optional<QString> split_file_;
    int comp_total_pages_ = 0;
    int split_total_pages_ = 0;
    JobProgress comp_job_;
    JobProgress split_job_;
    // The chosen files hold digital signatures, which a job's outputs cannot keep.
    bool comp_signed_ = false;
    bool split_signed_ = false;
    // Owned; released only after their threads have ended.
    CompressWorker* comp_worker_ = nullptr;
    SplitWorker* split_worker_ = nullptr;
    PredictWorker* predict_worker_ = nullptr;
    BatchWorker* batch_worker_ = nullptr;
    PredictWorker* list_predict_worker_ = nullptr;
    // The compression tab's list; the tab holds a list or one file (comp_file_), not both.
    std::vector<ListedFile> comp_list_;
    quint64 list_prediction_generation_ = 0;
    // The running batch: whether the tab's job is one, each file's percentage, the folder
    // chosen for all outputs (empty: beside each input).
    bool comp_batch_ = false;
    std::vector<int> batch_percent_;
    QString batch_folder_;
    std::vector<QThread*> retired_;
    // The file label's lines on the chosen file, and the preset sizes predicted for it.
    QString comp_details_;
    double comp_estimate_mb_ = 0.0;
    std::map<QString, qint64> predictions_;
    bool prediction_unavailable_ = false;
    quint64 prediction_generation_ = 0;
    // A tab's job runs from its start until its last signal has been handled; meanwhile the
    // tab's start button stays disabled, so each tab runs one job at a time.
    bool comp_running_ = false;
    bool split_running_ = false;
    // The suggested split folder, when this window made it for the folder dialog.
    QString made_split_folder_;

    FileDialogs dialogs_;
    // A close asked for while jobs run: once they have finished, or once they are cancelled.
    enum class Quitting { no, when_done, cancelling };
    Quitting quitting_ = Quitting::no;
    // The question asked on closing while jobs run, while it is open.
    QPointer<QMessageBox> close_question_;
    bool sized_ = false;
};

} // namespace folvane
