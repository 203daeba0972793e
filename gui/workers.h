// The two background jobs: each carries one engine call onto a thread of its own and reports
// back through signals only.
#pragma once

#include "folvane.h"

#include <QMetaType>
#include <QString>
#include <QThread>

#include <optional>

Q_DECLARE_METATYPE(folvane::CompressionResult)
Q_DECLARE_METATYPE(folvane::SplitResult)

namespace folvane {

// Makes the result records known to Qt so that queued signals can copy them. Idempotent.
void register_job_types();

class CompressWorker : public QThread {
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

class SplitWorker : public QThread {
    Q_OBJECT
public:
    SplitWorker(QString input_path, QString output_dir);

    const QString input_path;
    const QString output_dir;

signals:
    void progress(int percent);
    void finished(const folvane::SplitResult& result);
    void error(const QString& message);

protected:
    void run() override;
};

} // namespace folvane
