#include "folvane_app.h"

#include "busy_cursor.h"
#include "button_style.h"
#include "emoji.h"
#include "look.h"
#include "resource_path.h"
#include "utf8_text.h"
#include "workers.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <utility>

namespace folvane {

namespace {

// Opens the file to refuse encrypted or unreadable ones (each with its box), to count its
// pages and to learn whether it is signed. Releases the wait cursor before any box.
std::optional<PdfInfo> read_file_info(QWidget* parent, const QString& path, BusyCursor& busy) {
    try {
        const PdfInfo info = inspect_pdf(path.toStdString());
        if (info.encrypted) {
            busy.release();
            QMessageBox::warning(parent, "Encrypted File",
                                 "This PDF is password protected. Please unlock it first.");
            return std::nullopt;
        }
        return info;
    } catch (const std::exception& e) {
        busy.release();
        QMessageBox::critical(parent, "File Error", "Cannot open PDF: " + text(e.what()));
        return std::nullopt;
    }
}

const char* const NO_FILE_TIP = "Choose a PDF file first.";
const char* const COMPRESS_ONE = "⚡ &Compress PDF Now";
const char* const COMP_PROMPT = "Drag & Drop PDF file here or click to browse";
const char* const COMP_PROMPT_SHEET = "border: 2px dashed #3498db; border-radius: 10px; padding: "
                                      "16px; font-size: 13px; background: #f7f9fa; color: #7f8c8d;";

// How the window names a preset: alone, and as a choice in the list.
struct PresetWords {
    QString name;
    QString choice;
};

PresetWords preset_words(const std::string& preset) {
    if (preset == "low")
        return {"Low", "Low (Preserve High Quality)"};
    if (preset == "high")
        return {"High", "High (Smallest File Size)"};
    return {"Medium", "Medium (Recommended - Balanced size & quality)"};
}

// "1 Page", "3 Pages".
QString counted(int count, const char* one, const char* many) {
    return QString("%1 %2").arg(count).arg(count == 1 ? one : many);
}

QPushButton* cancel_button(const char* name) {
    auto* button = new QPushButton("Cancel");
    button->setObjectName(name);
    button->setStyleSheet(button_sheet("background-color: #95a5a6; color: white; padding: 4px "
                                       "14px; border-radius: 5px; font-size: 12px; "
                                       "font-weight: bold;"));
    button->hide();
    return button;
}

// A running job's bar with its Cancel button beside it.
QHBoxLayout* job_row(QProgressBar* bar, QPushButton* cancel) {
    auto* row = new QHBoxLayout();
    row->addWidget(bar, 1);
    row->addWidget(cancel);
    return row;
}

// A size in MB (a compression's target, a split's part limit), disabled until its radio
// button is chosen.
QDoubleSpinBox* megabytes_box(const char* name) {
    auto* box = new QDoubleSpinBox();
    box->setObjectName(name);
    box->setRange(0.5, 500.0);
    box->setValue(9.0);
    box->setSuffix(" MB");
    box->setSingleStep(0.5);
    box->setEnabled(false);
    box->setStyleSheet("padding: 4px; font-size: 12px;");
    return box;
}

// The label of a running job's file and progress, above its bar.
QLabel* job_label(const char* name) {
    auto* label = new QLabel();
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet("font-size: 12px; color: #7f8c8d;");
    label->hide();
    return label;
}

// A tab's page that scrolls when the window is lower than the page: at 200 % scaling a
// 768-pixel screen is 384 pixels high. It asks for the page's whole size, where QScrollArea
// would cap it at 24 lines, and never for less than the page's width, so nothing is cut.
class PageScroll : public QScrollArea {
public:
    explicit PageScroll(QWidget* page) {
        setObjectName(page->objectName() + "_scroll");
        setWidget(page);
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The area itself is no stop for Tab: the widgets on the page are.
        setFocusPolicy(Qt::NoFocus);
    }
    QSize sizeHint() const override { return widget()->sizeHint(); }
    QSize minimumSizeHint() const override {
        return {widget()->minimumSizeHint().width() + verticalScrollBar()->sizeHint().width(),
                4 * fontMetrics().height()};
    }

protected:
    void showEvent(QShowEvent* event) override {
        seen_height_ = widget()->sizeHint().height();
        QScrollArea::showEvent(event);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A page that grew (a chosen file's lines, a job's bar) makes the window taller, as far
        // as the screen allows; the rest scrolls.
        if (watched == widget() && event->type() == QEvent::LayoutRequest)
            QTimer::singleShot(0, this, [this] { grow_window(); });
        return QScrollArea::eventFilter(watched, event);
    }

private:
    void grow_window() {
        QWidget* top = window();
        if (!isVisible() || !top->isVisible())
            return;
        // Only by what the page grew since it was last seen: a window the user made smaller
        // stays so until its page gets longer.
        const int hint = widget()->sizeHint().height();
        const int grew = hint - seen_height_;
        seen_height_ = hint;
        const int missing = std::min(grew, hint - viewport()->height());
        if (missing <= 0)
            return;
        QSize grown = top->size() + QSize(0, missing);
        if (const QScreen* shown_on = top->screen())
            grown = grown.boundedTo(shown_on->availableGeometry().size() - QSize(16, 48));
        if (grown.height() > top->height())
            top->resize(grown);
    }

    // The page's height when it was last seen; set whenever the page is shown.
    int seen_height_ = 0;
};

void make_browsable(QLabel* label, QObject* filter) {
    label->setCursor(Qt::PointingHandCursor);
    label->installEventFilter(filter);
}

// The open list is as wide as the combo box by default, which cut the longest item short.
// Its items are drawn bold at 12 px (the settings box's sheet reaches them) with 4 px padding.
void fit_popup_to_items(QComboBox* combo) {
    QFont font = combo->font();
    font.setPixelSize(12);
    font.setBold(true);
    const QFontMetrics metrics(font);
    int widest = 0;
    for (int i = 0; i < combo->count(); ++i)
        widest = std::max(widest, metrics.horizontalAdvance(combo->itemText(i)));
    QAbstractItemView* view = combo->view();
    view->setTextElideMode(Qt::ElideNone);
    // Padding on both sides, the frame, and room for a check mark and a scroll bar.
    view->setMinimumWidth(widest + 2 * 4 + 2 * view->frameWidth() + 40);
}

} // namespace

FileDialogs standard_file_dialogs() {
    FileDialogs dialogs;
    dialogs.open_file = [](QWidget* parent, const QString& caption, const QString& dir,
                           const QString& filter) {
        return QFileDialog::getOpenFileName(parent, caption, dir, filter);
    };
    dialogs.open_files = [](QWidget* parent, const QString& caption, const QString& dir,
                            const QString& filter) {
        return QFileDialog::getOpenFileNames(parent, caption, dir, filter);
    };
    dialogs.save_file = [](QWidget* parent, const QString& caption, const QString& dir,
                           const QString& filter) {
        return QFileDialog::getSaveFileName(parent, caption, dir, filter);
    };
    dialogs.existing_dir = [](QWidget* parent, const QString& caption, const QString& dir) {
        return QFileDialog::getExistingDirectory(parent, caption, dir);
    };
    return dialogs;
}

FolvaneApp::FolvaneApp() : QMainWindow(nullptr), dialogs_(standard_file_dialogs()) {
    setWindowTitle("Folvane");
    // Only the window takes drops, so a drop anywhere on it reaches dropEvent.
    setAcceptDrops(true);
    const QString icon_path = get_resource_path("app_icon.ico");
    if (QFileInfo::exists(icon_path))
        setWindowIcon(QIcon(icon_path));
    init_ui();
}

void FolvaneApp::changeEvent(QEvent* event) {
    // The title is drawn on the window's own background: it follows a switch to a dark
    // palette or back.
    if (event->type() == QEvent::PaletteChange)
        if (auto* title = findChild<QLabel*>("title"))
            title->setStyleSheet(
                QString("font-size: 22px; font-weight: bold; color: %1;").arg(ink(this)));
    QMainWindow::changeEvent(event);
}

void FolvaneApp::showEvent(QShowEvent* event) {
    if (!sized_) {
        // Measured once the style sheets are applied: the layout's own size and at least
        // 620 x 520, no larger than the screen, where the pages scroll instead. The window
        // may still be made smaller than that by hand, down to what the layout needs.
        sized_ = true;
        QSize first = sizeHint().expandedTo(minimumSizeHint()).expandedTo(QSize(620, 520));
        if (const QScreen* shown_on = screen())
            // Room for the window manager's frame and title bar.
            first = first.boundedTo(shown_on->availableGeometry().size() - QSize(16, 48));
        resize(first);
    }
    QMainWindow::showEvent(event);
}

FolvaneApp::~FolvaneApp() {
    // A worker may not outlive its thread: stop each job (it writes nothing then) and wait.
    std::vector<QThread*> workers = retired_;
    workers.push_back(comp_worker_);
    workers.push_back(split_worker_);
    workers.push_back(predict_worker_);
    workers.push_back(batch_worker_);
    workers.push_back(list_predict_worker_);
    for (QThread* worker : workers)
        if (worker)
            request_cancel(worker);
    for (QThread* worker : workers) {
        if (!worker)
            continue;
        worker->wait();
        delete worker;
    }
}

void FolvaneApp::init_ui() {
    auto* central = new QWidget();
    auto* main_layout = new QVBoxLayout(central);
    main_layout->setSpacing(10);
    main_layout->setContentsMargins(15, 15, 15, 15);

    auto* title = new EmojiLabel("📄 Folvane");
    title->setObjectName("title");
    title->setStyleSheet(QString("font-size: 22px; font-weight: bold; color: %1;").arg(ink(this)));
    title->setAlignment(Qt::AlignCenter);
    main_layout->addWidget(title);

    tabs = new EmojiTabWidget();
    tabs->setObjectName("tabs");
    tabs->setStyleSheet("QTabBar::tab { font-size: 14px; font-weight: bold; padding: 10px 20px; }"
                        "QTabBar::tab:selected { background: #ffffff; color: #2980b9; "
                        "border-bottom: 3px solid #2980b9; }");
    // QTabBar measures its tabs with its own font, not the one the ::tab rule draws with, so
    // the bold 14px titles were clipped; give the bar the same font so they fit.
    QFont tab_font = tabs->tabBar()->font();
    tab_font.setPixelSize(14);
    tab_font.setBold(true);
    tabs->tabBar()->setFont(tab_font);

    tabs->addTab(new PageScroll(build_compress_tab()), "📄 Compress PDF");
    tabs->addTab(new PageScroll(build_split_tab()), "✂️ Split PDF");
    main_layout->addWidget(tabs);
    // Ctrl+O opens the file of the tab that is shown, as the buttons do.
    auto* open = new QShortcut(QKeySequence::Open, this);
    connect(open, &QShortcut::activated, this,
            [this] { tabs->currentIndex() == 0 ? browse_comp_file() : browse_split_file(); });

    // The credit line also names the licence: the window has no menu for an About box.
    auto* footer_label = new QLabel("Folvane · compresses and splits PDF files on this computer, "
                                    "offline · GNU AGPL v3 or later");
    footer_label->setObjectName("footer_label");
    footer_label->setAlignment(Qt::AlignCenter);
    footer_label->setStyleSheet("font-size: 11px; color: #95a5a6; padding-top: 4px;");
    main_layout->addWidget(footer_label);

    setCentralWidget(central);

    // Tab follows the pages from top to bottom.
    const std::vector<QWidget*> order{tabs,
                                      findChild<QWidget*>("btn_comp_select"),
                                      radio_preset,
                                      combo_preset,
                                      radio_target,
                                      spin_target,
                                      btn_compress,
                                      btn_comp_cancel,
                                      comp_list,
                                      btn_list_remove,
                                      btn_list_clear,
                                      check_list_folder,
                                      findChild<QWidget*>("btn_split_select"),
                                      radio_split_pages,
                                      radio_split_ranges,
                                      radio_split_size,
                                      spin_split_size,
                                      btn_split,
                                      btn_split_cancel};
    for (size_t i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);

    comp_file_.reset();
    split_file_.reset();
    comp_total_pages_ = 0;
}

QWidget* FolvaneApp::build_compress_tab() {
    auto* comp_page = new QWidget();
    comp_page->setObjectName("comp_page");
    auto* comp_layout = new QVBoxLayout(comp_page);
    comp_layout->setSpacing(12);
    comp_layout->setContentsMargins(15, 15, 15, 15);

    comp_file_label = new QLabel(COMP_PROMPT);
    comp_file_label->setObjectName("comp_file_label");
    comp_file_label->setStyleSheet(COMP_PROMPT_SHEET);
    comp_file_label->setAlignment(Qt::AlignCenter);
    make_browsable(comp_file_label, this);
    comp_layout->addWidget(comp_file_label);

    auto* btn_comp_select = new EmojiButton("📁 Select PDF &File");
    btn_comp_select->setObjectName("btn_comp_select");
    btn_comp_select->setStyleSheet(button_sheet("background-color: #3498db; color: white; "
                                                "padding: 8px; border-radius: 5px; font-size: "
                                                "13px; font-weight: bold;"));
    connect(btn_comp_select, &QPushButton::clicked, this, &FolvaneApp::browse_comp_file);
    comp_layout->addWidget(btn_comp_select);

    auto* mode_box = new QGroupBox("Compression Settings");
    mode_box->setObjectName("mode_box");
    mode_box->setStyleSheet("font-weight: bold; font-size: 12px;");
    auto* mode_layout = new QVBoxLayout(mode_box);

    auto* preset_row = new QHBoxLayout();
    radio_preset = new QRadioButton("&Preset Quality Level:");
    radio_preset->setObjectName("radio_preset");
    radio_preset->setChecked(true);
    combo_preset = new QComboBox();
    combo_preset->setObjectName("combo_preset");
    combo_preset->setStyleSheet("padding: 4px; font-size: 12px;");
    for (const char* preset : PRESETS_AS_OFFERED)
        combo_preset->addItem(preset_words(preset).choice, preset);
    // Never narrower than its longest item, which lost its closing parenthesis otherwise.
    combo_preset->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    fit_popup_to_items(combo_preset);
    preset_row->addWidget(radio_preset);
    preset_row->addWidget(combo_preset);
    mode_layout->addLayout(preset_row);

    auto* target_row = new QHBoxLayout();
    radio_target = new QRadioButton("Compress to &Target Max Size:");
    radio_target->setObjectName("radio_target");
    spin_target = megabytes_box("spin_target");
    target_row->addWidget(radio_target);
    target_row->addWidget(spin_target);
    mode_layout->addLayout(target_row);

    // Connected after the preset is checked, so toggle_mode does not run while building.
    connect(radio_preset, &QRadioButton::toggled, this, &FolvaneApp::toggle_mode);
    connect(radio_target, &QRadioButton::toggled, this, &FolvaneApp::toggle_mode);
    connect(combo_preset, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &FolvaneApp::show_list_predictions);
    comp_layout->addWidget(mode_box);

    btn_compress = new EmojiButton(COMPRESS_ONE);
    btn_compress->setObjectName("btn_compress");
    btn_compress->setStyleSheet(button_sheet("background-color: #2ecc71; color: white; padding: "
                                             "11px; border-radius: 6px; font-size: 15px; "
                                             "font-weight: bold;"));
    btn_compress->setEnabled(false);
    btn_compress->setToolTip(NO_FILE_TIP);
    connect(btn_compress, &QPushButton::clicked, this, &FolvaneApp::start_compression);
    comp_layout->addWidget(btn_compress);

    comp_job_label = job_label("comp_job_label");
    comp_layout->addWidget(comp_job_label);

    comp_progress = new QProgressBar();
    comp_progress->setObjectName("comp_progress");
    comp_progress->setValue(0);
    comp_progress->hide();
    btn_comp_cancel = cancel_button("btn_comp_cancel");
    connect(btn_comp_cancel, &QPushButton::clicked, this, &FolvaneApp::cancel_compression);
    comp_layout->addLayout(job_row(comp_progress, btn_comp_cancel));
    // Under the bar: the list's rows show each file's part of the progress, then its result.
    auto* list_row = new QVBoxLayout();
    list_row->addWidget(build_comp_list());
    comp_layout->addLayout(list_row);

    comp_status = new QLabel("");
    comp_status->setObjectName("comp_status");
    comp_status->setAlignment(Qt::AlignCenter);
    comp_status->setStyleSheet("font-size: 12px; font-weight: bold; color: #27ae60;");
    comp_layout->addWidget(comp_status);
    return comp_page;
}

QWidget* FolvaneApp::build_split_tab() {
    auto* split_page = new QWidget();
    split_page->setObjectName("split_page");
    auto* split_layout = new QVBoxLayout(split_page);
    split_layout->setSpacing(15);
    split_layout->setContentsMargins(15, 15, 15, 15);

    split_file_label = new QLabel("Drag & Drop PDF file here or click to browse");
    split_file_label->setObjectName("split_file_label");
    split_file_label->setStyleSheet("border: 2px dashed #e74c3c; border-radius: 10px; padding: "
                                    "22px; font-size: 13px; background: #fdf2e9; color: #7f8c8d;");
    split_file_label->setAlignment(Qt::AlignCenter);
    make_browsable(split_file_label, this);
    split_layout->addWidget(split_file_label);

    auto* btn_split_select = new EmojiButton("📁 Select PDF &File");
    btn_split_select->setObjectName("btn_split_select");
    btn_split_select->setStyleSheet(button_sheet("background-color: #e67e22; color: white; "
                                                 "padding: 9px; border-radius: 5px; font-size: "
                                                 "13px; font-weight: bold;"));
    connect(btn_split_select, &QPushButton::clicked, this, &FolvaneApp::browse_split_file);
    split_layout->addWidget(btn_split_select);

    auto* split_box = new QGroupBox("Split Settings");
    split_box->setObjectName("split_mode_box");
    split_box->setStyleSheet("font-weight: bold; font-size: 12px;");
    auto* split_box_layout = new QVBoxLayout(split_box);
    radio_split_pages = new QRadioButton("One file per &page");
    radio_split_pages->setObjectName("radio_split_pages");
    radio_split_pages->setChecked(true);
    split_box_layout->addWidget(radio_split_pages);
    radio_split_ranges = new QRadioButton("Page &ranges (chosen next)");
    radio_split_ranges->setObjectName("radio_split_ranges");
    split_box_layout->addWidget(radio_split_ranges);
    auto* size_row = new QHBoxLayout();
    radio_split_size = new QRadioButton("Fewest parts of at &most:");
    radio_split_size->setObjectName("radio_split_size");
    spin_split_size = megabytes_box("spin_split_size");
    connect(radio_split_size, &QRadioButton::toggled, spin_split_size, &QWidget::setEnabled);
    size_row->addWidget(radio_split_size);
    size_row->addWidget(spin_split_size);
    size_row->addStretch(1);
    split_box_layout->addLayout(size_row);
    split_layout->addWidget(split_box);

    btn_split = new EmojiButton("✂️ &Split PDF Pages Now");
    btn_split->setObjectName("btn_split");
    btn_split->setStyleSheet(button_sheet("background-color: #e74c3c; color: white; padding: "
                                          "12px; border-radius: 6px; font-size: 15px; "
                                          "font-weight: bold;"));
    btn_split->setEnabled(false);
    btn_split->setToolTip(NO_FILE_TIP);
    connect(btn_split, &QPushButton::clicked, this, &FolvaneApp::start_splitting);
    split_layout->addWidget(btn_split);

    split_job_label = job_label("split_job_label");
    split_layout->addWidget(split_job_label);

    split_progress = new QProgressBar();
    split_progress->setObjectName("split_progress");
    split_progress->setValue(0);
    split_progress->hide();
    btn_split_cancel = cancel_button("btn_split_cancel");
    connect(btn_split_cancel, &QPushButton::clicked, this, &FolvaneApp::cancel_splitting);
    split_layout->addLayout(job_row(split_progress, btn_split_cancel));

    split_status = new QLabel("");
    split_status->setObjectName("split_status");
    split_status->setAlignment(Qt::AlignCenter);
    split_status->setStyleSheet("font-size: 12px; font-weight: bold; color: #c0392b;");
    split_layout->addWidget(split_status);
    return split_page;
}

void FolvaneApp::toggle_mode() {
    const bool preset = radio_preset->isChecked();
    combo_preset->setEnabled(preset);
    spin_target->setEnabled(!preset);
    show_list_predictions();
}

namespace {

// The window only ever reads a dropped file, so it takes a drop as a copy, whatever the source
// proposes: a source that honours a move would delete the user's original.
void accept_as_copy(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls() && (event->possibleActions() & Qt::CopyAction)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

} // namespace

void FolvaneApp::dragEnterEvent(QDragEnterEvent* event) {
    accept_as_copy(event);
}

void FolvaneApp::dragMoveEvent(QDragMoveEvent* event) {
    accept_as_copy(event);
}

void FolvaneApp::dropEvent(QDropEvent* event) {
    // Refused unless a file is taken, so the source never counts a refused drop as done.
    event->setDropAction(Qt::IgnoreAction);
    event->ignore();
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty() || !(event->possibleActions() & Qt::CopyAction))
        return;
    const QString path = urls.first().toLocalFile();
    if (tabs->currentIndex() == 0 && (urls.size() > 1 || is_folder(path.toStdString()))) {
        // Several files, or a folder's: two PDFs or more make a list. Fewer are taken as one
        // file is, so a drop whose first file is no PDF is refused as before.
        QStringList pdfs;
        for (const QUrl& url : urls) {
            const QString local = url.toLocalFile();
            if (local.isEmpty())
                continue;
            if (is_folder(local.toStdString())) {
                try {
                    for (const FoundFile& found : find_pdf_files(local.toStdString(), false))
                        pdfs << text(found.path);
                } catch (const std::exception&) {
                    // an unreadable folder adds nothing
                }
            } else if (local.toLower().endsWith(".pdf")) {
                pdfs << local;
            }
        }
        if (pdfs.size() > 1 || (pdfs.size() == 1 && urls.size() == 1)) {
            if (set_comp_files(pdfs)) {
                event->setDropAction(Qt::CopyAction);
                event->accept();
            }
            return;
        }
    }
    if (!path.toLower().endsWith(".pdf")) {
        // After the drop has been answered: the source waits for the answer, and would wait
        // as long as the box stays open.
        QTimer::singleShot(0, this, [this] {
            QMessageBox::warning(this, "Invalid File", "Please drop a valid PDF file.");
        });
        return;
    }
    const bool taken = tabs->currentIndex() == 0 ? set_comp_file(path) : set_split_file(path);
    if (taken) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }
}

bool FolvaneApp::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && watched == comp_list) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
            remove_listed_files();
            return true;
        }
    }
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        auto* label = static_cast<QWidget*>(watched);
        if (label->rect().contains(static_cast<QMouseEvent*>(event)->pos())) {
            if (watched == comp_file_label) {
                browse_comp_file();
                return true;
            }
            if (watched == split_file_label) {
                browse_split_file();
                return true;
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void FolvaneApp::browse_comp_file() {
    const QStringList paths =
        dialogs_.open_files(this, "Select PDF File for Compression", "", "PDF Files (*.pdf)");
    if (paths.size() == 1)
        set_comp_file(paths.front());
    else if (paths.size() > 1)
        set_comp_files(paths);
}

bool FolvaneApp::set_comp_file(const QString& path) {
    if (refuse_while_batch_runs())
        return false;
    BusyCursor busy;
    const std::optional<PdfInfo> info = read_file_info(this, path, busy);
    if (!info)
        return false;
    const std::string file = path.toStdString();
    std::int64_t size = 0;
    try {
        size = file_size_of(file);
    } catch (const std::exception& e) {
        // The file went away between opening and measuring it: refuse it like an unreadable one.
        busy.release();
        QMessageBox::critical(this, "File Error", "Cannot open PDF: " + text(e.what()));
        return false;
    }
    comp_total_pages_ = info->page_count;
    comp_signed_ = info->digitally_signed;
    comp_file_ = path;
    // One file takes the tab's list's place.
    if (!comp_list_.empty()) {
        comp_list_.clear();
        show_comp_list();
    }
    btn_compress->setText(COMPRESS_ONE);
    start_prediction(path); // runs beside the estimate
    // Only a stand-in until the High preset's predicted size is known.
    comp_estimate_mb_ = estimate_minimum_pdf_size(file);
    comp_file_label->setStyleSheet(COMP_FILE_CHOSEN_SHEET);
    comp_details_ = QString("Selected File: %1\nOriginal Size: %2 | %3")
                        .arg(fitted_name(comp_file_label, path, FILE_NAME_WIDTH),
                             text(format_size(size)), counted(comp_total_pages_, "Page", "Pages"));
    show_comp_file_details();
    btn_compress->setToolTip("");
    // A running job keeps its button and its status line until it ends.
    if (!comp_running_) {
        btn_compress->setEnabled(true);
        comp_status->setText("");
        comp_status->setToolTip("");
    }
    return true;
}

void FolvaneApp::show_no_comp_file() {
    comp_file_label->setText(COMP_PROMPT);
    comp_file_label->setStyleSheet(COMP_PROMPT_SHEET);
    comp_file_label->setToolTip("");
    btn_compress->setText(COMPRESS_ONE);
    btn_compress->setEnabled(false);
    btn_compress->setToolTip(NO_FILE_TIP);
}

void FolvaneApp::stop_prediction() {
    if (predict_worker_) {
        predict_worker_->cancel();
        retire(std::exchange(predict_worker_, nullptr));
    }
    // Figures the earlier prediction sent may still wait in the queue (and its worker may be
    // gone, its address taken by the next): only those of a later generation are shown.
    ++prediction_generation_;
}

void FolvaneApp::start_prediction(const QString& path) {
    stop_prediction();
    const quint64 generation = prediction_generation_;
    predictions_.clear();
    prediction_unavailable_ = false;
    auto* worker = new PredictWorker({path});
    connect(worker, &PredictWorker::predicted, this,
            [this, generation](const QString&, const QString& preset, qint64 bytes) {
                if (generation != prediction_generation_)
                    return;
                predictions_[preset] = bytes;
                show_comp_file_details();
            });
    connect(worker, &PredictWorker::unavailable, this, [this, generation](const QString&) {
        if (generation != prediction_generation_)
            return;
        prediction_unavailable_ = true;
        show_comp_file_details();
    });
    connect(worker, &QThread::finished, this, &FolvaneApp::on_thread_ended);
    predict_worker_ = worker;
    // Below the jobs and the window, which matter more than a figure shown in advance.
    worker->start(QThread::LowPriority);
}

QString FolvaneApp::fitted_name(QLabel* label, const QString& path, int width) {
    label->ensurePolished(); // the sheet's font, which the name is measured in
    label->setToolTip(path);
    return elided(text(path_file_name(path.toStdString())), label->font(), width);
}

void FolvaneApp::show_comp_file_details() {
    const auto high = predictions_.find("high");
    const QString minimum = high != predictions_.end()
                                ? text(format_size(high->second))
                                : text(format_fixed(comp_estimate_mb_, 1)) + " MB";
    QString line;
    if (prediction_unavailable_) {
        line = "Predicted sizes: not available for this file";
    } else {
        QStringList parts;
        for (const char* preset : PRESETS_AS_OFFERED) {
            const auto found = predictions_.find(preset);
            parts << QString("%1 %2").arg(preset_words(preset).name,
                                          found == predictions_.end()
                                              ? QString("…")
                                              : "~" + text(format_size(found->second)));
        }
        line = "Predicted: " + parts.join(" · ");
    }
    comp_file_label->setText(comp_details_ + QString(" (Est. Min: ~%1)\n").arg(minimum) + line);
}

void FolvaneApp::browse_split_file() {
    const QString path =
        dialogs_.open_file(this, "Select PDF File for Splitting", "", "PDF Files (*.pdf)");
    if (!path.isEmpty())
        set_split_file(path);
}

bool FolvaneApp::set_split_file(const QString& path) {
    BusyCursor busy;
    const std::optional<PdfInfo> info = read_file_info(this, path, busy);
    if (!info)
        return false;
    split_file_ = path;
    split_total_pages_ = info->page_count;
    split_signed_ = info->digitally_signed;
    split_file_label->setStyleSheet(
        "border: 2px solid #e74c3c; border-radius: 10px; padding: 18px; font-size: 13px; "
        "background: #fdf2e9; color: #2c3e50; font-weight: bold;");
    split_file_label->setText(QString("Selected File: %1\n(%2 detected)")
                                  .arg(fitted_name(split_file_label, path, FILE_NAME_WIDTH),
                                       counted(info->page_count, "page", "pages")));
    btn_split->setToolTip("");
    if (!split_running_) {
        btn_split->setEnabled(true);
        split_status->setText("");
    }
    return true;
}

void FolvaneApp::closeEvent(QCloseEvent* event) {
    if (running_workers().empty()) {
        event->accept();
        return;
    }
    event->ignore();
    if (quitting_ == Quitting::cancelling || close_question_)
        return;
    QMessageBox ask(QMessageBox::Question, "Jobs Running",
                    "A job is still running.\n\nQuit once it has finished, or cancel it and quit "
                    "now? A cancelled job writes nothing.",
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
    ask.button(QMessageBox::Yes)->setText("Cancel Job and Quit");
    ask.button(QMessageBox::No)->setText("Quit When Finished");
    ask.button(QMessageBox::Cancel)->setText("Keep Window Open");
    ask.setDefaultButton(QMessageBox::No);
    ask.setEscapeButton(QMessageBox::Cancel);
    // on_thread_ended answers "Quit When Finished" for the user once nothing runs any more:
    // the close was asked for, and no result box takes the question's place meanwhile.
    close_question_ = &ask;
    const int answer = ask.exec();
    close_question_ = nullptr;
    if (answer == QMessageBox::Cancel) {
        quitting_ = Quitting::no;
        setWindowTitle("Folvane");
        centralWidget()->setEnabled(true);
        return;
    }
    centralWidget()->setEnabled(false);
    if (answer == QMessageBox::No) {
        quitting_ = Quitting::when_done;
        setWindowTitle("Folvane - quitting when the running job has finished...");
    } else {
        // Each job stops at its next page; the window closes once the last one has ended.
        quitting_ = Quitting::cancelling;
        for (QThread* worker : running_workers())
            request_cancel(worker);
        setWindowTitle("Folvane - cancelling running jobs...");
        QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    // Not from inside this handler, which Qt does not enter twice.
    QTimer::singleShot(0, this, &FolvaneApp::close_if_done);
}

void FolvaneApp::close_if_done() {
    if (quitting_ == Quitting::no || !running_workers().empty())
        return;
    if (quitting_ == Quitting::cancelling)
        QApplication::restoreOverrideCursor();
    quitting_ = Quitting::no;
    close();
}

} // namespace folvane
