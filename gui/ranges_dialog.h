// The modal dialog in which the user cuts a document into page ranges.
#pragma once

#include "folvane/folvane.h"

#include <QDialog>

#include <utility>
#include <vector>

class QFormLayout;
class QSpinBox;

namespace folvane {

class InteractiveRangesDialog : public QDialog {
    Q_OBJECT
public:
    InteractiveRangesDialog(int total_pages, QWidget* parent = nullptr);

    // Empty until the user confirms rows that pass the checks; then one entry per row.
    const std::vector<PageRange>& page_ranges() const { return page_ranges_; }
    QSpinBox* spin_parts() const { return spin_parts_; }
    // First-page and last-page box of each row, in row order.
    const std::vector<std::pair<QSpinBox*, QSpinBox*>>& row_widgets() const { return row_widgets_; }

public slots:
    void regenerate_rows();
    void validate_and_accept();

private:
    void init_ui();

    const int total_pages_;
    std::vector<PageRange> page_ranges_;
    QSpinBox* spin_parts_ = nullptr;
    QFormLayout* form_layout_ = nullptr;
    std::vector<std::pair<QSpinBox*, QSpinBox*>> row_widgets_;
};

} // namespace folvane
