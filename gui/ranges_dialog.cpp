#include "ranges_dialog.h"

#include "button_style.h"
#include "emoji.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace folvane {

InteractiveRangesDialog::InteractiveRangesDialog(int total_pages, QWidget* parent)
    : QDialog(parent), total_pages_(total_pages) {
    setWindowTitle("Custom Page Ranges Splitter");
    setMinimumSize(480, 420);
    page_ranges_.clear();
    init_ui();
}

void InteractiveRangesDialog::init_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);

    auto* info = new QLabel(QString("Document Total Pages: <b>%1</b><br>Specify how many parts to "
                                    "split into, and adjust start/end page numbers for each part:")
                                .arg(total_pages_));
    info->setStyleSheet("font-size: 13px; color: #2c3e50;");
    layout->addWidget(info);

    auto* parts_row = new QHBoxLayout();
    auto* parts_label = new QLabel("Number of Parts:");
    parts_label->setStyleSheet("font-weight: bold; font-size: 13px;");
    spin_parts_ = new QSpinBox();
    spin_parts_->setObjectName("spin_parts");
    spin_parts_->setRange(2, std::min(50, total_pages_));
    spin_parts_->setValue(std::min(3, total_pages_));
    spin_parts_->setStyleSheet("padding: 4px; font-size: 13px;");
    // Connected only now, so setting the range and first value rebuilds nothing.
    connect(spin_parts_, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &InteractiveRangesDialog::regenerate_rows);
    parts_row->addWidget(parts_label);
    parts_row->addWidget(spin_parts_);
    layout->addLayout(parts_row);

    auto* scroll = new QScrollArea();
    scroll->setWidgetResizable(true);
    auto* form_host = new QWidget();
    form_layout_ = new QFormLayout(form_host);
    scroll->setWidget(form_host);
    layout->addWidget(scroll);

    row_widgets_.clear();
    regenerate_rows();

    auto* buttons = new QHBoxLayout();
    auto* confirm = new EmojiButton(QString::fromUtf8("\u2705 Start Custom Split"));
    confirm->setObjectName("btn_confirm");
    confirm->setStyleSheet(button_sheet("background-color: #2ecc71; color: white; padding: 10px; "
                                        "font-weight: bold; border-radius: 5px; font-size: 14px;"));
    connect(confirm, &QPushButton::clicked, this, &InteractiveRangesDialog::validate_and_accept);
    auto* cancel = new QPushButton("Cancel");
    cancel->setObjectName("btn_cancel");
    cancel->setStyleSheet(button_sheet("background-color: #95a5a6; color: white; padding: 10px; "
                                       "border-radius: 5px; font-size: 14px;"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // A dialog makes its push buttons auto-default, so Enter in a page box would start the
    // split; Enter must only ever finish typing a number.
    for (QPushButton* b : {static_cast<QPushButton*>(confirm), cancel}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    buttons->addWidget(confirm);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
}

void InteractiveRangesDialog::regenerate_rows() {
    // takeRow, unlike takeAt, also drops the row itself, so no empty rows pile up in the form.
    while (form_layout_->rowCount() > 0) {
        const QFormLayout::TakeRowResult row = form_layout_->takeRow(0);
        for (QLayoutItem* item : {row.labelItem, row.fieldItem}) {
            if (!item)
                continue;
            if (QWidget* widget = item->widget())
                widget->deleteLater();
            delete item;
        }
    }
    row_widgets_.clear();

    const int parts = spin_parts_->value();
    const int per_part = std::max(1, total_pages_ / parts);
    for (int i = 0; i < parts; ++i) {
        const int first = i * per_part + 1;
        const int last = i == parts - 1 ? total_pages_ : std::min((i + 1) * per_part, total_pages_);

        auto* row = new QWidget();
        auto* row_layout = new QHBoxLayout(row);
        // No margins, so the boxes sit level with the row's label; the stretch keeps
        // " to Page " between its two boxes instead of in the middle of the row.
        row_layout->setContentsMargins(0, 0, 0, 0);
        auto* start_box = new QSpinBox();
        start_box->setRange(1, total_pages_);
        start_box->setValue(first);
        auto* end_box = new QSpinBox();
        end_box->setRange(1, total_pages_);
        end_box->setValue(last);
        row_layout->addWidget(start_box);
        row_layout->addWidget(new QLabel(" to Page "));
        row_layout->addWidget(end_box);
        row_layout->addStretch(1);

        form_layout_->addRow(QString("Part %1: Page ").arg(i + 1), row);
        row_widgets_.emplace_back(start_box, end_box);
    }
}

void InteractiveRangesDialog::validate_and_accept() {
    std::vector<PageRange> ranges;
    int prev_end = 0;
    int k = 0;
    for (const auto& [start_box, end_box] : row_widgets_) {
        ++k;
        const int start = start_box->value();
        const int end = end_box->value();
        if (start > end) {
            QMessageBox::warning(
                this, "Validation Error",
                QString("Part %1: Start page (%2) cannot be greater than End page (%3).")
                    .arg(k)
                    .arg(start)
                    .arg(end));
            return;
        }
        if (start <= prev_end) {
            QMessageBox::warning(
                this, "Validation Error",
                QString("Part %1: Start page (%2) overlaps with previous Part end page (%3).")
                    .arg(k)
                    .arg(start)
                    .arg(prev_end));
            return;
        }
        prev_end = end;
        ranges.push_back(PageRange{start, end});
    }
    page_ranges_ = std::move(ranges);
    accept();
}

} // namespace folvane
