#include "workers.h"

#include <exception>
#include <utility>

namespace folvane {

void register_job_types() {
    qRegisterMetaType<CompressionResult>();
    qRegisterMetaType<SplitResult>();
}

void request_cancel(QThread* worker) {
    if (auto* job = qobject_cast<CancellableJob*>(worker))
        job->cancel();
}

ProgressCallback CancellableJob::reporter(const std::function<void(int)>& send) {
    return [this, send](int percent) {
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
    try {
        const CompressionResult result =
            compress_pdf_file(input_path.toStdString(), output_path.toStdString(),
                              preset ? preset->toStdString() : std::string(DEFAULT_PRESET),
                              target_mb, reporter([this](int percent) { emit progress(percent); }));
        emit finished(result);
    } catch (const Cancelled&) {
        emit cancelled();
    } catch (const std::exception& e) {
        emit error(QString::fromStdString(e.what()));
    } catch (...) {
        emit error(QStringLiteral("Unknown error"));
    }
}

SplitWorker::SplitWorker(QString input_path, QString output_dir)
    : input_path(std::move(input_path)), output_dir(std::move(output_dir)) {}

void SplitWorker::run() {
    try {
        const SplitResult result =
            split_pdf_file(input_path.toStdString(), output_dir.toStdString(),
                           reporter([this](int percent) { emit progress(percent); }));
        emit finished(result);
    } catch (const Cancelled&) {
        emit cancelled();
    } catch (const std::exception& e) {
        emit error(QString::fromStdString(e.what()));
    } catch (...) {
        emit error(QStringLiteral("Unknown error"));
    }
}

PredictWorker::PredictWorker(QString input_path) : input_path(std::move(input_path)) {}

void PredictWorker::run() {
    const auto sizes = predict_preset_sizes(
        input_path.toStdString(),
        [this](const std::string& preset, std::int64_t bytes) {
            emit predicted(QString::fromStdString(preset), bytes);
        },
        cancel_flag());
    if (sizes.empty() && !cancel_requested())
        emit unavailable();
}

} // namespace folvane
