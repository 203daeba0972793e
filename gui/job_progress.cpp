/*
 * Turns percentage reports into a status line with a guess of the time left. start resets the
 * counters, each report updates them and words only reads them, so the text is as fresh as the
 * last report.
 */
#include "job_progress.h"

#include <algorithm>
#include <cmath>

namespace folvane {

namespace {

// Below these a guess of the time left swings too much to be worth showing.
constexpr int MIN_PERCENT = 5;
constexpr qint64 MIN_ELAPSED_MS = 1500;

} // namespace

QString time_words(qint64 ms) {
    const qint64 seconds = std::max<qint64>(1, (ms + 999) / 1000);
    // From 10 s on the value is rounded up to a multiple of five, so 41 s reads "about 45 s".
    if (seconds < 60)
        return QString("about %1 s").arg(seconds < 10 ? seconds : (seconds + 4) / 5 * 5);
    return QString("about %1 min").arg(static_cast<qint64>(std::ceil(seconds / 60.0)));
}

void JobProgress::start(const QString& file_name, int steps) {
    file_name_ = file_name;
    steps_ = std::max(1, steps);
    step_ = 1;
    last_ = 0;
    step_started_ms_ = 0;
    now_ms_ = 0;
    clock_.start();
}

void JobProgress::report(int percent) {
    report_at(percent, clock_.isValid() ? clock_.elapsed() : 0);
}

void JobProgress::report_at(int percent, qint64 elapsed_ms) {
    if (percent < last_ && step_ < steps_) {
        ++step_;
        // The new step is timed from the old step's last report, the closest known moment to its
        // start.
        step_started_ms_ = now_ms_;
    }
    last_ = percent;
    now_ms_ = elapsed_ms;
}

QString JobProgress::words() const {
    QString line = file_name_;
    if (steps_ > 1)
        line += QString(" · step %1 of up to %2").arg(step_).arg(steps_);
    const qint64 spent = now_ms_ - step_started_ms_;
    if (last_ >= MIN_PERCENT && last_ < 100 && spent >= MIN_ELAPSED_MS) {
        // 10 s spent at 25 % gives 10 * 75 / 25 = 30 s left.
        const qint64 left = spent * (100 - last_) / last_;
        line += " · " + time_words(left) + (steps_ > 1 ? " left in this step" : " left");
    }
    return line;
}

} // namespace folvane
