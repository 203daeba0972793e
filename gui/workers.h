// The two background jobs: each carries one engine call onto a thread of its own and reports
// back through signals only.
#pragma once

#include "folvane/folvane.h"

#include <QMetaType>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

Q_DECLARE_METATYPE(folvane::CompressionResult)
Q_DECLARE_METATYPE(folvane::SplitResult)
Q_DECLARE_METATYPE(std::vector<folvane::SizedPart>)
Q_DECLARE_METATYPE(std::vector<folvane::PageRange>)
Q_DECLARE_METATYPE(std::vector<std::int64_t>)
Q_DECLARE_METATYPE(folvane::BatchOutcome)
Q_DECLARE_METATYPE(std::vector<folvane::BatchOutcome>)

namespace folvane {

// Makes the result records known to Qt so that queued signals can copy them. Idempotent.
void register_job_types();

// A job that can be asked to stop: the engine then stops at its next report of progress and
// writes nothing, and the worker sends `cancelled` instead of `finished` or `error`.
class CancellableJob : public QThread {
    Q_OBJECT
public:
    // Any thread may ask; the worker's thread reads the request.
    void cancel() { cancel_requested_.store(true); }
    bool cancel_requested() const { return cancel_requested_.load(); }

signals:
    void cancelled();

protected:
    // The engine's progress callback: sends `progress`, or stops the engine when asked to.
    ProgressCallback reporter(const std::function<void(int)>& send);
    // Runs the engine call: a request to stop ends in `cancelled`, a failure in `fail` with
    // the message.
    void guarded_run(const std::function<void()>& job,
                     const std::function<void(const QString&)>& fail);
    // For engine calls that watch a flag instead of throwing from a callback.
    const std::atomic<bool>* cancel_flag() const { return &cancel_requested_; }

private:
    std::atomic<bool> cancel_requested_{false};
};

// Asks a worker of either kind to stop; anything else is left alone.
void request_cancel(QThread* worker);

class CompressWorker : public CancellableJob {
    Q_OBJECT
public:
    CompressWorker(QString input_path, QString output_path, std::optional<QString> preset,
                   std::optional<double> target_mb);

    // Written before start() and only read afterwards, so they need no lock.
    const QString input_path;
    const QString output_path;
    const std::optional<QString> preset;
    const std::optional<double> target_mb;

signals:
    void progress(int percent);
    // Hides QThread::finished on purpose: this one carries the record.
    void finished(const folvane::CompressionResult& result);
    void error(const QString& message);

protected:
    void run() override;
};

// One split of a file: one file per page, or one per page range.
class SplitWorker : public CancellableJob {
    Q_OBJECT
public:
    // One file per page.
    SplitWorker(QString input_path, QString output_dir);
    // One file per range; `max_bytes`, when above 0, is the limit the ranges were chosen to
    // stay under, which the report holds each part against.
    SplitWorker(QString input_path, QString output_dir, std::vector<PageRange> ranges,
                std::int64_t max_bytes = 0);

    const QString input_path;
    const QString output_dir;
    const std::vector<PageRange> ranges;
    const std::int64_t max_bytes = 0;
    bool into_parts() const { return !ranges.empty(); }

signals:
    void progress(int percent);
    // A split into pages ends in `finished`, one into parts in `parts_written`.
    void finished(const folvane::SplitResult& result);
    void parts_written(const std::vector<folvane::SizedPart>& parts);
    void error(const QString& message);

protected:
    void run() override;
};

// Works out the size each preset would give for the compression tab's file, or for each file
// of its list in turn. It writes nothing the user sees, so it is no job the window waits for
// on closing.
class PredictWorker : public CancellableJob {
    Q_OBJECT
public:
    explicit PredictWorker(std::vector<QString> paths);

    const std::vector<QString> paths;

signals:
    // One preset's figure for one file, as soon as it is known.
    void predicted(const QString& path, const QString& preset, qint64 bytes);
    // Sent when no figure came for a file (one that cannot be predicted).
    void unavailable(const QString& path);

protected:
    void run() override;
};

// Works out the parts of at most `max_bytes` each that a split by size would cut from a file,
// measured in memory: nothing is written.
class PlanWorker : public CancellableJob {
    Q_OBJECT
public:
    PlanWorker(QString input_path, std::int64_t max_bytes);

    const QString input_path;
    const std::int64_t max_bytes;

signals:
    void progress(int percent);
    void planned(const std::vector<folvane::SizedPart>& parts);
    void error(const QString& message);

protected:
    void run() override;
};

// Measures the parts that page ranges of a file would make, in memory: nothing is written.
class MeasureWorker : public CancellableJob {
    Q_OBJECT
public:
    MeasureWorker(QString input_path, std::vector<PageRange> ranges);

    const QString input_path;
    const std::vector<PageRange> ranges;

signals:
    // The sizes of `ranges`, in their order.
    void measured(const std::vector<folvane::PageRange>& ranges,
                  const std::vector<std::int64_t>& sizes);
    void error(const QString& message);

protected:
    void run() override;
};

// Compresses a list of files with run_batch. The batch calls back on its own threads, one call
// at a time; each call becomes a signal, which Qt queues to the window's thread.
class BatchWorker : public CancellableJob {
    Q_OBJECT
public:
    explicit BatchWorker(std::vector<BatchJob> jobs);

    const std::vector<BatchJob> jobs;

signals:
    void file_started(int index);
    void file_progress(int index, int percent);
    void file_done(const folvane::BatchOutcome& outcome);
    // Once every file has ended, done, failed or stopped: one outcome per job, in their order.
    void finished(const std::vector<folvane::BatchOutcome>& outcomes);
    void error(const QString& message);

protected:
    void run() override;
};

} // namespace folvane
