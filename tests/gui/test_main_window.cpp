// The main window up to the start of a job: its widgets, the mode switch, drops and browsing,
// and how files are accepted or refused.
#include "button_style.h"
#include "emoji.h"
#include "fixtures.h"
#include "folvane/folvane.h"
#include "launch_gui.h"
#include "resource_path.h"
#include "window_driver.h"
#include "workers.h"

#include <QAbstractItemView>
#include <QBoxLayout>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QToolBar>
#include <QtTest>

using folvane::FolvaneApp;
using namespace drive;

namespace {

// Both file labels start with this text, and the table of widget texts compares each of them with
// this one constant.
const QString PROMPT = "Drag & Drop PDF file here or click to browse";
// The label's whole style sheet once a file is accepted. It is compared as one string, so a
// changed space in the window's style counts as a difference. Against the empty label the border
// turns from dashed to solid and the text becomes bold.
const QString CHOSEN_COMP_STYLE =
    "border: 2px solid #2ecc71; border-radius: 10px; padding: 14px; font-size: 13px; "
    "background: #e8f8f5; color: #2c3e50; font-weight: bold;";
const QString CHOSEN_SPLIT_STYLE =
    "border: 2px solid #e74c3c; border-radius: 10px; padding: 18px; font-size: 13px; "
    "background: #fdf2e9; color: #2c3e50; font-weight: bold;";

// Lists object names in layout order. An item that holds a nested layout or a spacer has no widget
// and is left out, so positions in the result need not match the layout's own indices: in the
// Compress page the bar's row is item 5, while entry 5 of the list is "comp_status".
QStringList layout_names(QLayout* layout) {
    QStringList names;
    for (int i = 0; i < layout->count(); ++i)
        if (QWidget* w = layout->itemAt(i)->widget())
            names << w->objectName();
    return names;
}

// The parts of a tab that accepting or refusing a file may change.
struct TabState {
    // Optional, so that no file chosen stays distinct from an empty path.
    std::optional<QString> file;
    QString label_text;
    QString label_style;
    bool button_enabled = false;
    // Filled for the Compress tab; split_state() stores 0 here, since the Split label's text
    // already carries its page count.
    int pages = 0;
    // Compares field by field. A member added to the struct has to be added here as well, or the
    // tests for refused files will not notice when it changes.
    bool operator==(const TabState& o) const {
        return file == o.file && label_text == o.label_text && label_style == o.label_style &&
               button_enabled == o.button_enabled && pages == o.pages;
    }
};

// The file label's lines on the file itself; the predicted sizes below them come from the
// background and may arrive at any moment.
QString file_details(const QLabel* label) {
    // Takes fields 0 to 1 between line breaks, so "a\nb\nc" gives "a\nb". A text with a single
    // line, such as the prompt, comes back whole.
    return label->text().section('\n', 0, 1);
}

// The same without the smallest size, which the predictions replace when they come.
QString file_facts(const QLabel* label) {
    // Cuts at the opening of the bracket: "... | 1 Page (Est. Min: ~0.2 MB)" becomes "... | 1
    // Page". Where the marker does not occur, as in the prompt, section() returns the whole text,
    // so this also works before a file is chosen.
    return file_details(label).section(" (Est. Min:", 0, 0);
}

// Uses file_facts() and not the full label text. Two snapshots of an unchanged tab would otherwise
// differ whenever a prediction arrived between them.
TabState comp_state(const FolvaneApp& w) {
    return {w.comp_file(), file_facts(child<QLabel>(w, "comp_file_label")),
            child<QLabel>(w, "comp_file_label")->styleSheet(),
            child<QPushButton>(w, "btn_compress")->isEnabled(), w.comp_total_pages()};
}

// Compares the full label text, because the Split label shows no figures that arrive later. The
// constant 0 makes the page count neutral in the comparison.
TabState split_state(const FolvaneApp& w) {
    return {w.split_file(), child<QLabel>(w, "split_file_label")->text(),
            child<QLabel>(w, "split_file_label")->styleSheet(),
            child<QPushButton>(w, "btn_split")->isEnabled(), 0};
}

// The label's line for the sizes the engine predicts for a file of one image, which always
// come out the same.
QString predicted_line(const QString& path) {
    // Runs the prediction directly on the calling thread, so the result is there at once and can
    // serve as the expected value for what the window works out in the background.
    const auto sizes = folvane::predict_preset_sizes(path.toStdString());
    QStringList parts;
    // This is the order in which the label shows the presets, the same as in the preset list. The
    // sizes are looked up by key, so the order of the returned container plays no part.
    for (const char* preset : {"medium", "low", "high"}) {
        QString name = preset;
        // Turns the library's key into the shown name, "medium" into "Medium".
        name[0] = name[0].toUpper();
        parts << name + " ~" + QString::fromStdString(folvane::format_size(sizes.at(preset)));
    }
    return "Predicted: " + parts.join(" · ");
}

// Opens the file with the library and hands back the exception's message, so that refused_files()
// can expect the library's own wording without repeating it. If the file opens after all,
// "(opened)" ends up in the expected text and makes the failed comparison easy to read.
std::string open_error(const QString& path) {
    try {
        // The result is dropped on purpose; what counts is whether the call throws and with which
        // message.
        folvane::inspect_pdf(path.toStdString());
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(opened)";
}

} // namespace

// Qt Test runs each private slot as a test, with initTestCase() first, and a slot ending in _data
// supplies the rows for the slot of the same name. Tests that need a window build their own, so
// what they share is the fixture files in the temporary directory and application-wide state such
// as the palette.
class MainWindowTest : public QObject {
    Q_OBJECT

private:
    // Deletes the directory with everything in it when the test object goes. The paths below point
    // into it and stay usable for the whole run.
    QTemporaryDir dir;
    QString one_page; // one photo page
    // Differs from one_page in page count and in predicted sizes, so a test that switches between
    // the two can tell which file the window is showing.
    QString three_pages;
    QString capitals; // a PDF whose name ends in ".PDF"
    QString encrypted;
    QString not_pdf; // text in a file named ".pdf"

private slots:
    // Creates the fixtures once for all tests. A failed check here makes Qt Test skip the rest,
    // which is right because nearly all of them depend on these files.
    void initTestCase() {
        QVERIFY(dir.isValid());
        one_page = dir.filePath("one.pdf");
        fixtures::photo_page(one_page.toStdString(), 300, 200);
        three_pages = dir.filePath("three.pdf");
        fixtures::pages_sharing_image(three_pages.toStdString(), 3);
        capitals = dir.filePath("LOUD.PDF");
        // The same content under another name, so that only the extension's case can explain a
        // different outcome. QFile::copy() fails when the target already exists.
        QVERIFY(QFile::copy(one_page, capitals));
        encrypted = dir.filePath("locked.pdf");
        fixtures::encrypted_document(encrypted.toStdString());
        not_pdf = dir.filePath("notes.pdf");
        // The name passes the extension check while the content is no PDF, which leads to the
        // refusal that comes from opening the file. The local QFile closes on return, so the text
        // is on disk before another test reads it.
        QFile notes(not_pdf);
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("just some notes\n");
    }

    // Pins the state of a window that has just been built and not yet shown: frame, layouts,
    // object names, value ranges and the empty job state. The other tests find widgets by the
    // object names listed here.
    void window_frame_and_tree() {
        FolvaneApp w;
        QCOMPARE(w.windowTitle(), QString("Folvane"));
        // A 1366 x 768 screen at 200 % scaling is 683 x 384 logical pixels, less the title bar.
        QVERIFY2(
            w.minimumSize().width() <= 660 && w.minimumSize().height() <= 330,
            qPrintable(
                QString("%1 x %2").arg(w.minimumSize().width()).arg(w.minimumSize().height())));
        QVERIFY(w.acceptDrops());
        // Qt hands a drag to the innermost widget under the pointer that accepts drops. A child
        // that did so would keep files from the window's own handlers.
        for (QWidget* c : w.findChildren<QWidget*>())
            QVERIFY2(!c->acceptDrops(), qPrintable(c->objectName()));
        // menuWidget() only looks for a menu. menuBar() and statusBar() create what they are asked
        // for when it does not exist, so calling them here would bring about the very thing being
        // ruled out.
        QVERIFY(!w.menuWidget());
        QVERIFY(!w.findChild<QStatusBar*>());
        QVERIFY(!w.findChild<QToolBar*>());
        // No icon file beside the test program: Qt's default icon, no message.
        QVERIFY(!QFile::exists(folvane::get_resource_path("app_icon.ico")));
        QVERIFY(w.windowIcon().isNull());

        // The cast gives null when the layout is of another kind, and the check after it stops the
        // test before the pointer is used.
        auto* main_layout = qobject_cast<QVBoxLayout*>(w.centralWidget()->layout());
        QVERIFY(main_layout);
        QCOMPARE(main_layout->spacing(), 10);
        QCOMPARE(main_layout->contentsMargins(), QMargins(15, 15, 15, 15));
        QCOMPARE(layout_names(main_layout), (QStringList{"title", "tabs", "footer_label"}));

        auto* tabs = child<QTabWidget>(w, "tabs");
        QCOMPARE(tabs->count(), 2);
        QCOMPARE(tabs->currentIndex(), 0);
        QCOMPARE(tabs->tabText(0), QString("📄 Compress PDF"));
        QCOMPARE(tabs->tabText(1), QString("✂️ Split PDF"));
        QCOMPARE(tabs->styleSheet(),
                 QString("QTabBar::tab { font-size: 14px; font-weight: bold; padding: 10px 20px; "
                         "}QTabBar::tab:selected { background: #ffffff; color: #2980b9; "
                         "border-bottom: 3px solid #2980b9; }"));

        // Each page scrolls when the window is lower than it.
        const auto page = [tabs](int i) {
            // The tab holds the scroll area; the page with the laid out widgets is the widget
            // inside it.
            return qobject_cast<QScrollArea*>(tabs->widget(i))->widget();
        };
        auto* comp_layout = qobject_cast<QVBoxLayout*>(page(0)->layout());
        QCOMPARE(comp_layout->spacing(), 12);
        QCOMPARE(comp_layout->contentsMargins(), QMargins(15, 15, 15, 15));
        // The row with the progress bar is missing from this list because it is a nested layout,
        // which layout_names() skips. It is item 5 of the page, between the job label and the
        // status, and is checked separately below.
        QCOMPARE(layout_names(comp_layout),
                 (QStringList{"comp_file_label", "btn_comp_select", "mode_box", "btn_compress",
                              "comp_job_label", "comp_status"}));
        // Each bar shares a row with its job's Cancel button, both hidden until a job runs.
        QCOMPARE(layout_names(comp_layout->itemAt(5)->layout()),
                 (QStringList{"comp_progress", "btn_comp_cancel"}));
        auto* split_layout = qobject_cast<QVBoxLayout*>(page(1)->layout());
        QCOMPARE(split_layout->spacing(), 15);
        QCOMPARE(split_layout->contentsMargins(), QMargins(15, 15, 15, 15));
        QCOMPARE(layout_names(split_layout),
                 (QStringList{"split_file_label", "btn_split_select", "split_mode_box", "btn_split",
                              "split_job_label", "split_status"}));
        QCOMPARE(layout_names(split_layout->itemAt(5)->layout()),
                 (QStringList{"split_progress", "btn_split_cancel"}));
        for (const char* cancel : {"btn_comp_cancel", "btn_split_cancel"}) {
            QCOMPARE(child<QPushButton>(w, cancel)->text(), QString("Cancel"));
            QVERIFY(child<QPushButton>(w, cancel)->isHidden());
        }

        // Both radio buttons sit in the group box, which makes them exclusive.
        auto* mode_box = child<QGroupBox>(w, "mode_box");
        QCOMPARE(mode_box->title(), QString("Compression Settings"));
        QCOMPARE(child<QRadioButton>(w, "radio_preset")->parentWidget(), mode_box);
        QCOMPARE(child<QRadioButton>(w, "radio_target")->parentWidget(), mode_box);

        auto* combo = child<QComboBox>(w, "combo_preset");
        QCOMPARE(combo->count(), 3);
        const QStringList items{"Medium (Recommended - Balanced size & quality)",
                                "Low (Preserve High Quality)", "High (Smallest File Size)"};
        const QStringList keys{"medium", "low", "high"};
        // The text is what the user sees, the item data is the key. These are the keys under which
        // predict_preset_sizes() returns its sizes, so a changed key would break that link even if
        // the list looked the same.
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(combo->itemText(i), items[i]);
            QCOMPARE(combo->itemData(i).toString(), keys[i]);
        }
        QCOMPARE(combo->currentIndex(), 0);

        auto* spin = child<QDoubleSpinBox>(w, "spin_target");
        QCOMPARE(spin->value(), 9.0);
        QCOMPARE(spin->decimals(), 2);
        QCOMPARE(spin->suffix(), QString(" MB"));
        QCOMPARE(spin->singleStep(), 0.5);
        // Reads the limits through the spin box's own clamping: 0.1 lies below the range and
        // becomes 0.5, 1000 lies above it and becomes 500.
        spin->setValue(0.1);
        QCOMPARE(spin->value(), 0.5);
        spin->setValue(1000);
        QCOMPARE(spin->value(), 500.0);

        for (const char* bar : {"comp_progress", "split_progress"}) {
            auto* progress = child<QProgressBar>(w, bar);
            QCOMPARE(progress->value(), 0);
            QVERIFY(progress->isHidden());
            QCOMPARE(progress->minimum(), 0);
            QCOMPARE(progress->maximum(), 100);
        }
        QVERIFY(!w.comp_file() && !w.split_file());
        QCOMPARE(w.comp_total_pages(), 0);
        QVERIFY(!w.comp_worker() && !w.split_worker());
    }

    // One row per widget, named by its object name. Group boxes, the preset list and spin boxes
    // are neither labels nor buttons, so the text column of their rows stays empty and is not
    // compared.
    void widget_texts_styles_and_states_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("style");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("checked");
        // The defaults describe the common case, an enabled widget that is not checked. Rows that
        // pass false for enabled are the two start buttons, which need a file first, and the two
        // spin boxes, whose radio buttons are not the chosen ones at the start.
        const auto row = [](const char* name, const QString& text, const QString& style,
                            bool enabled = true, bool checked = false) {
            QTest::newRow(name) << QString(name) << text << style << enabled << checked;
        };
        // This colour belongs to a light palette; under a dark one the window picks #ecf0f1
        // instead, as dark_palette() checks. The row therefore relies on the application palette
        // being a light one.
        row("title", "📄 Folvane", "font-size: 22px; font-weight: bold; color: #2c3e50;");
        row("comp_file_label", PROMPT,
            "border: 2px dashed #3498db; border-radius: 10px; padding: 16px; font-size: 13px; "
            "background: #f7f9fa; color: #7f8c8d;");
        // The expected sheet is built with the same helper as the window's, so these rows pin the
        // declarations passed to button_sheet() and not what the helper adds to them. The "&" in
        // the text marks the letter used with Alt.
        row("btn_comp_select", "📁 Select PDF &File",
            folvane::button_sheet(
                "background-color: #3498db; color: white; padding: 8px; border-radius: 5px; "
                "font-size: 13px; font-weight: bold;"));
        row("mode_box", "", "font-weight: bold; font-size: 12px;");
        row("radio_preset", "&Preset Quality Level:", "", true, true);
        row("combo_preset", "", "padding: 4px; font-size: 12px;");
        row("radio_target", "Compress to &Target Max Size:", "", true, false);
        row("spin_target", "", "padding: 4px; font-size: 12px;", false);
        row("btn_compress", "⚡ &Compress PDF Now",
            folvane::button_sheet(
                "background-color: #2ecc71; color: white; padding: 11px; border-radius: 6px; "
                "font-size: 15px; font-weight: bold;"),
            false);
        row("comp_status", "", "font-size: 12px; font-weight: bold; color: #27ae60;");
        row("split_file_label", PROMPT,
            "border: 2px dashed #e74c3c; border-radius: 10px; padding: 22px; font-size: 13px; "
            "background: #fdf2e9; color: #7f8c8d;");
        row("btn_split_select", "📁 Select PDF &File",
            folvane::button_sheet(
                "background-color: #e67e22; color: white; padding: 9px; border-radius: 5px; "
                "font-size: 13px; font-weight: bold;"));
        row("split_mode_box", "", "font-weight: bold; font-size: 12px;");
        row("radio_split_pages", "One file per &page", "", true, true);
        row("radio_split_ranges", "Page &ranges (chosen next)", "", true, false);
        row("radio_split_size", "Fewest parts of at &most:", "", true, false);
        row("spin_split_size", "", "padding: 4px; font-size: 12px;", false);
        row("btn_split", "✂️ &Split PDF Pages Now",
            folvane::button_sheet(
                "background-color: #e74c3c; color: white; padding: 12px; border-radius: 6px; "
                "font-size: 15px; font-weight: bold;"),
            false);
        row("split_status", "", "font-size: 12px; font-weight: bold; color: #c0392b;");
        row("footer_label", "", "font-size: 11px; color: #95a5a6; padding-top: 4px;");
    }

    void widget_texts_styles_and_states() {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QString, style);
        QFETCH(bool, enabled);
        QFETCH(bool, checked);
        FolvaneApp w;
        // An unknown name gives null, so a renamed widget fails at the next line and does not
        // crash the test.
        auto* widget = w.findChild<QWidget*>(name);
        QVERIFY(widget);
        QCOMPARE(widget->styleSheet(), style);
        QCOMPARE(widget->isEnabled(), enabled);
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            // The footer's row has no text to compare. It has to be a single line that names the
            // licence, and the rest of its wording is free to change.
            if (name == "footer_label") {
                QVERIFY(!label->text().isEmpty() && !label->text().contains('\n'));
                QVERIFY(label->text().contains("GNU AGPL v3 or later"));
            } else {
                QCOMPARE(label->text(), text);
            }
            QCOMPARE(label->alignment(), Qt::AlignCenter);
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            // QAbstractButton covers push buttons and radio buttons alike. A push button that is
            // not checkable reports false, which matches the default of the checked column.
            QCOMPARE(button->text(), text);
            QCOMPARE(button->isChecked(), checked);
        }
    }

    // Sets both inputs to values other than their initial ones, 2 in place of 0 and 12.5 in place
    // of 9.0, so a switch that reset either of them would show at the end.
    void mode_switch_keeps_values() {
        FolvaneApp w;
        auto* combo = child<QComboBox>(w, "combo_preset");
        auto* spin = child<QDoubleSpinBox>(w, "spin_target");
        auto* preset = child<QRadioButton>(w, "radio_preset");
        auto* target = child<QRadioButton>(w, "radio_target");
        combo->setCurrentIndex(2);
        spin->setValue(12.5);
        // The second round starts from a window that has already been switched there and back,
        // which catches handlers that work only the first time.
        for (int round = 0; round < 2; ++round) {
            target->click();
            QVERIFY(target->isChecked() && !preset->isChecked());
            QVERIFY(!combo->isEnabled() && spin->isEnabled());
            preset->click();
            QVERIFY(preset->isChecked() && !target->isChecked());
            QVERIFY(combo->isEnabled() && !spin->isEnabled());
        }
        QCOMPARE(combo->currentIndex(), 2);
        QCOMPARE(spin->value(), 12.5);
    }

    void drag_entry_needs_urls() {
        FolvaneApp w;
        QMimeData with_urls;
        with_urls.setUrls({QUrl::fromLocalFile(one_page)});
        // The event keeps only a pointer to the data, so the QMimeData has to outlive it.
        // sendEvent() delivers it directly, so the answer can be read from the event on the next
        // line without a real drag.
        QDragEnterEvent accepted(QPoint(5, 5), Qt::CopyAction, &with_urls, Qt::LeftButton,
                                 Qt::NoModifier);
        QApplication::sendEvent(&w, &accepted);
        QVERIFY(accepted.isAccepted());
        QCOMPARE(accepted.dropAction(), Qt::CopyAction);
        QMimeData plain;
        // Text that looks like a PDF's name is still no URL, so the entry is refused.
        plain.setText("one.pdf");
        QDragEnterEvent refused(QPoint(5, 5), Qt::CopyAction, &plain, Qt::LeftButton,
                                Qt::NoModifier);
        QApplication::sendEvent(&w, &refused);
        QVERIFY(!refused.isAccepted());
    }

    // The rows for "notes.txt" and "one.pdf.txt" name files that are not created. They still
    // expect "Invalid File" and not the "File Error" of a missing PDF, so the name has to be
    // judged before the file is opened.
    void drops_data() {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QStringList>("urls"); // "file:" placeholders name fixture files
        QTest::addColumn<QString>("accepted"); // fixture taken, or "" for the warning
        const auto row = [](const char* name, int tab, QStringList urls, QString accepted) {
            QTest::newRow(name) << tab << urls << accepted;
        };
        row("pdf on compress tab", 0, {"file:one.pdf"}, "one.pdf");
        row("pdf on split tab", 1, {"file:three.pdf"}, "three.pdf");
        row("extension in capitals", 0, {"file:LOUD.PDF"}, "LOUD.PDF");
        // Only the first URL decides. Here the text file behind it is ignored, and in the next row
        // a PDF in second place does not rescue the drop.
        row("first of several counts", 1, {"file:three.pdf", "file:notes.txt"}, "three.pdf");
        row("first not a pdf, later ones are", 0, {"file:notes.txt", "file:one.pdf"}, "");
        row("pdf followed by another extension", 0, {"file:one.pdf.txt"}, "");
        // The path ends in ".pdf", but the URL does not point to a local file.
        row("remote url", 1, {"https://example.com/one.pdf"}, "");
    }

    void drops() {
        QFETCH(int, tab);
        QFETCH(QStringList, urls);
        QFETCH(QString, accepted);
        FolvaneApp w;
        // The answer is queued before the drop because a modal box holds up its caller until
        // someone presses a button. Rows with an accepted file leave it unused.
        ModalAnswerer answerer;
        answerer.then(press(QMessageBox::Ok));
        child<QTabWidget>(w, "tabs")->setCurrentIndex(tab);
        // Both tabs are recorded after the tab switch, so that later differences can only come
        // from the drop.
        const TabState comp_before = comp_state(w), split_before = split_state(w);
        QList<QUrl> list;
        // mid(5) removes the five characters of "file:", so "file:one.pdf" becomes one.pdf in the
        // fixture directory. Other entries are taken as URLs unchanged.
        for (const QString& u : urls)
            list << (u.startsWith("file:") ? QUrl::fromLocalFile(dir.filePath(u.mid(5))) : QUrl(u));
        drop(w, list);

        if (accepted.isEmpty()) {
            // Waits with the event loop running, since the warning need not be up by the time the
            // drop has been delivered.
            QTRY_COMPARE(answerer.seen.size(), size_t(1));
            QCOMPARE(answerer.seen[0].title, QString("Invalid File"));
            QCOMPARE(answerer.seen[0].text, QString("Please drop a valid PDF file."));
            QCOMPARE(answerer.seen[0].icon, QMessageBox::Warning);
            QCOMPARE(answerer.seen[0].parent, &w);
            QVERIFY(comp_state(w) == comp_before && split_state(w) == split_before);
            return;
        }
        QVERIFY(answerer.seen.empty());
        const QString path = dir.filePath(accepted);
        // The tab shown at the time of the drop receives the file; the other one has to stay
        // exactly as it was.
        if (tab == 0) {
            QCOMPARE(w.comp_file(), std::optional<QString>(path));
            QVERIFY(split_state(w) == split_before);
        } else {
            QCOMPARE(w.split_file(), std::optional<QString>(path));
            QVERIFY(comp_state(w) == comp_before);
        }
    }

    // A file manager that honours Move deletes the original: every drop is taken as a copy,
    // and a source that offers no copy is refused outright.
    void drops_are_copies_data() {
        // The flags travel through the table as a plain int and are turned back into
        // Qt::DropActions in the test.
        QTest::addColumn<int>("offered"); // Qt::DropActions
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("taken");
        QTest::newRow("move proposed, copy possible")
            << int(Qt::MoveAction | Qt::CopyAction) << "one.pdf" << true;
        QTest::newRow("copy, link or move")
            << int(Qt::CopyAction | Qt::LinkAction | Qt::MoveAction) << "one.pdf" << true;
        QTest::newRow("move only") << int(Qt::MoveAction) << "one.pdf" << false;
        QTest::newRow("not a pdf") << int(Qt::MoveAction | Qt::CopyAction) << "notes.txt" << false;
        QTest::newRow("encrypted") << int(Qt::MoveAction | Qt::CopyAction) << "locked.pdf" << false;
    }

    // Plays the whole sequence of a drag, entry, move and drop, with the source proposing Move
    // each time. The window has to replace the proposal with Copy at each stage where a copy is on
    // offer. Rows like "encrypted" pass the entry and are refused at the drop, as entry looks at
    // the URLs and not at the file.
    void drops_are_copies() {
        QFETCH(int, offered);
        QFETCH(QString, file);
        QFETCH(bool, taken);
        FolvaneApp w;
        ModalAnswerer answerer;
        answerer.then(press(QMessageBox::Ok)); // the refusal's box, if any
        const auto actions = Qt::DropActions(offered);
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(dir.filePath(file))});
        QDragEnterEvent enter(QPoint(20, 20), actions, &data, Qt::LeftButton, Qt::NoModifier);
        enter.setDropAction(Qt::MoveAction); // what the source proposes
        QApplication::sendEvent(&w, &enter);
        // True when Copy is among the offered actions: Move | Copy masked with Copy leaves a set
        // bit, Move alone leaves none.
        const bool copyable = actions & Qt::CopyAction;
        QCOMPARE(enter.isAccepted(), copyable);
        if (copyable)
            QCOMPARE(enter.dropAction(), Qt::CopyAction);
        // Qt asks again while the pointer moves, and this event starts out with the source's
        // proposal once more. Answering Copy on entry alone would not be enough.
        QDragMoveEvent move(QPoint(30, 30), actions, &data, Qt::LeftButton, Qt::NoModifier);
        move.setDropAction(Qt::MoveAction);
        QApplication::sendEvent(&w, &move);
        QCOMPARE(move.isAccepted(), copyable);
        if (copyable)
            QCOMPARE(move.dropAction(), Qt::CopyAction);

        // Sent even in the "move only" row, where a real drag would have ended at the entry. The
        // drop handler has to refuse by itself and not rely on the earlier answer.
        QDropEvent event(QPointF(30, 30), actions, &data, Qt::LeftButton, Qt::NoModifier);
        event.setDropAction(Qt::MoveAction);
        QApplication::sendEvent(&w, &event);
        // Read straight after delivery, so the file must have been opened while the drop was
        // handled: that "locked.pdf" is encrypted shows only on opening. IgnoreAction then tells
        // the source that nothing was taken, so it has no reason to delete its file.
        QCOMPARE(event.isAccepted(), taken);
        if (copyable) // otherwise the refused entry means the drop never comes
            QCOMPARE(event.dropAction(), taken ? Qt::CopyAction : Qt::IgnoreAction);
        QCOMPARE(w.comp_file().has_value(), taken);
    }

    void drop_without_urls_does_nothing() {
        FolvaneApp w;
        ModalAnswerer answerer;
        // An empty list still carries the URL format, so the drag's entry is accepted.
        drop(w, {});
        // Gives a box that comes up with a delay the time to appear; a check straight after the
        // drop could pass too early.
        QTest::qWait(50);
        QVERIFY(answerer.seen.empty());
        QVERIFY(!w.comp_file() && !w.split_file());
    }

    void one_page_file_texts() {
        FolvaneApp w;
        // Plants results of an earlier job in both status lines. Choosing a new file has to clear
        // them, or they would seem to belong to the new file.
        child<QLabel>(w, "comp_status")->setText("Saved: earlier.pdf");
        child<QLabel>(w, "split_status")->setText("Successfully split into 9 pages.");
        w.set_comp_file(one_page);
        w.set_split_file(one_page);

        const std::string file = one_page.toStdString();
        // The smallest size is at first the quick estimate, shown with one decimal. The comparison
        // below relies on the event loop not having run since the file was chosen, because the
        // predicted sizes would replace this figure.
        const QString expected =
            QString("Selected File: one.pdf\nOriginal Size: %1 | 1 Page (Est. Min: ~%2 MB)")
                .arg(QString::fromStdString(folvane::format_size(folvane::file_size_of(file))),
                     QString::fromStdString(
                         folvane::format_fixed(folvane::estimate_minimum_pdf_size(file), 1)));
        QCOMPARE(file_details(child<QLabel>(w, "comp_file_label")), expected);
        QCOMPARE(child<QLabel>(w, "comp_file_label")->styleSheet(), CHOSEN_COMP_STYLE);
        QCOMPARE(w.comp_total_pages(), 1);
        QVERIFY(child<QPushButton>(w, "btn_compress")->isEnabled());
        QCOMPARE(child<QLabel>(w, "comp_status")->text(), QString());

        // One page takes the singular, here as in "1 Page" on the other label.
        QCOMPARE(child<QLabel>(w, "split_file_label")->text(),
                 QString("Selected File: one.pdf\n(1 page detected)"));
        QCOMPARE(child<QLabel>(w, "split_file_label")->styleSheet(), CHOSEN_SPLIT_STYLE);
        QVERIFY(child<QPushButton>(w, "btn_split")->isEnabled());
        QCOMPARE(child<QLabel>(w, "split_status")->text(), QString());
    }

    void predicted_sizes_follow_the_chosen_file() {
        FolvaneApp w;
        auto* label = child<QLabel>(w, "comp_file_label");
        // Everything from the third line on, which is the part that file_details() leaves out.
        const auto prediction_line = [label] { return label->text().section('\n', 2); };
        // Both expected lines are worked out before the window starts its own predictions. They
        // have to differ, or the switch between the files below would prove nothing.
        const QString one_expected = predicted_line(one_page);
        const QString three_expected = predicted_line(three_pages);
        QVERIFY(one_expected != three_expected);

        // Shown once worked out, without holding up the window.
        w.set_comp_file(one_page);
        // Checked before any event is processed, so this is the placeholder that set_comp_file()
        // itself writes. The figures can replace it only once the event loop runs, which the next
        // line allows for up to 60 seconds.
        QCOMPARE(prediction_line(), QString("Predicted: Medium … · Low … · High …"));
        QTRY_COMPARE_WITH_TIMEOUT(prediction_line(), one_expected, 60000);
        // The smallest size shown is then the High preset's predicted size.
        const auto high = folvane::predict_preset_sizes(one_page.toStdString()).at("high");
        QVERIFY2(file_details(label).endsWith(
                     QString(" (Est. Min: ~%1)")
                         .arg(QString::fromStdString(folvane::format_size(high)))),
                 qPrintable(file_details(label)));

        // Another file drops the figures of the first at once.
        w.set_comp_file(three_pages);
        QCOMPARE(prediction_line(), QString("Predicted: Medium … · Low … · High …"));
        QTRY_COMPARE_WITH_TIMEOUT(prediction_line(), three_expected, 60000);

        // Figures sent for a file just before another was chosen never reach the label.
        w.set_comp_file(one_page);
        // A QPointer turns null when its object is deleted, so the last check can see that the
        // thread object is gone without touching freed memory.
        QPointer<QThread> replaced = w.predict_worker();
        // Sleeps without processing events. Waiting with QTest::qWait() would deliver the figures
        // to the label while the first file is still the chosen one, and the case under test would
        // not arise.
        while (!replaced->isFinished()) // its figures wait, unhandled, in the queue
            QThread::msleep(10);
        // The order matters: the new file is chosen while the old figures are still queued, and
        // processEvents() then tries to deliver them.
        w.set_comp_file(three_pages);
        QCoreApplication::processEvents();
        const QString pending("Predicted: Medium … · Low … · High …");
        // Two texts are right here, since the second prediction may or may not be done already.
        // The first file's figures would match neither.
        QVERIFY2(prediction_line() == pending || prediction_line() == three_expected,
                 qPrintable(prediction_line()));
        QTRY_COMPARE_WITH_TIMEOUT(prediction_line(), three_expected, 60000);
        QVERIFY(replaced.isNull()); // released once its thread ended
        QCOMPARE(file_details(label).section('\n', 0, 0), QString("Selected File: three.pdf"));
    }

    // Long names keep their start and their extension; the whole path is in the tooltip.
    void long_names_elided_in_the_middle() {
        const QString name = "Quarterly report of the regional office for the northern districts "
                             "including every appendix and the auditors' remarks, final.pdf";
        const QString path = dir.filePath(name);
        // QFile::copy() does not overwrite, so a leftover of the same name has to go first.
        QFile::remove(path);
        QVERIFY(QFile::copy(three_pages, path));
        FolvaneApp w;
        w.set_comp_file(path);
        w.set_split_file(path);
        for (const char* which : {"comp_file_label", "split_file_label"}) {
            auto* label = child<QLabel>(w, which);
            const QString shown = label->text().section('\n', 0, 0);
            // U+2026 is the ellipsis. Together the three conditions say that the cut lies between
            // the start of the name and its ending.
            QVERIFY2(shown.startsWith("Selected File: Quarterly report") &&
                         shown.endsWith("final.pdf") && shown.contains(QChar(0x2026)),
                     qPrintable(shown));
            QCOMPARE(label->toolTip(), path);
        }
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The label fits the window at its narrowest, so neither end is cut off.
        w.resize(w.minimumSize());
        // Lets pending resize and layout events run, so that the width read below is the one at
        // the narrowest window.
        QCoreApplication::processEvents();
        auto* label = child<QLabel>(w, "comp_file_label");
        QVERIFY2(label->sizeHint().width() <= label->width(),
                 qPrintable(QString("%1 > %2").arg(label->sizeHint().width()).arg(label->width())));
    }

    // The window fits a small screen: at its narrowest the preset list still shows its
    // longest item whole, and a page that does not fit the height scrolls.
    void fits_a_small_screen() {
        FolvaneApp w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // It opens at 620 x 520 where the screen has room, whatever the fonts ask for.
        QVERIFY2(w.width() >= 620 && w.height() >= 520,
                 qPrintable(QString("%1 x %2").arg(w.width()).arg(w.height())));
        w.resize(w.minimumSize());
        QCoreApplication::processEvents();
        auto* combo = child<QComboBox>(w, "combo_preset");
        // A list narrower than its size hint would cut its longest item.
        QVERIFY2(combo->width() >= combo->sizeHint().width(),
                 qPrintable(QString("%1 < %2").arg(combo->width()).arg(combo->sizeHint().width())));
        auto* scroll = qobject_cast<QScrollArea*>(child<QTabWidget>(w, "tabs")->widget(0));
        // The bar's maximum is above 0 only when the page is taller than the visible part. The
        // footer lies outside the scroll area and has to remain in view.
        QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
        QVERIFY(child<QLabel>(w, "footer_label")->isVisible());
    }

    // Ctrl+O browses for the tab that is shown; Tab walks the page from top to bottom; the
    // focused button is drawn differently from the same button without focus.
    void keyboard() {
        ScriptedDialogs scripted;
        FolvaneApp w;
        w.set_file_dialogs(scripted.dialogs());
        w.show();
        // Shortcuts and keyboard focus need an active window, so the test waits until it is one.
        QApplication::setActiveWindow(&w);
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // An empty answer stands for a cancelled dialog. Both browsing attempts are recorded and
        // neither tab receives a file.
        scripted.answers = {"", ""};
        QTest::keyClick(&w, Qt::Key_O, Qt::ControlModifier);
        child<QTabWidget>(w, "tabs")->setCurrentIndex(1);
        QTest::keyClick(&w, Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(scripted.calls.size(), size_t(2));
        QCOMPARE(scripted.calls[0].caption, QString("Select PDF File for Compression"));
        QCOMPARE(scripted.calls[1].caption, QString("Select PDF File for Splitting"));

        child<QTabWidget>(w, "tabs")->setCurrentIndex(0);
        // Without a file the start button is disabled, and Tab would pass over it.
        w.set_comp_file(one_page);
        // Tab moves on from the widget that has the focus, so the walk starts at the select button
        // and the four presses give the four stops after it. The target size box is not among them
        // because it is disabled in preset mode.
        child<QPushButton>(w, "btn_comp_select")->setFocus();
        std::vector<QWidget*> order;
        for (int i = 0; i < 4; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order.push_back(QApplication::focusWidget());
        }
        // The settings in reading order (only the chosen radio button is a stop), the start
        // button, then back to the tabs.
        const std::vector<QWidget*> expected{
            child<QWidget>(w, "radio_preset"), child<QWidget>(w, "combo_preset"),
            child<QWidget>(w, "btn_compress"), child<QTabWidget>(w, "tabs")->tabBar()};
        QCOMPARE(order, expected);

        auto* button = child<QPushButton>(w, "btn_compress");
        button->setFocus();
        // Taken with the focus on the button, then compared with a second picture after the focus
        // has moved elsewhere. The button's other state is the same in both, so a difference comes
        // from the focus.
        const QImage focused = button->grab().toImage();
        child<QPushButton>(w, "btn_comp_select")->setFocus();
        QVERIFY(button->grab().toImage() != focused);
    }

    // Labels drawn on the window's own background stay readable in a dark palette.
    void dark_palette() {
        // The palette belongs to the whole application, so it is put back below before the next
        // window is built; other tests expect the light colours.
        const QPalette before = QApplication::palette();
        QPalette dark = before;
        dark.setColor(QPalette::Window, QColor("#202124"));
        dark.setColor(QPalette::WindowText, QColor("#e8eaed"));
        QApplication::setPalette(dark);
        {
            // The inner block destroys this window before the palette is put back, so it is
            // checked under the dark palette alone.
            FolvaneApp w;
            QVERIFY(child<QLabel>(w, "title")->styleSheet().contains("color: #ecf0f1;"));
        }
        QApplication::setPalette(before);
        FolvaneApp w;
        QVERIFY(child<QLabel>(w, "title")->styleSheet().contains("color: #2c3e50;"));
        // A switch while the window is open.
        w.setPalette(dark);
        // No event loop runs between the new palette and this check, so the window has to restyle
        // its title while it handles the palette change.
        QVERIFY(child<QLabel>(w, "title")->styleSheet().contains("color: #ecf0f1;"));
    }

    void browse_buttons_ask_and_cancel_changes_nothing() {
        ScriptedDialogs scripted;
        FolvaneApp w;
        w.set_file_dialogs(scripted.dialogs());
        // A picked file goes to the open attempt whatever its name.
        const QString odd_name = dir.filePath("scan.bin");
        QFile::remove(odd_name);
        QVERIFY(QFile::copy(three_pages, odd_name));
        // Answers are used up in the order of the clicks below: a file and a cancel for the
        // Compress tab, then the same for the Split tab.
        scripted.answers = {odd_name, "", three_pages, ""};
        child<QPushButton>(w, "btn_comp_select")->click();
        child<QPushButton>(w, "btn_comp_select")->click(); // cancelled
        child<QPushButton>(w, "btn_split_select")->click();
        child<QPushButton>(w, "btn_split_select")->click(); // cancelled
        // Each tab still holds the file from its first click, so the cancelled second dialog
        // changed nothing. The name "scan.bin" shows that the extension check for drops does not
        // apply to picked files.
        QCOMPARE(w.comp_file(), std::optional<QString>(odd_name));
        QCOMPARE(w.comp_total_pages(), 3);
        QCOMPARE(w.split_file(), std::optional<QString>(three_pages));
        QCOMPARE(scripted.calls.size(), size_t(4));
        QCOMPARE(scripted.calls[0].caption, QString("Select PDF File for Compression"));
        QCOMPARE(scripted.calls[2].caption, QString("Select PDF File for Splitting"));
        for (const DialogCall& call : scripted.calls) {
            QCOMPARE(call.dir, QString());
            QCOMPARE(call.filter, QString("PDF Files (*.pdf)"));
        }
        // The drop areas say "or click to browse": a left click there browses too.
        scripted.answers = {one_page, ""};
        QTest::mouseClick(child<QLabel>(w, "comp_file_label"), Qt::LeftButton);
        // This dialog is cancelled, so the Split tab keeps its file. The right click after it must
        // not ask at all: three clicks add two calls to the earlier four, which makes six.
        QTest::mouseClick(child<QLabel>(w, "split_file_label"), Qt::LeftButton);
        QTest::mouseClick(child<QLabel>(w, "split_file_label"), Qt::RightButton);
        QCOMPARE(scripted.calls.size(), size_t(6));
        QCOMPARE(scripted.calls[4].caption, QString("Select PDF File for Compression"));
        QCOMPARE(scripted.calls[5].caption, QString("Select PDF File for Splitting"));
        QCOMPARE(w.comp_file(), std::optional<QString>(one_page));
        QCOMPARE(w.split_file(), std::optional<QString>(three_pages));
    }

    void disabled_buttons_look_disabled() {
        FolvaneApp w;
        w.resize(700, 600);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The face colour at a button's centre, enabled and then disabled.
        const auto face = [](QPushButton* b) {
            // Samples the middle of the width but only three pixels below the top edge. That lies
            // within the padding of 8 to 12 px, so letters and emoji do not disturb the colour.
            return b->grab().toImage().pixelColor(b->width() / 2, 3);
        };
        auto* tabs = child<QTabWidget>(w, "tabs");
        for (const char* name :
             {"btn_comp_select", "btn_compress", "btn_split_select", "btn_split"}) {
            // Brings the button's own page to the front first; both names of the Split tab's
            // buttons contain "split".
            tabs->setCurrentIndex(QString(name).contains("split") ? 1 : 0);
            auto* b = child<QPushButton>(w, name);
            // Set by hand because the start buttons are disabled while no file is chosen.
            b->setEnabled(true);
            const QColor enabled = face(b);
            b->setEnabled(false);
            const QColor disabled = face(b);
            // The grey check after this allows red and blue to differ by less than 20. Of the
            // enabled colours the green #2ecc71 comes closest, with 46 against 113, a gap of 67,
            // so none of them would pass as grey.
            QVERIFY2(enabled != disabled, name);
            // Grey: no channel stands out, as it does in every enabled colour.
            QVERIFY2(std::abs(disabled.red() - disabled.blue()) < 20, name);
        }
        // Without a file the start buttons say why they cannot be pressed.
        QVERIFY(!child<QPushButton>(w, "btn_compress")->toolTip().isEmpty());
        w.set_comp_file(one_page);
        // The hint explains a disabled button, so it has to go as soon as a file is chosen.
        QVERIFY(child<QPushButton>(w, "btn_compress")->toolTip().isEmpty());
    }

    void leading_emoji_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("emoji");
        QTest::addColumn<QString>("rest");
        QTest::newRow("lightning") << "⚡ Compress PDF Now"
                                   << "⚡"
                                   << "Compress PDF Now";
        // The scissors are followed by U+FE0F, the selector for the emoji form. It has to stay
        // with the emoji, or the rest would begin with an invisible character.
        QTest::newRow("with a selector") << "✂️ Split PDF"
                                         << "✂️"
                                         << "Split PDF";
        // This emoji takes two QChars, a surrogate pair. Splitting after the first would leave
        // half a character on each side.
        QTest::newRow("outside the basic plane") << "📄 Folvane"
                                                 << "📄"
                                                 << "Folvane";
        QTest::newRow("plain text") << "Cancel"
                                    << ""
                                    << "Cancel";
        // Being outside ASCII does not make a character an emoji.
        QTest::newRow("accented letter first") << "Éditer le PDF"
                                               << ""
                                               << "Éditer le PDF";
        // With no text behind it the emoji stays in the rest, so the caller still has something to
        // show as text.
        QTest::newRow("emoji alone") << "📄"
                                     << ""
                                     << "📄";
        QTest::newRow("empty") << ""
                               << ""
                               << "";
    }

    void leading_emoji() {
        QFETCH(QString, text);
        QFETCH(QString, emoji);
        QFETCH(QString, rest);
        // The first part is the emoji, the second the remaining text. The space between them
        // appears in neither.
        const auto split = folvane::split_leading_emoji(text);
        QCOMPARE(split.first, emoji);
        QCOMPARE(split.second, rest);
    }

    // The start button's lightning is drawn in colour and as tall as its 15 px text, not as the
    // text font's small monochrome sign; the button's text itself is unchanged.
    void emoji_drawn_in_colour_at_text_size() {
        // A null pixmap means that there is no font to draw colour emoji with. The picture would
        // then say nothing about the button, so the test is skipped and not failed.
        if (folvane::emoji_pixmap("⚡", 32).isNull())
            QSKIP("no colour emoji font installed");
        FolvaneApp w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Enables the button, so that it is drawn in its normal colours and not in the grey of the
        // disabled state.
        w.set_comp_file(one_page);
        auto* button = child<QPushButton>(w, "btn_compress");
        QCOMPARE(button->text(), QString("⚡ &Compress PDF Now"));
        const QImage image = button->grab().toImage();
        // Yellow: neither the green face nor the white letters have much red without blue.
        QRect yellow;
        // Each matching pixel widens the rectangle, which ends up as the bounding box of the
        // yellow sign.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // The green face #2ecc71 fails on red, with 46, and white fails on blue, with 255.
                // What remains is the yellow of the lightning.
                if (c.red() > 200 && c.green() > 120 && c.blue() < 100)
                    yellow |= QRect(x, y, 1, 1);
            }
        QVERIFY(!yellow.isEmpty());
        QVERIFY2(yellow.height() >= 13, qPrintable(QString::number(yellow.height())));
    }

    void preset_list_shows_whole_items() {
        FolvaneApp w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto* combo = child<QComboBox>(w, "combo_preset");
        combo->showPopup();
        QAbstractItemView* view = combo->view();
        // The popup may need a moment to appear, and its rows have their final geometry only once
        // it is shown.
        QTRY_VERIFY(view->isVisible());
        for (int i = 0; i < combo->count(); ++i) {
            const QModelIndex index = combo->model()->index(i, 0);
            // A row narrower than its size hint would have its text shortened.
            QVERIFY2(view->visualRect(index).width() >= view->sizeHintForIndex(index).width(),
                     qPrintable(combo->itemText(i)));
        }
        combo->hidePopup();
    }

    // Covers both tabs, with and without an earlier file. "gone.pdf" is not created, so its row
    // tests a missing file.
    void refused_files_data() {
        QTest::addColumn<int>("tab");
        QTest::addColumn<bool>("earlier_file");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text"); // "" means "Cannot open PDF: " + the library's message
        const QString locked = "This PDF is password protected. Please unlock it first.";
        QTest::newRow("encrypted, compress tab, earlier file") << 0 << true << "locked.pdf"
                                                               << "Encrypted File" << locked;
        QTest::newRow("encrypted, split tab, no file yet") << 1 << false << "locked.pdf"
                                                           << "Encrypted File" << locked;
        QTest::newRow("not a pdf, compress tab, no file yet") << 0 << false << "notes.pdf"
                                                              << "File Error"
                                                              << "";
        QTest::newRow("not a pdf, split tab, earlier file") << 1 << true << "notes.pdf"
                                                            << "File Error"
                                                            << "";
        QTest::newRow("missing, compress tab, earlier file") << 0 << true << "gone.pdf"
                                                             << "File Error"
                                                             << "";
    }

    void refused_files() {
        QFETCH(int, tab);
        QFETCH(bool, earlier_file);
        QFETCH(QString, file);
        QFETCH(QString, title);
        QFETCH(QString, text);
        FolvaneApp w;
        ModalAnswerer answerer;
        // Queued first, because the call that refuses the file returns only after its box has been
        // answered. For the same reason the number of boxes can be compared below without waiting.
        answerer.then(press(QMessageBox::Ok));
        const QString path = dir.filePath(file);
        // Puts a file in the tab first, so that there is a label, a page count and an enabled
        // button that the refusal could damage.
        if (earlier_file)
            tab == 0 ? w.set_comp_file(three_pages) : w.set_split_file(three_pages);
        // Taken after the earlier file was set. Predictions for that file may still come in while
        // the box is open, and comp_state() leaves them out of the comparison.
        const TabState before = tab == 0 ? comp_state(w) : split_state(w);
        tab == 0 ? w.set_comp_file(path) : w.set_split_file(path);

        QCOMPARE(answerer.seen.size(), size_t(1));
        const Seen& box = answerer.seen[0];
        QCOMPARE(box.title, title);
        QCOMPARE(box.parent, &w);
        if (text.isEmpty()) {
            QCOMPARE(box.icon, QMessageBox::Critical);
            // Opens the same file again to learn the library's message, so the box has to pass it
            // on word for word.
            QCOMPARE(box.text, "Cannot open PDF: " + QString::fromStdString(open_error(path)));
        } else {
            QCOMPARE(box.icon, QMessageBox::Warning);
            QCOMPARE(box.text, text);
        }
        QVERIFY((tab == 0 ? comp_state(w) : split_state(w)) == before);
        // A busy cursor set while the file was being opened has to be gone on the failing path
        // too, or it would stay over the whole application.
        QCOMPARE(QApplication::overrideCursor(), nullptr);
    }

    // folvane --gui FILE (Explorer's "Compress with Folvane"): the file is chosen in the
    // Compress tab once the window is up, and a refusal box stands over the shown window.
    void file_named_at_start() {
        FolvaneApp w;
        folvane::show_with_file(w, one_page);
        QVERIFY(w.isVisible());
        // The window is visible right after the call, but the file may be set only when the event
        // loop runs, hence the wait.
        QTRY_VERIFY(w.comp_file().has_value());
        QCOMPARE(*w.comp_file(), one_page);
        QCOMPARE(w.comp_total_pages(), 1);
        QVERIFY(!w.split_file());

        // A second window for the refusal. Its box has to name this window as its parent and not
        // the first one, which is still open.
        FolvaneApp refused;
        ModalAnswerer answerer;
        answerer.then(press(QMessageBox::Ok));
        folvane::show_with_file(refused, encrypted);
        QTRY_COMPARE(answerer.seen.size(), size_t(1));
        QCOMPARE(answerer.seen[0].parent, &refused);
        QCOMPARE(answerer.seen[0].title, QString("Encrypted File"));
        QVERIFY(!refused.comp_file());
    }

    void committed_icon_has_all_sizes() {
        // Read from the source tree, since window_frame_and_tree() requires that no icon lies
        // beside the test program.
        const QIcon icon(FOLVANE_SOURCE_DIR "/resources/app_icon.ico");
        QList<QSize> sizes = icon.availableSizes();
        // availableSizes() lists the pictures stored in the file, so a size that is missing shows
        // here and is not hidden by scaling.
        for (int side : {16, 32, 48, 256})
            QVERIFY2(sizes.contains(QSize(side, side)), qPrintable(QString::number(side)));
    }
};

// Supplies main() with a QApplication, which widgets need. The include after it brings in the code
// moc generates for a Q_OBJECT class defined in a .cpp file, and it has to follow the class
// definition.
QTEST_MAIN(MainWindowTest)
#include "test_main_window.moc"
