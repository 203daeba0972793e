// The files a running job reads and writes, so that a second job cannot write what another
// one still reads or writes.
#pragma once

#include <QString>

#include <vector>

namespace folvane {

struct BatchJob;

// One file, the numbered series "{prefix}{n}.pdf" that a per-page split writes, or the parts
// "{prefix}{i}_p{start}_p{end}{ext}" of a split into ranges or by size.
struct FileSet {
    enum Kind { file, pages, parts };
    QString folder; // absolute, normalised
    QString name;   // the file name, or the series' prefix
    Kind kind = file;
    bool series() const { return kind != file; }
};

FileSet single_file(const QString& path);
FileSet page_series(const QString& folder, const QString& input_path);
FileSet part_series(const QString& folder, const QString& input_path);

struct JobFiles {
    std::vector<FileSet> reads;
    std::vector<FileSet> writes;
};

JobFiles compression_files(const QString& input_path, const QString& output_path);
// `into_parts`: a split into ranges or by size, else one into pages.
// Every input the jobs read and every compressed file they write.
JobFiles batch_files(const std::vector<BatchJob>& jobs);
JobFiles split_files(const QString& input_path, const QString& output_dir, bool into_parts = false);

// A path shared in a way that breaks either job (one writes what the other reads or writes),
// or an empty text when the two can run side by side.
QString clash(const JobFiles& starting, const JobFiles& running);

} // namespace folvane
