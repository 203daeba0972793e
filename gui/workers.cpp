#include "workers.h"

#include <exception>
#include <utility>

namespace folvane {

void register_job_types() {
    qRegisterMetaType<CompressionResult>();
    qRegisterMetaType<SplitResult>();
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
                              target_mb, [this](int percent) { emit progress(percent); });
        emit finished(result);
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
                           [this](int percent) { emit progress(percent); });
        emit finished(result);
    } catch (const std::exception& e) {
        emit error(QString::fromStdString(e.what()));
    } catch (...) {
        emit error(QStringLiteral("Unknown error"));
    }
}

} // namespace folvane
