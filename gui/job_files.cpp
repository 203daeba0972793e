/*
 * Works out whether a job about to start would touch a file that a running job reads or writes.
 * Each job is described by what it reads and what it writes, as sets that stand for one file or
 * for a series of pages or parts with a common folder and name prefix. clash() compares two such
 * descriptions by folder and name, so it also covers output that does not exist yet. It returns a
 * text naming the shared file, or an empty string.
 */
#include "job_files.h"

#include "folvane/folvane.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace folvane {

namespace {

// Symbolic links are resolved where the folder exists, so two spellings of one folder match.
QString normal_folder(const QString& folder) {
    const QString absolute = QFileInfo(folder.isEmpty() ? QString(".") : folder).absoluteFilePath();
    // Empty for a path that does not exist, so a folder not yet made is compared by its absolute
    // path.
    const QString canonical = QFileInfo(absolute).canonicalFilePath();
    return QDir::cleanPath(canonical.isEmpty() ? absolute : canonical);
}

#ifdef Q_OS_WIN
constexpr Qt::CaseSensitivity NAME_CASE = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity NAME_CASE = Qt::CaseSensitive;
#endif

bool in_series(const FileSet& series, const QString& name) {
    // Both names are folded where the platform ignores case, so the name checks see them in the
    // same form.
    const auto folded = [](const QString& text) {
        return (NAME_CASE == Qt::CaseInsensitive ? text.toCaseFolded() : text).toStdString();
    };
    return series.kind == FileSet::pages ? is_page_file_name(folded(series.name), folded(name))
                                         : is_part_file_name(folded(series.name), folded(name));
}

bool overlaps(const FileSet& a, const FileSet& b) {
    if (QString::compare(a.folder, b.folder, NAME_CASE) != 0)
        return false;
    // Two series meet only if kind and prefix agree; pages and parts of the same input may share a
    // folder.
    if (a.series() && b.series())
        return a.kind == b.kind && QString::compare(a.name, b.name, NAME_CASE) == 0;
    if (a.series())
        return in_series(a, b.name);
    if (b.series())
        return in_series(b, a.name);
    return QString::compare(a.name, b.name, NAME_CASE) == 0;
}

QString describe(const FileSet& set) {
    return QDir(set.folder).filePath(set.series() ? set.name + "*.pdf" : set.name);
}

} // namespace

FileSet single_file(const QString& path) {
    const QFileInfo info(path);
    return {normal_folder(info.path()), info.fileName(), FileSet::file};
}

FileSet page_series(const QString& folder, const QString& input_path) {
    return {normal_folder(folder),
            QString::fromStdString(page_file_prefix(input_path.toStdString())), FileSet::pages};
}

FileSet part_series(const QString& folder, const QString& input_path) {
    return {normal_folder(folder),
            QString::fromStdString(part_file_prefix(input_path.toStdString())), FileSet::parts};
}

JobFiles compression_files(const QString& input_path, const QString& output_path) {
    return {{single_file(input_path)}, {single_file(output_path)}};
}

JobFiles batch_files(const std::vector<BatchJob>& jobs) {
    JobFiles files;
    for (const BatchJob& job : jobs) {
        files.reads.push_back(single_file(QString::fromStdString(job.input_path)));
        files.writes.push_back(
            single_file(QString::fromStdString(output_or(job.output, default_output(job)))));
    }
    return files;
}

JobFiles split_files(const QString& input_path, const QString& output_dir, bool into_parts) {
    return {
        {single_file(input_path)},
        {into_parts ? part_series(output_dir, input_path) : page_series(output_dir, input_path)}};
}

// Two jobs may read the same file, so reads are never compared with reads; a write on either side
// is what makes a clash.
QString clash(const JobFiles& starting, const JobFiles& running) {
    for (const FileSet& written : starting.writes) {
        for (const FileSet& other : running.reads)
            if (overlaps(written, other))
                return describe(other);
        // A series can only be shown as a pattern ending in "*.pdf", so when the new job writes
        // one, the running job's set is named instead, which may be a single file.
        for (const FileSet& other : running.writes)
            if (overlaps(written, other))
                return describe(written.series() ? other : written);
    }
    for (const FileSet& read : starting.reads)
        for (const FileSet& other : running.writes)
            if (overlaps(read, other))
                return describe(read);
    return {};
}

} // namespace folvane
