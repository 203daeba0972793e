// The modal dialog in which the user cuts a document into page ranges.
#pragma once

#include "folvane/folvane.h"

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

class QFormLayout;
class QLabel;
class QPushButton;
class QSpinBox;
class QThread;

namespace folvane {

class MeasureWorker;
class PlanWorker;

// The file whose parts must each stay within a number of bytes.
struct SizeLimit {
    QString pdf_path;
    std::int64_t max_bytes = 0;
    QString words; // the limit as the user gave it ("0.5 MB"); by default its size in bytes
};

// The pages that no range holds, as runs: "1–4", "9". Ranges are ascending and apart.
QStringList pages_in_no_part(const std::vector<PageRange>& ranges, int total_pages);

class InteractiveRangesDialog : public QDialog {
    Q_OBJECT
public:
    InteractiveRangesDialog(int total_pages, QWidget* parent = nullptr);
    // Proposes the fewest parts of `limit.pdf_path` that each fit the limit, worked out in the
    // background, and shows every row's size as written and whether it fits; edited rows are
    // measured again in the background.
    InteractiveRangesDialog(int total_pages, SizeLimit limit, QWidget* parent = nullptr);
    ~InteractiveRangesDialog() override;

    // Empty until the user confirms rows that pass the checks; then one entry per row.
    const std::vector<PageRange>& page_ranges() const { return page_ranges_; }
    QSpinBox* spin_parts() const { return spin_parts_; }
    // First-page and last-page box of each row, in row order.
    const std::vector<std::pair<QSpinBox*, QSpinBox*>>& row_widgets() const { return row_widgets_; }
    // With a limit: each row's size line, in row order; without one, empty.
    const std::vector<QLabel*>& size_labels() const { return size_labels_; }
    // True once the parts are planned and every row's size is known or cannot be: always
    // true without a limit.
    bool sizes_settled() const;

public slots:
    void regenerate_rows();
    void validate_and_accept();
    void done(int result) override;

private:
    void init_ui();
    // Replaces all rows by `ranges`.
    void build_rows(const std::vector<PageRange>& ranges);
    void start_planning();
    void on_planned(const std::vector<SizedPart>& parts);
    void on_plan_failed(const QString& message);
    void use_plan();
    // Measures, in one background job, the rows whose sizes are not known yet; the job of an
    // earlier edit is cancelled.
    void measure_rows();
    void on_measured(const std::vector<PageRange>& ranges, const std::vector<std::int64_t>& sizes);
    void on_measure_failed(const std::vector<PageRange>& ranges, const QString& message);
    void show_sizes();
    // Releases the background jobs whose threads have ended.
    void release_ended_jobs();
    void start_job(QThread* job);
    QString limit_words() const;
    void cancel_jobs();
    void set_tab_order();

    const int total_pages_;
    std::vector<PageRange> page_ranges_;
    QSpinBox* spin_parts_ = nullptr;
    QFormLayout* form_layout_ = nullptr;
    std::vector<std::pair<QSpinBox*, QSpinBox*>> row_widgets_;

    // With a limit only.
    std::optional<SizeLimit> limit_;
    QLabel* size_note_ = nullptr;
    QPushButton* btn_fit_ = nullptr;
    QPushButton* btn_confirm_ = nullptr;
    QPushButton* btn_cancel_ = nullptr;
    std::vector<QLabel*> size_labels_;
    std::vector<PageRange> plan_;
    bool planning_ = false;
    // Sizes known so far, by first and last page; ranges that could not be measured.
    std::map<std::pair<int, int>, std::int64_t> sizes_;
    std::set<std::pair<int, int>> unmeasurable_;
    // Ranges the newest measuring job works on; edits in quick succession start one job.
    std::set<std::pair<int, int>> measuring_;
    QTimer edit_pause_;
    // Owned; released only after their threads have ended.
    std::vector<QThread*> jobs_;
    MeasureWorker* current_measure_ = nullptr;
};

} // namespace folvane
