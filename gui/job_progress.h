// What a running job's line says beside its bar: whose job it is, which step of a target
// ladder it is on, and the time left once it can be told.
#pragma once

#include <QElapsedTimer>
#include <QString>

namespace folvane {

class JobProgress {
public:
    // `steps` > 1 for a ladder whose every step reports its own run up to 100 %.
    void start(const QString& file_name, int steps);
    // Takes the engine's value; a value below the last one starts the next step.
    void report(int percent);
    // Ms since the start, for tests that play a job through.
    void report_at(int percent, qint64 elapsed_ms);
    int step() const { return step_; }
    // The bar's value. A ladder's steps share the bar, so it never falls back; it fills at the
    // end when the ladder stops early.
    int percent() const { return ((step_ - 1) * 100 + last_) / steps_; }
    // "trip.pdf", "trip.pdf · step 2 of up to 5 · about 40 s left in this step".
    QString words() const;

private:
    QString file_name_;
    int steps_ = 1;
    int step_ = 1;
    int last_ = 0;
    QElapsedTimer clock_;
    qint64 step_started_ms_ = 0;
    qint64 now_ms_ = 0;
};

// "about 40 s", "about 3 min".
QString time_words(qint64 ms);

} // namespace folvane
