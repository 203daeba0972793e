/*
 * Lets the user edit one row of first and last page per part and, on confirmation, keeps the
 * checked ranges for the caller. Without a limit the rows start as an even split by page count.
 * With a limit, a background job first plans the parts; the planned rows and later edits then pass
 * through a short pause into measure_rows, whose results come back to show_sizes. Sizes and
 * failures are stored by page range, not by row, so they outlive edits and rebuilt rows.
 * Background threads stay in jobs_ until they have ended.
 */
#include "ranges_dialog.h"

#include "button_style.h"
#include "emoji.h"
#include "look.h"
#include "workers.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStringList>
#include <QVBoxLayout>

#include <algorithm>

namespace folvane {

namespace {

using RangeKey = std::pair<int, int>;

// Two rows with the same pages share one key, and a row edited back to earlier pages finds its
// size again without a new job.
RangeKey key_of(const PageRange& range) {
    return {range.start_p, range.end_p};
}

QString size_words(std::int64_t bytes) {
    return QString::fromStdString(format_size(bytes));
}

} // namespace

// Walks the ranges with `next` as the first page not yet covered. For 1–3 and 6–8 of 10 pages,
// `next` goes 1, 4, 9 and the gaps are "4–5" and "9–10".
QStringList pages_in_no_part(const std::vector<PageRange>& ranges, int total_pages) {
    QStringList gaps;
    const auto add = [&gaps](int first, int last) {
        // Neighbouring ranges give last = first - 1, which matches neither branch, so no gap is
        // added.
        if (first < last)
            gaps << QString("%1\u2013%2").arg(first).arg(last);
        else if (first == last)
            gaps << QString::number(first);
    };
    int next = 1;
    for (const PageRange& range : ranges) {
        add(next, range.start_p - 1);
        next = std::max(next, range.end_p + 1);
    }
    add(next, total_pages);
    return gaps;
}

namespace {

// How long typing may pause before the rows are measured: one job for a burst of edits.
constexpr int EDIT_PAUSE_MS = 250;

} // namespace

InteractiveRangesDialog::InteractiveRangesDialog(int total_pages, QWidget* parent)
    : QDialog(parent), total_pages_(total_pages) {
    setWindowTitle("Custom Page Ranges Splitter");
    setMinimumSize(480, 420);
    page_ranges_.clear();
    init_ui();
}

InteractiveRangesDialog::InteractiveRangesDialog(int total_pages, SizeLimit limit, QWidget* parent)
    : QDialog(parent), total_pages_(total_pages), limit_(std::move(limit)) {
    setWindowTitle("Custom Page Ranges Splitter");
    setMinimumSize(520, 420);
    register_job_types();
    // Single shot, and every start() begins the interval anew, so measure_rows runs once, after
    // the last edit of a burst.
    edit_pause_.setSingleShot(true);
    edit_pause_.setInterval(EDIT_PAUSE_MS);
    connect(&edit_pause_, &QTimer::timeout, this, &InteractiveRangesDialog::measure_rows);
    init_ui();
}

InteractiveRangesDialog::~InteractiveRangesDialog() {
    // A job stops at its next part; its object may only go once its thread has ended.
    cancel_jobs();
    // wait() blocks without running the event loop, so release_ended_jobs cannot change jobs_
    // during this loop.
    for (QThread* job : jobs_) {
        job->wait();
        delete job;
    }
}

void InteractiveRangesDialog::init_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);

    auto* info = new QLabel(QString("Document Total Pages: <b>%1</b><br>Specify how many parts to "
                                    "split into, and adjust start/end page numbers for each part:")
                                .arg(total_pages_));
    info->setStyleSheet(QString("font-size: 13px; color: %1;").arg(ink(this)));
    layout->addWidget(info);

    // The note and the fit button exist only with a limit; code that uses them must run only in
    // that mode or test the pointer, as set_tab_order does.
    if (limit_) {
        size_note_ = new QLabel();
        size_note_->setObjectName("size_note");
        size_note_->setWordWrap(true);
        size_note_->setStyleSheet(QString("font-size: 13px; color: %1;").arg(ink(this)));
        layout->addWidget(size_note_);
    }

    auto* parts_row = new QHBoxLayout();
    auto* parts_label = new QLabel("&Number of Parts:");
    parts_label->setStyleSheet("font-weight: bold; font-size: 13px;");
    spin_parts_ = new QSpinBox();
    spin_parts_->setObjectName("spin_parts");
    spin_parts_->setRange(2, std::min(50, total_pages_));
    spin_parts_->setValue(std::min(3, total_pages_));
    spin_parts_->setStyleSheet("padding: 4px; font-size: 13px;");
    // Connected only now, so setting the range and first value rebuilds nothing.
    connect(spin_parts_, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &InteractiveRangesDialog::regenerate_rows);
    parts_label->setBuddy(spin_parts_);
    parts_row->addWidget(parts_label);
    parts_row->addWidget(spin_parts_);
    if (limit_) {
        btn_fit_ = new QPushButton("Parts That Fit");
        btn_fit_->setObjectName("btn_fit");
        btn_fit_->setToolTip("Propose again the fewest parts that each stay under the limit");
        btn_fit_->setAutoDefault(false);
        connect(btn_fit_, &QPushButton::clicked, this, &InteractiveRangesDialog::use_plan);
        parts_row->addWidget(btn_fit_);
    }
    layout->addLayout(parts_row);

    auto* scroll = new QScrollArea();
    scroll->setWidgetResizable(true);
    // The rows' boxes take the focus; the area around them was a stop that showed nothing.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* form_host = new QWidget();
    form_layout_ = new QFormLayout(form_host);
    scroll->setWidget(form_host);
    layout->addWidget(scroll);

    // This must come before the buttons are made: start_planning sets planning_, which decides
    // below whether the confirm button starts enabled. Rows built here find no buttons yet, so the
    // tab order is set at the end of init_ui.
    row_widgets_.clear();
    if (limit_)
        start_planning();
    else
        regenerate_rows();

    auto* buttons = new QHBoxLayout();
    auto* confirm = new EmojiButton(QString::fromUtf8("\u2705 &Start Custom Split"));
    btn_confirm_ = confirm;
    confirm->setObjectName("btn_confirm");
    confirm->setStyleSheet(button_sheet("background-color: #2ecc71; color: white; padding: 10px; "
                                        "font-weight: bold; border-radius: 5px; font-size: 14px;"));
    connect(confirm, &QPushButton::clicked, this, &InteractiveRangesDialog::validate_and_accept);
    auto* cancel = new QPushButton("Cancel");
    btn_cancel_ = cancel;
    cancel->setObjectName("btn_cancel");
    cancel->setStyleSheet(button_sheet("background-color: #95a5a6; color: white; padding: 10px; "
                                       "border-radius: 5px; font-size: 14px;"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // A dialog makes its push buttons auto-default, so Enter in a page box would start the
    // split; Enter must only ever finish typing a number.
    for (QPushButton* b : {static_cast<QPushButton*>(confirm), cancel}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    // No rows to confirm until the parts are planned.
    confirm->setEnabled(!planning_);
    buttons->addWidget(confirm);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    set_tab_order();
}

void InteractiveRangesDialog::set_tab_order() {
    // Rows are rebuilt after the buttons exist, so Tab would reach them last.
    if (!btn_confirm_ || !btn_cancel_)
        return;
    // The order runs from the part count through the fit button and each row's two boxes to
    // confirm and cancel. Each call below links one neighbouring pair, so the whole chain is laid
    // again whenever the rows change.
    std::vector<QWidget*> order{spin_parts_};
    if (btn_fit_)
        order.push_back(btn_fit_);
    for (const auto& [start_box, end_box] : row_widgets_) {
        order.push_back(start_box);
        order.push_back(end_box);
    }
    order.push_back(btn_confirm_);
    order.push_back(btn_cancel_);
    for (size_t i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
}

// Replaces the rows by an even split for the current part count, discarding edited page numbers.
// It runs on each change of the count, and as the fallback when there is no plan to show.
void InteractiveRangesDialog::regenerate_rows() {
    const int parts = spin_parts_->value();
    // Whole-number division leaves a remainder that the last part takes: 10 pages in 3 parts give
    // 3 per part, so 1–3, 4–6 and 7–10.
    const int per_part = std::max(1, total_pages_ / parts);
    std::vector<PageRange> ranges;
    for (int i = 0; i < parts; ++i) {
        const int first = i * per_part + 1;
        const int last = i == parts - 1 ? total_pages_ : std::min((i + 1) * per_part, total_pages_);
        ranges.push_back({first, last});
    }
    build_rows(ranges);
}

// Every change to the number of rows goes through here, which keeps row_widgets_ and, with a
// limit, size_labels_ index for index with the form.
void InteractiveRangesDialog::build_rows(const std::vector<PageRange>& ranges) {
    // takeRow, unlike takeAt, also drops the row itself, so no empty rows pile up in the form.
    while (form_layout_->rowCount() > 0) {
        const QFormLayout::TakeRowResult row = form_layout_->takeRow(0);
        for (QLayoutItem* item : {row.labelItem, row.fieldItem}) {
            if (!item)
                continue;
            // The layout item only wraps its widget, so both must be released. The widget goes
            // later, from the event loop, in case one of its events is still being handled.
            if (QWidget* widget = item->widget())
                widget->deleteLater();
            delete item;
        }
    }
    // These pointers lead to boxes and labels that are about to be deleted, so they must go before
    // anything reads the rows again.
    row_widgets_.clear();
    size_labels_.clear();

    int k = 0;
    for (const PageRange& range : ranges) {
        auto* row = new QWidget();
        auto* row_layout = new QHBoxLayout(row);
        // No margins, so the boxes sit level with the row's label; the stretch keeps
        // " to Page " between its two boxes instead of in the middle of the row.
        row_layout->setContentsMargins(0, 0, 0, 0);
        auto* start_box = new QSpinBox();
        // The range and value are set before the boxes are connected, so filling a row triggers no
        // measuring; the end of build_rows does that once for all rows.
        start_box->setRange(1, total_pages_);
        start_box->setValue(range.start_p);
        auto* end_box = new QSpinBox();
        end_box->setRange(1, total_pages_);
        end_box->setValue(range.end_p);
        row_layout->addWidget(start_box);
        row_layout->addWidget(new QLabel(" to Page "));
        row_layout->addWidget(end_box);
        if (limit_) {
            auto* size = new QLabel();
            // Room for a long text is reserved, so the row does not shift as its label changes
            // from measuring to a size.
            size->setMinimumWidth(
                size->fontMetrics().horizontalAdvance("000.00 MB, over the limit"));
            row_layout->addSpacing(8);
            row_layout->addWidget(size);
            size_labels_.push_back(size);
            for (QSpinBox* box : {start_box, end_box})
                connect(box, QOverload<int>::of(&QSpinBox::valueChanged), this, [this] {
                    // A known size or the measuring text appears at once; only the background job
                    // waits for the typing to pause.
                    show_sizes();
                    edit_pause_.start();
                });
        }
        row_layout->addStretch(1);

        form_layout_->addRow(QString("Part %1: Page ").arg(++k), row);
        row_widgets_.emplace_back(start_box, end_box);
    }
    set_tab_order();
    if (limit_) {
        show_sizes();
        // Planned rows already have their sizes in sizes_, so the measuring that follows the pause
        // finds nothing to do for them.
        edit_pause_.start();
    }
}

// Locks the part count and the fit button while the plan is worked out, since a change of the
// count would build rows that the plan then replaces. on_planned or on_plan_failed unlocks the
// count again.
void InteractiveRangesDialog::start_planning() {
    planning_ = true;
    spin_parts_->setEnabled(false);
    btn_fit_->setEnabled(false);
    const QString limit = limit_words();
    size_note_->setText(QString("Working out the fewest parts of at most %1 each…").arg(limit));
    auto* job = new PlanWorker(limit_->pdf_path, limit_->max_bytes);
    connect(job, &PlanWorker::progress, this, [this, limit](int percent) {
        size_note_->setText(QString("Working out the fewest parts of at most %1 each… %2%")
                                .arg(limit)
                                .arg(percent));
    });
    connect(job, &PlanWorker::planned, this, &InteractiveRangesDialog::on_planned);
    connect(job, &PlanWorker::error, this, &InteractiveRangesDialog::on_plan_failed);
    start_job(job);
}

void InteractiveRangesDialog::on_planned(const std::vector<SizedPart>& parts) {
    planning_ = false;
    plan_.clear();
    QStringList too_big;
    for (const SizedPart& part : parts) {
        plan_.push_back(part.pages);
        // The planner's sizes go into the same store as measured ones, so untouched planned rows
        // are not measured a second time.
        sizes_[key_of(part.pages)] = part.size;
        // The note names such a part by its first page alone, and its wording takes the part to be
        // a single page.
        if (part.over_limit)
            too_big << QString::number(part.pages.start_p);
    }
    QString note = QString("Each part must stay under the limit of %1. The rows below are the "
                           "fewest parts that fit; sizes are measured as each part would be "
                           "written.")
                       .arg(limit_words());
    if (!too_big.isEmpty())
        note += QString(" %1 %2 bigger than the limit on its own: no split can bring it under.")
                    .arg(too_big.size() == 1 ? "Page " + too_big.front()
                                             : "Pages " + too_big.join(", "),
                         too_big.size() == 1 ? "is" : "are each");
    size_note_->setText(note);
    // More parts than the usual 50 may be needed to fit, and one is enough for a file that fits.
    const int count = static_cast<int>(plan_.size());
    // The range is only ever widened, so the current value stays valid and no valueChanged
    // rebuilds the rows here. With the usual 2 to 50, a plan of 73 parts gives 2 to 73 and a plan
    // of one part gives 1 to 50.
    spin_parts_->setRange(std::min(spin_parts_->minimum(), std::max(1, count)),
                          std::max(spin_parts_->maximum(), count));
    spin_parts_->setEnabled(true);
    btn_fit_->setEnabled(!plan_.empty());
    btn_confirm_->setEnabled(true);
    // While planning only Cancel could take the focus; Enter or Space should not cancel now.
    if (!focusWidget() || focusWidget() == btn_cancel_)
        btn_confirm_->setFocus();
    // An empty plan has no rows to offer, so the even split stands in for it.
    if (plan_.empty())
        regenerate_rows();
    else
        use_plan();
}

// The dialog stays usable without a plan: it falls back to even rows, which are still measured
// against the limit. The fit button stays disabled because plan_ is empty.
void InteractiveRangesDialog::on_plan_failed(const QString& message) {
    planning_ = false;
    size_note_->setText("Could not work out the parts that fit: " + message);
    spin_parts_->setEnabled(true);
    btn_confirm_->setEnabled(true);
    regenerate_rows();
}

// plan_ is left untouched by edits, so the button can bring the proposed rows back at any time
// after planning.
void InteractiveRangesDialog::use_plan() {
    if (plan_.empty())
        return;
    // The count follows the plan without proposing even rows for it.
    {
        const QSignalBlocker quiet(spin_parts_);
        spin_parts_->setValue(static_cast<int>(plan_.size()));
    }
    build_rows(plan_);
}

// Collects the ranges with neither a size nor a recorded failure. Being a set, it measures equal
// rows once, and rows whose first page lies after their last are skipped until they are corrected.
void InteractiveRangesDialog::measure_rows() {
    std::set<RangeKey> wanted;
    for (const auto& [start_box, end_box] : row_widgets_) {
        const RangeKey key{start_box->value(), end_box->value()};
        if (key.first <= key.second && !sizes_.count(key) && !unmeasurable_.count(key))
            wanted.insert(key);
    }
    // A running job for exactly these ranges is left alone, as restarting it would lose its
    // progress. If it measures 1–5 and 6–10 and the second row becomes 6–9, the sets differ and a
    // new job takes over both open ranges.
    if (wanted.empty() || (current_measure_ && wanted == measuring_))
        return;
    // The newest rows win: an earlier job still measuring is of no more use.
    if (current_measure_)
        current_measure_->cancel();
    std::vector<PageRange> ranges;
    for (const RangeKey& key : wanted)
        ranges.push_back({key.first, key.second});
    auto* job = new MeasureWorker(limit_->pdf_path, ranges);
    connect(job, &MeasureWorker::measured, this, &InteractiveRangesDialog::on_measured);
    // The ranges are captured by value, so a failure is charged to the job that had it, even when
    // a newer job has since replaced measuring_.
    connect(job, &MeasureWorker::error, this,
            [this, ranges](const QString& message) { on_measure_failed(ranges, message); });
    // The cancelled job stays in jobs_ until its thread ends; only the pointer to the newest one
    // moves on.
    current_measure_ = job;
    measuring_ = std::move(wanted);
    start_job(job);
}

// Sizes are matched to ranges by index, and the loop stops at the shorter list.
void InteractiveRangesDialog::on_measured(const std::vector<PageRange>& ranges,
                                          const std::vector<std::int64_t>& sizes) {
    // Sizes from a job that an edit overtook are still true, so they are kept too.
    for (size_t i = 0; i < ranges.size() && i < sizes.size(); ++i)
        sizes_[key_of(ranges[i])] = sizes[i];
    show_sizes();
}

// Marks every range of the failed job, so measure_rows does not try them again while this dialog
// lives and sizes_settled does not wait for them.
void InteractiveRangesDialog::on_measure_failed(const std::vector<PageRange>& ranges,
                                                const QString& message) {
    for (const PageRange& range : ranges)
        unmeasurable_.insert(key_of(range));
    size_note_->setText("Could not measure the parts: " + message);
    show_sizes();
}

// Redraws each label from the stored results alone and starts no job, so it can be called after
// any change.
void InteractiveRangesDialog::show_sizes() {
    for (size_t i = 0; i < row_widgets_.size() && i < size_labels_.size(); ++i) {
        const RangeKey key{row_widgets_[i].first->value(), row_widgets_[i].second->value()};
        QLabel* label = size_labels_[i];
        QString words;
        QString colour = "#7f8c8d";
        // The order of these cases matters: a reversed row has no size at all, and a known size
        // wins over a failure recorded for the same range.
        if (key.first > key.second) {
            words = QString::fromUtf8("\u2014");
        } else if (const auto known = sizes_.find(key); known != sizes_.end()) {
            // A part of exactly the limit counts as fitting.
            const bool fits = known->second <= limit_->max_bytes;
            words = size_words(known->second) +
                    (fits ? QString::fromUtf8(" \u2713") : QString(", over the limit"));
            colour = fits ? "#27ae60" : "#c0392b";
        } else if (unmeasurable_.count(key)) {
            words = "size unknown";
        } else {
            words = QString::fromUtf8("measuring\u2026");
        }
        label->setText(words);
        label->setStyleSheet(QString("font-size: 13px; color: %1;").arg(colour));
    }
}

// Uses the same test as measure_rows, so it turns true when no row is left to measure. Reversed
// rows count as settled because they are never measured.
bool InteractiveRangesDialog::sizes_settled() const {
    if (!limit_)
        return true;
    if (planning_)
        return false;
    for (const auto& [start_box, end_box] : row_widgets_) {
        const RangeKey key{start_box->value(), end_box->value()};
        if (key.first <= key.second && !sizes_.count(key) && !unmeasurable_.count(key))
            return false;
    }
    return true;
}

QString InteractiveRangesDialog::limit_words() const {
    return limit_->words.isEmpty() ? size_words(limit_->max_bytes) : limit_->words;
}

// The job is listed and connected before it starts, so even one that ends at once is found and
// released. From here on the dialog owns it.
void InteractiveRangesDialog::start_job(QThread* job) {
    jobs_.push_back(job);
    connect(job, &QThread::finished, this, &InteractiveRangesDialog::release_ended_jobs);
    job->start();
}

// Checks the whole list instead of asking which thread sent the signal, so one call may release
// several jobs and a later call may find none.
void InteractiveRangesDialog::release_ended_jobs() {
    for (auto it = jobs_.begin(); it != jobs_.end();) {
        QThread* job = *it;
        if (!job->isFinished()) {
            ++it;
            continue;
        }
        // isFinished() is already true while the thread sends its last signal; wait() lets
        // it leave run() completely before the object goes.
        job->wait();
        // Only the newest job clears this state; an overtaken job that ends later must not wipe
        // what its successor is measuring. The pointer is reset before the delete so that it never
        // dangles.
        if (job == current_measure_) {
            current_measure_ = nullptr;
            measuring_.clear();
        }
        delete job;
        it = jobs_.erase(it);
    }
}

// Only asks the jobs to stop and does not wait; their threads are released later, by
// release_ended_jobs or the destructor. Stopping the timer keeps a pending edit from starting a
// new job.
void InteractiveRangesDialog::cancel_jobs() {
    edit_pause_.stop();
    for (QThread* job : jobs_)
        request_cancel(job);
}

// Both accept() and reject() end up here, so confirming, Cancel and Escape all stop the background
// work.
void InteractiveRangesDialog::done(int result) {
    // Sizes are of no use once the dialog has ended.
    cancel_jobs();
    QDialog::done(result);
}

// Checks the rows in order and stops at the first problem, leaving the dialog open and
// page_ranges_ unchanged. Rows that pass are ascending and apart, as pages_in_no_part needs.
void InteractiveRangesDialog::validate_and_accept() {
    std::vector<PageRange> ranges;
    int prev_end = 0;
    int k = 0;
    for (const auto& [start_box, end_box] : row_widgets_) {
        ++k;
        const int start = start_box->value();
        const int end = end_box->value();
        if (start > end) {
            QMessageBox::warning(
                this, "Validation Error",
                QString("Part %1: Start page (%2) cannot be greater than End page (%3).")
                    .arg(k)
                    .arg(start)
                    .arg(end));
            return;
        }
        // prev_end starts at 0, so the first row may begin at page 1. After 1–5, a row starting at
        // 5 is refused and one starting at 6 passes; a row that belongs before its predecessor is
        // refused too.
        if (start <= prev_end) {
            QMessageBox::warning(
                this, "Validation Error",
                QString("Part %1: Start page (%2) overlaps with previous Part end page (%3).")
                    .arg(k)
                    .arg(start)
                    .arg(prev_end));
            return;
        }
        prev_end = end;
        ranges.push_back(PageRange{start, end});
    }
    const QStringList left_out = pages_in_no_part(ranges, total_pages_);
    if (!left_out.isEmpty()) {
        // Singular wording needs one entry that is a single page: "9" gives "Page 9 is", while the
        // run "4–5" contains the en dash and gives "Pages 4–5 are".
        const bool one = left_out.size() == 1 && !left_out.front().contains(QChar(0x2013));
        QMessageBox ask(QMessageBox::Warning, "Pages Left Out",
                        QString("%1 %2 in no part and will be left out of the split.\n\nSplit "
                                "anyway?")
                            .arg(one ? "Page " + left_out.front() : "Pages " + left_out.join(", "),
                                 one ? "is" : "are"),
                        QMessageBox::Yes | QMessageBox::No, this);
        ask.button(QMessageBox::Yes)->setText("Split Anyway");
        ask.button(QMessageBox::No)->setText("Go Back");
        ask.setDefaultButton(QMessageBox::No);
        // Escape or closing the box counts as going back, so pages are left out only after an
        // explicit choice.
        ask.setEscapeButton(QMessageBox::No);
        if (ask.exec() != QMessageBox::Yes)
            return;
    }
    // Stored before accept() ends the dialog, so a caller that sees it accepted finds the ranges
    // ready.
    page_ranges_ = std::move(ranges);
    accept();
}

} // namespace folvane
