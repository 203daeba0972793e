/*
 * Runs the engine's long calls on threads of their own and turns their callbacks, results and
 * failures into signals. A constructor fixes a worker's input, and run() makes the call on the new
 * thread. Compressing, splitting, planning, measuring and batches go through guarded_run, which
 * turns exceptions into signals; prediction loops over its files without it. A stop request
 * travels through one atomic flag: reporter() checks it at progress calls and throws Cancelled,
 * while the batch and prediction calls get a pointer to the flag.
 */
#include "workers.h"

#include <exception>
#include <utility>

namespace folvane {

void register_job_types() {
    qRegisterMetaType<CompressionResult>();
    qRegisterMetaType<SplitResult>();
    qRegisterMetaType<std::vector<SizedPart>>();
    qRegisterMetaType<std::vector<PageRange>>();
    qRegisterMetaType<std::vector<std::int64_t>>();
    qRegisterMetaType<BatchOutcome>();
    qRegisterMetaType<std::vector<BatchOutcome>>();
}

// The cast gives null for a null pointer or another kind of thread, so both are ignored. It only
// sets the flag and does not wait for the worker to end.
void request_cancel(QThread* worker) {
    if (auto* job = qobject_cast<CancellableJob*>(worker))
        job->cancel();
}

// An exception that left a thread's run() would end the whole program, so what `job` throws
// becomes a signal here. `fail` is passed in because the `error` signals belong to the subclasses,
// not to this base.
void CancellableJob::guarded_run(const std::function<void()>& job,
                                 const std::function<void(const QString&)>& fail) {
    try {
        job();
    } catch (const Cancelled&) {
        emit cancelled();
    } catch (const std::exception& e) {
        fail(QString::fromStdString(e.what()));
    } catch (...) {
        fail(QStringLiteral("Unknown error"));
    }
}

ProgressCallback CancellableJob::reporter(const std::function<void(int)>& send) {
    // `send` is captured by copy: the caller's function is a temporary that may be gone when the
    // engine calls back.
    return [this, send](int percent) {
        // Checked before sending, so a stop seen at 40 percent throws and that 40 is not reported.
        // The throw has to unwind into guarded_run, so use this callback only inside it.
        if (cancel_requested())
            throw Cancelled();
        send(percent);
    };
}

CompressWorker::CompressWorker(QString input_path, QString output_path,
                               std::optional<QString> preset, std::optional<double> target_mb)
    : input_path(std::move(input_path)), output_path(std::move(output_path)),
      preset(std::move(preset)), target_mb(target_mb) {}

void CompressWorker::run() {
    guarded_run(
        [&] {
            const CompressionResult result = compress_pdf_file(
                input_path.toStdString(), output_path.toStdString(),
                preset ? preset->toStdString() : std::string(DEFAULT_PRESET), target_mb,
                reporter([this](int percent) { emit progress(percent); }));
            emit finished(result);
        },
        [this](const QString& message) { emit error(message); });
}

SplitWorker::SplitWorker(QString input_path, QString output_dir)
    : input_path(std::move(input_path)), output_dir(std::move(output_dir)) {}

// An empty `ranges` makes this the same as a split into pages, since run() chooses by that alone.
SplitWorker::SplitWorker(QString input_path, QString output_dir, std::vector<PageRange> ranges,
                         std::int64_t max_bytes)
    : input_path(std::move(input_path)), output_dir(std::move(output_dir)),
      ranges(std::move(ranges)), max_bytes(max_bytes) {}

void SplitWorker::run() {
    guarded_run(
        [&] {
            const std::string input = input_path.toStdString();
            const std::string folder = output_dir.toStdString();
            if (!ranges.empty()) {
                // Cutting ranges reports no progress: the bar shows only that it runs.
                const std::vector<std::string> written = split_pdf_by_ranges(input, ranges, folder);
                std::vector<SizedPart> parts;
                // Pairs each written file with the range at the same index; the double bound keeps
                // both lookups in range if the counts differ.
                for (size_t i = 0; i < written.size() && i < ranges.size(); ++i)
                    parts.push_back({written[i], ranges[i], file_size_of(written[i]), false, {}});
                emit parts_written(parts);
                // Leaves only the lambda, and keeps a split into parts from going on to split into
                // pages as well.
                return;
            }
            const SplitResult result =
                split_pdf_file(input_path.toStdString(), output_dir.toStdString(),
                               reporter([this](int percent) { emit progress(percent); }));
            emit finished(result);
        },
        [this](const QString& message) { emit error(message); });
}

PlanWorker::PlanWorker(QString input_path, std::int64_t max_bytes)
    : input_path(std::move(input_path)), max_bytes(max_bytes) {}

void PlanWorker::run() {
    guarded_run(
        [&] {
            const std::vector<SizedPart> parts =
                plan_split_by_size(input_path.toStdString(), max_bytes,
                                   reporter([this](int percent) { emit progress(percent); }));
            emit planned(parts);
        },
        [this](const QString& message) { emit error(message); });
}

MeasureWorker::MeasureWorker(QString input_path, std::vector<PageRange> ranges)
    : input_path(std::move(input_path)), ranges(std::move(ranges)) {}

void MeasureWorker::run() {
    guarded_run(
        [&] {
            // The progress figures are dropped, but the callback is still needed: it is where a
            // stop request is noticed.
            const std::vector<std::int64_t> sizes =
                measure_parts(input_path.toStdString(), ranges, reporter([](int) {}));
            emit measured(ranges, sizes);
        },
        [this](const QString& message) { emit error(message); });
}

BatchWorker::BatchWorker(std::vector<BatchJob> jobs) : jobs(std::move(jobs)) {}

void BatchWorker::run() {
    guarded_run(
        [&] {
            BatchControl control;
            control.on_start = [this](std::size_t index) {
                emit file_started(static_cast<int>(index));
            };
            control.on_progress = [this](std::size_t index, int percent) {
                emit file_progress(static_cast<int>(index), percent);
            };
            control.on_outcome = [this](const BatchOutcome& outcome) { emit file_done(outcome); };
            // The callbacks above do not check for a stop; the batch learns of it from this flag.
            // When run_batch returns normally, `finished` carries its outcomes even after a stop.
            control.stop = cancel_flag();
            const std::vector<BatchOutcome> outcomes = run_batch(jobs, control);
            emit finished(outcomes);
        },
        [this](const QString& message) { emit error(message); });
}

PredictWorker::PredictWorker(std::vector<QString> paths) : paths(std::move(paths)) {}

void PredictWorker::run() {
    for (const QString& path : paths) {
        // A stop between files ends the run silently, with no `cancelled` signal.
        if (cancel_requested())
            return;
        const auto sizes = predict_preset_sizes(
            path.toStdString(),
            [this, &path](const std::string& preset, std::int64_t bytes) {
                emit predicted(path, QString::fromStdString(preset), bytes);
            },
            cancel_flag());
        // An empty result after a stop says nothing about the file, so it is not reported as
        // unavailable.
        if (sizes.empty() && !cancel_requested())
            emit unavailable(path);
    }
}

} // namespace folvane
