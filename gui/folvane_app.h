// The main window: two tabs (compress, split), file selection by dialog or drop, and the
// background jobs with their results.
#pragma once

#include "folvane.h"

#include <QMainWindow>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QThread;

namespace folvane {

class CompressWorker;
class SplitWorker;
struct JobFiles;

// The file dialogs the window asks through. The defaults are QFileDialog's; tests answer
// with their own functions so that no dialog blocks them.
struct FileDialogs {
    // parent, caption, start folder or suggested path, filter
    std::function<QString(QWidget*, const QString&, const QString&, const QString&)> open_file;
    std::function<QString(QWidget*, const QString&, const QString&, const QString&)> save_file;
    // parent, caption, start folder
    std::function<QString(QWidget*, const QString&, const QString&)> existing_dir;
};
FileDialogs standard_file_dialogs();

class FolvaneApp : public QMainWindow {
    Q_OBJECT
public:
    FolvaneApp();
    ~FolvaneApp() override;

    void set_file_dialogs(FileDialogs dialogs) { dialogs_ = std::move(dialogs); }

    const std::optional<QString>& comp_file() const { return comp_file_; }
    const std::optional<QString>& split_file() const { return split_file_; }
    int comp_total_pages() const { return comp_total_pages_; }
    CompressWorker* comp_worker() const { return comp_worker_; }
    SplitWorker* split_worker() const { return split_worker_; }

public slots:
    void toggle_mode();
    void browse_comp_file();
    void set_comp_file(const QString& path);
    void browse_split_file();
    void set_split_file(const QString& path);

    void start_compression();
    void on_comp_finished(const folvane::CompressionResult& result);
    void on_comp_error(const QString& message);
    void start_splitting();
    void on_split_finished(const folvane::SplitResult& result);
    void on_split_error(const QString& message);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private slots:
    void on_thread_ended();

private:
    void init_ui();
    // Every worker whose thread has not ended yet, current and replaced.
    std::vector<QThread*> running_workers() const;
    // Refuses (with a box) a job that would write what a running job reads or writes.
    bool refuse_clashing_job(const JobFiles& files);
    // Keeps a replaced worker until its thread has ended, then releases it.
    void retire(QThread* worker);
    void show_folder(const QString& folder);
    // Runs the ranges dialog and the custom split; true when a split was written.
    bool offer_custom_split();

    QTabWidget* tabs = nullptr;
    QLabel* comp_file_label = nullptr;
    QRadioButton* radio_preset = nullptr;
    QComboBox* combo_preset = nullptr;
    QRadioButton* radio_target = nullptr;
    QDoubleSpinBox* spin_target = nullptr;
    QPushButton* btn_compress = nullptr;
    QProgressBar* comp_progress = nullptr;
    QLabel* comp_status = nullptr;
    QLabel* split_file_label = nullptr;
    QPushButton* btn_split = nullptr;
    QProgressBar* split_progress = nullptr;
    QLabel* split_status = nullptr;

    std::optional<QString> comp_file_;
    std::optional<QString> split_file_;
    int comp_total_pages_ = 0;
    // Owned; released only after their threads have ended.
    CompressWorker* comp_worker_ = nullptr;
    SplitWorker* split_worker_ = nullptr;
    std::vector<QThread*> retired_;

    FileDialogs dialogs_;
    bool closing_ = false;
};

} // namespace folvane
