// The custom page ranges dialog: the rows it proposes, rebuilding them, and the checks that
// decide what it hands back.
#include "button_style.h"
#include "fixtures.h"
#include "folvane/folvane.h"
#include "ranges_dialog.h"
#include "window_driver.h"

#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <string>
#include <vector>

using folvane::InteractiveRangesDialog;
using namespace drive;

namespace {

using Rows = QVector<QPair<int, int>>;

// Takes a snapshot of plain numbers, so a test can compare the rows before and after an action
// even if the dialog has replaced its spin boxes in between.
Rows rows_of(const InteractiveRangesDialog& d) {
    Rows rows;
    for (const auto& [start, end] : d.row_widgets())
        rows.push_back({start->value(), end->value()});
    return rows;
}

// The start is set before the end, so a row may briefly or finally have its start after its end.
// The tests rely on the boxes accepting that, for example 6 to 5. `row` has to be below the
// current number of rows.
void set_row(const InteractiveRangesDialog& d, int row, int start, int end) {
    d.row_widgets()[row].first->setValue(start);
    d.row_widgets()[row].second->setValue(end);
}

// As many rows as `rows`, set to them.
void set_rows(const InteractiveRangesDialog& d, const Rows& rows) {
    // The count has to come first, because changing it rebuilds the rows and throws away whatever
    // they held. The parts box has a minimum of 2 and a maximum set by the page count, so `rows`
    // must have a size within those bounds for the indexing below to hold.
    d.spin_parts()->setValue(rows.size());
    for (int i = 0; i < rows.size(); ++i)
        set_row(d, i, rows[i].first, rows[i].second);
}

// Searches the whole widget tree by object name and gives null when nothing matches. Callers use
// the result at once, so renaming a button in the dialog means renaming it here.
QPushButton* button(const InteractiveRangesDialog& d, const char* name) {
    return d.findChild<QPushButton*>(name);
}

// The texts come in the order of `size_labels()`, which the tests take to be the order of the
// rows: index 0 is read as the size of the first part.
QStringList size_texts(const InteractiveRangesDialog& d) {
    QStringList texts;
    for (const QLabel* label : d.size_labels())
        texts << label->text();
    return texts;
}

// What a row of a part of `bytes` shows against `limit`.
QString size_row(std::int64_t bytes, std::int64_t limit) {
    return QString::fromStdString(folvane::format_size(bytes)) +
           (bytes <= limit ? " ✓" : ", over the limit");
}

// An upper bound, not a delay: the waiting macro polls and goes on as soon as its condition holds,
// so the full minute is spent only when a test is about to fail.
constexpr int MEASURE_TIMEOUT_MS = 60000;

} // namespace

// QtTest runs the private slots as tests. A slot ending in `_data` isn't a test itself: it fills
// the table for the slot of the same name, which then runs once for each row. Every test builds
// its own dialogs, so none depends on what another left behind.
class RangesDialogTest : public QObject {
    Q_OBJECT

private slots:
    void layout_and_texts() {
        QWidget parent;
        InteractiveRangesDialog d(10, &parent);
        QCOMPARE(d.parentWidget(), &parent);
        QCOMPARE(d.windowTitle(), QString("Custom Page Ranges Splitter"));
        QCOMPARE(d.minimumSize(), QSize(480, 420));
        QVERIFY(d.page_ranges().empty());
        auto* layout = qobject_cast<QVBoxLayout*>(d.layout());
        QVERIFY(layout);
        QCOMPARE(layout->spacing(), 12);
        QCOMPARE(layout->count(), 4); // info, parts row, scroll area, buttons

        // Items are fetched by their position in the layout and cast without a null check, so
        // moving or inserting a widget in the dialog means changing the indices 0 to 2 used here.
        auto* info = qobject_cast<QLabel*>(layout->itemAt(0)->widget());
        QCOMPARE(info->text(), QString("Document Total Pages: <b>10</b><br>Specify how many parts "
                                       "to split into, and adjust start/end page numbers for "
                                       "each part:"));
        QCOMPARE(info->styleSheet(), QString("font-size: 13px; color: #2c3e50;"));
        QVERIFY(qobject_cast<QScrollArea*>(layout->itemAt(2)->widget())->widgetResizable());

        QSpinBox* parts = d.spin_parts();
        QCOMPARE(parts->styleSheet(), QString("padding: 4px; font-size: 13px;"));
        auto* parts_label = qobject_cast<QLabel*>(layout->itemAt(1)->layout()->itemAt(0)->widget());
        QCOMPARE(parts_label->text(), QString("&Number of Parts:"));
        // The `&` in the label's text gives a keyboard shortcut that moves the focus to the buddy.
        // Without a buddy the shortcut would lead nowhere.
        QCOMPARE(parts_label->buddy(), parts);

        auto* form = d.findChild<QFormLayout*>();
        // Ten pages start out as three parts, hence three form rows, each with its label on one
        // side and a field holding both boxes on the other.
        QCOMPARE(form->rowCount(), 3);
        for (int i = 0; i < 3; ++i) {
            auto* label = qobject_cast<QLabel*>(form->itemAt(i, QFormLayout::LabelRole)->widget());
            QCOMPARE(label->text(), QString("Part %1: Page ").arg(i + 1));
            QWidget* field = form->itemAt(i, QFormLayout::FieldRole)->widget();
            QCOMPARE(field->findChildren<QSpinBox*>().size(), 2);
            QCOMPARE(field->findChild<QLabel*>()->text(), QString(" to Page "));
        }

        QPushButton* confirm = button(d, "btn_confirm");
        QPushButton* cancel = button(d, "btn_cancel");
        QCOMPARE(confirm->text(), QString("✅ &Start Custom Split"));
        // The expected sheet goes through the same `button_sheet` helper, so this test fixes the
        // style handed to the helper and not what the helper makes of it.
        QCOMPARE(confirm->styleSheet(),
                 folvane::button_sheet("background-color: #2ecc71; color: white; padding: 10px; "
                                       "font-weight: bold; border-radius: 5px; font-size: 14px;"));
        QCOMPARE(cancel->text(), QString("Cancel"));
        QCOMPARE(cancel->styleSheet(),
                 folvane::button_sheet("background-color: #95a5a6; color: white; padding: 10px; "
                                       "border-radius: 5px; font-size: 14px;"));
        // Qt turns autoDefault on for push buttons inside a dialog, and such a button is clicked
        // by Enter. Both properties have to be off for Enter to be harmless while a number is
        // being typed.
        QVERIFY(!confirm->isDefault() && !cancel->isDefault());
        QVERIFY(!confirm->autoDefault() && !cancel->autoDefault());
    }

    // Enter finishes typing a number; it never confirms or cancels the dialog.
    void enter_starts_nothing() {
        ModalAnswerer answerer; // a validation box would show that Enter confirmed
        InteractiveRangesDialog d(10);
        QSignalSpy accepted(&d, &QDialog::accepted), rejected(&d, &QDialog::rejected);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        for (QWidget* box : {static_cast<QWidget*>(d.spin_parts()),
                             static_cast<QWidget*>(d.row_widgets()[1].second)}) {
            box->setFocus();
            QTest::keyClicks(box, "4");
            // Qt has separate codes for the main Return key and the keypad's Enter, so both are
            // pressed.
            QTest::keyClick(box, Qt::Key_Return);
            QTest::keyClick(box, Qt::Key_Enter);
        }
        // Gives queued events time to be delivered before the test claims that nothing happened.
        // Without it, a late accept or reject would go unnoticed.
        QTest::qWait(50);
        QCOMPARE(accepted.count(), 0);
        QCOMPARE(rejected.count(), 0);
        QVERIFY(d.isVisible());
        QVERIFY(answerer.seen.empty());
        QVERIFY(!button(d, "btn_confirm")->isDefault());
    }

    // Each row's label and its boxes share a centre line, and " to Page " sits between the
    // two boxes rather than out in the row's free space.
    void rows_line_up() {
        InteractiveRangesDialog d(10);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        auto* form = d.findChild<QFormLayout*>();
        for (int i = 0; i < form->rowCount(); ++i) {
            QWidget* label = form->itemAt(i, QFormLayout::LabelRole)->widget();
            const auto [start, end] = d.row_widgets()[size_t(i)];
            auto* to = form->itemAt(i, QFormLayout::FieldRole)->widget()->findChild<QLabel*>();
            // The label and the boxes have different parents, so their own coordinates can't be
            // compared. Mapping each centre to the dialog puts them on one scale; the 2 pixels
            // allowed below leave room for rounding between odd and even heights.
            const auto centre = [&d](QWidget* w) { return w->mapTo(&d, w->rect().center()).y(); };
            QVERIFY(std::abs(centre(label) - centre(start)) <= 2);
            QVERIFY(std::abs(centre(to) - centre(start)) <= 2);
            // The distance from the right edge of the start box to the left edge of the label.
            // With a box at x 100 that is 60 wide and a label at 166, it is 166 - 160 = 6. A
            // negative value would mean they overlap.
            const int left_gap =
                to->mapTo(&d, QPoint(0, 0)).x() - start->mapTo(&d, QPoint(start->width(), 0)).x();
            const int right_gap =
                end->mapTo(&d, QPoint(0, 0)).x() - to->mapTo(&d, QPoint(to->width(), 0)).x();
            QVERIFY(left_gap >= 0 && left_gap <= 12);
            QVERIFY(right_gap >= 0 && right_gap <= 12);
            // Small gaps alone would also be met by a label stretched over the free space, with
            // its text far from one of the boxes. Holding it near its size hint rules that out.
            QVERIFY(to->width() <= to->sizeHint().width() + 4);
        }
    }

    // Each part gets pages / parts in whole numbers and the last one takes the remainder as well:
    // 11 pages in 2 gives 11 / 2 = 5, so 1 to 5 and then 6 to 11. `max_parts` is the page count,
    // capped at 50.
    void proposed_rows_data() {
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("parts"); // 0: the first value the dialog picks
        QTest::addColumn<int>("max_parts");
        QTest::addColumn<Rows>("rows");
        QTest::newRow("10 pages, first value 3") << 10 << 0 << 10 << Rows{{1, 3}, {4, 6}, {7, 10}};
        QTest::newRow("10 pages in 4") << 10 << 4 << 10 << Rows{{1, 2}, {3, 4}, {5, 6}, {7, 10}};
        QTest::newRow("7 pages in 3") << 7 << 3 << 7 << Rows{{1, 2}, {3, 4}, {5, 7}};
        QTest::newRow("11 pages in 2") << 11 << 2 << 11 << Rows{{1, 5}, {6, 11}};
        // Minimum and maximum are both 2 here, so the usual first value of 3 isn't possible and
        // the dialog starts with two rows.
        QTest::newRow("2 pages: fixed at 2") << 2 << 0 << 2 << Rows{{1, 1}, {2, 2}};
        QTest::newRow("3 pages, first value 3") << 3 << 0 << 3 << Rows{{1, 1}, {2, 2}, {3, 3}};
        QTest::newRow("3 pages in 2") << 3 << 2 << 3 << Rows{{1, 1}, {2, 3}};
        QTest::newRow("100 pages in 3") << 100 << 3 << 50 << Rows{{1, 33}, {34, 66}, {67, 100}};
        // The two cases at the cap of 50 parts. 60 / 50 = 1, so 49 single pages are followed by 50
        // to 60. 120 / 50 = 2, so 49 pairs reach page 98 and the last part is 99 to 120.
        Rows sixty, hundred_twenty;
        for (int i = 1; i <= 49; ++i)
            sixty.push_back({i, i});
        sixty.push_back({50, 60});
        for (int i = 0; i < 49; ++i)
            hundred_twenty.push_back({2 * i + 1, 2 * i + 2});
        hundred_twenty.push_back({99, 120});
        QTest::newRow("60 pages in 50") << 60 << 50 << 50 << sixty;
        QTest::newRow("120 pages in 50") << 120 << 50 << 50 << hundred_twenty;
    }

    void proposed_rows() {
        QFETCH(int, pages);
        QFETCH(int, parts);
        QFETCH(int, max_parts);
        QFETCH(Rows, rows);
        InteractiveRangesDialog d(pages);
        QCOMPARE(d.spin_parts()->minimum(), 2);
        QCOMPARE(d.spin_parts()->maximum(), max_parts);
        if (parts)
            d.spin_parts()->setValue(parts);
        QCOMPARE(rows_of(d), rows);
        auto* form = d.findChild<QFormLayout*>();
        QCOMPARE(form->rowCount(), rows.size());
        // Every row may range over the whole document, whatever its neighbours hold. That is what
        // lets a user enter overlapping or reversed rows, which are then caught on confirming.
        for (const auto& [start, end] : d.row_widgets()) {
            QCOMPARE(start->minimum(), 1);
            QCOMPARE(start->maximum(), pages);
            QCOMPARE(end->maximum(), pages);
        }
        // The spin box clamps the value to its maximum, so asking for 51 leaves at most 50, and
        // only 2 in a document of two pages.
        d.spin_parts()->setValue(51);
        QVERIFY(d.spin_parts()->value() <= 50);
    }

    void changing_parts_discards_edits() {
        InteractiveRangesDialog d(10);
        set_row(d, 0, 2, 2);
        // The count has to really change, since setting a spin box to the value it already has
        // signals nothing. Going from 3 to 2 and back rebuilds the rows twice, and the edited 2 to
        // 2 must not return.
        d.spin_parts()->setValue(2);
        d.spin_parts()->setValue(3);
        // The extra parentheses keep the macro from taking the commas inside the braces as
        // separators between its own arguments.
        QCOMPARE(rows_of(d), (Rows{{1, 3}, {4, 6}, {7, 10}}));
        // Old rows go with deleteLater; after the event loop only the new rows remain.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // One box for the number of parts plus a start and an end box for each of three rows, 7 in
        // all.
        QCOMPARE(d.findChildren<QSpinBox*>().size(), 1 + 2 * 3);
    }

    void checks_data() {
        QTest::addColumn<int>("pages");
        QTest::addColumn<Rows>("rows");
        QTest::addColumn<QString>("message"); // "" when the rows are accepted
        QTest::newRow("start after end")
            << 10 << Rows{{1, 3}, {6, 5}, {7, 10}}
            << "Part 2: Start page (6) cannot be greater than End page (5).";
        // The second row breaks both rules: 4 is greater than 3, and 4 isn't past the previous end
        // of 5. The message shows that a row's own order is checked before its place after the
        // previous row.
        QTest::newRow("start after end wins over overlap")
            << 10 << Rows{{1, 5}, {4, 3}, {7, 10}}
            << "Part 2: Start page (4) cannot be greater than End page (3).";
        QTest::newRow("start on previous end overlaps")
            << 10 << Rows{{1, 3}, {3, 6}, {7, 10}}
            << "Part 2: Start page (3) overlaps with previous Part end page (3).";
        // These parts share no page, yet the second is refused, because its start of 1 is compared
        // only with the previous end of 7. Parts therefore have to be entered in ascending order.
        QTest::newRow("out of order") << 10 << Rows{{5, 7}, {1, 4}, {8, 10}}
                                      << "Part 2: Start page (1) overlaps with previous Part end "
                                         "page (7).";
        // The third row is wrong too, with 9 after 8, but checking stops at the second row and
        // only that message is shown.
        QTest::newRow("only the first failing row")
            << 10 << Rows{{1, 3}, {2, 6}, {9, 8}}
            << "Part 2: Start page (2) overlaps with previous Part end page (3).";
        QTest::newRow("start right after previous end")
            << 10 << Rows{{1, 3}, {4, 6}, {7, 10}} << "";
    }

    // Pages in no part are named before the split goes ahead; "Go Back" keeps the dialog open
    // with the rows as they were.
    void gaps_are_named_data() {
        QTest::addColumn<int>("pages");
        QTest::addColumn<Rows>("rows");
        QTest::addColumn<QString>("left_out");
        QTest::newRow("before the first part")
            << 10 << Rows{{5, 7}, {8, 10}} << "Pages 1–4 are in no part";
        QTest::newRow("one page between") << 10 << Rows{{1, 3}, {5, 10}} << "Page 4 is in no part";
        // Covers a gap between parts, a single page and a gap up to the last page at once. Runs
        // are joined by commas, and a lone page such as 9 is written without a dash.
        QTest::newRow("between and after")
            << 12 << Rows{{1, 3}, {7, 8}, {10, 10}} << "Pages 4–6, 9, 11–12 are in no part";
    }

    void gaps_are_named() {
        QFETCH(int, pages);
        QFETCH(Rows, rows);
        QFETCH(QString, left_out);
        for (const bool go_ahead : {false, true}) {
            InteractiveRangesDialog d(pages);
            set_rows(d, rows);
            ModalAnswerer answerer;
            // The steps are queued before `exec`, which blocks until the dialog closes. The first
            // step acts on the dialog itself, and its click brings up the question that the second
            // step answers.
            answerer.then([&d](QWidget*) { button(d, "btn_confirm")->click(); });
            answerer.then(press(go_ahead ? QMessageBox::Yes : QMessageBox::No));
            // After "No" the dialog is still open, so a third step has to reject it or `exec`
            // would not return.
            if (!go_ahead)
                answerer.then(reject());
            d.exec();
            // Going back, the dialog is seen again and rejected. Going ahead, it accepts as the
            // box closes, though a slow machine may let the answerer glimpse it once more.
            QVERIFY2(go_ahead ? answerer.seen.size() >= 2 : answerer.seen.size() == 3,
                     go_ahead ? "split anyway" : "go back");
            const Seen& ask = answerer.seen[1];
            QCOMPARE(ask.title, QString("Pages Left Out"));
            QCOMPARE(ask.text, left_out + " and will be left out of the split.\n\nSplit anyway?");
            QCOMPARE(ask.parent, &d);
            QCOMPARE(ask.default_button, QMessageBox::No);
            QCOMPARE(d.result(), int(go_ahead ? QDialog::Accepted : QDialog::Rejected));
            // The ranges are handed back only on acceptance. After a rejection the list is empty
            // although the rows still show their values.
            QCOMPARE(int(d.page_ranges().size()), go_ahead ? rows.size() : 0);
            QCOMPARE(rows_of(d), rows);
        }
    }

    // Tab goes down the rows, then to the buttons; the scroll area is no stop of its own.
    void tab_order_follows_the_rows() {
        InteractiveRangesDialog d(10);
        d.spin_parts()->setValue(2); // rows rebuilt after the buttons were made
        d.show();
        // Without an active window there is no focus widget, and the loop below would have nothing
        // to send its keys to.
        QApplication::setActiveWindow(&d);
        QVERIFY(QTest::qWaitForWindowActive(&d));
        d.spin_parts()->setFocus();
        std::vector<QWidget*> seen;
        // Seven presses: four row boxes, two buttons, and one more that wraps round to the parts
        // box. Ending there shows that the chain has no further stop.
        for (int i = 0; i < 7; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            seen.push_back(QApplication::focusWidget());
        }
        const auto& rows = d.row_widgets();
        const std::vector<QWidget*> expected{
            rows[0].first,  rows[0].second,           rows[1].first,
            rows[1].second, button(d, "btn_confirm"), button(d, "btn_cancel"),
            d.spin_parts()};
        QCOMPARE(seen, expected);
    }

    void checks() {
        QFETCH(int, pages);
        QFETCH(Rows, rows);
        QFETCH(QString, message);
        InteractiveRangesDialog d(pages);
        set_rows(d, rows);

        ModalAnswerer answerer;
        // The same script serves both outcomes. Accepted rows close the dialog on the first step,
        // so it alone is seen and the other steps go unused. Refused rows need all three: click,
        // dismiss the warning, then reject the dialog that is still open.
        answerer.then([&d](QWidget*) { button(d, "btn_confirm")->click(); });
        answerer.then(press(QMessageBox::Ok));
        answerer.then(reject());
        d.exec();
        if (message.isEmpty()) {
            QCOMPARE(answerer.seen.size(), size_t(1));
            QCOMPARE(d.result(), int(QDialog::Accepted));
            QCOMPARE(int(d.page_ranges().size()), rows.size());
            for (int i = 0; i < rows.size(); ++i) {
                QCOMPARE(d.page_ranges()[i].start_p, rows[i].first);
                QCOMPARE(d.page_ranges()[i].end_p, rows[i].second);
            }
            return;
        }
        // The warning came up over the dialog, which stayed open with the values as they were
        // until the test rejected it.
        QCOMPARE(answerer.seen.size(), size_t(3));
        QCOMPARE(answerer.seen[1].title, QString("Validation Error"));
        QCOMPARE(answerer.seen[1].text, message);
        QCOMPARE(answerer.seen[1].icon, QMessageBox::Warning);
        QCOMPARE(answerer.seen[1].parent, &d);
        QCOMPARE(answerer.seen[1].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(answerer.seen[2].kind, QString("folvane::InteractiveRangesDialog"));
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QVERIFY(d.page_ranges().empty());
        QCOMPARE(rows_of(d), rows);
    }

    // With a limit the dialog proposes the plan of a split by size, shows each part's size as
    // written, and measures edited rows in the background: the edit returns at once and the
    // row reads "measuring…" until the size is known.
    void sizes_by_limit() {
        QTemporaryDir dir;
        const std::string pdf = dir.filePath("noise.pdf").toStdString();
        fixtures::noise_pages(pdf, 6);
        const std::int64_t page = folvane::measure_parts(pdf, {{1, 1}})[0];
        // With pages of 1000 bytes the limit would be 5000 / 2 = 2500, so six pages make three
        // parts of two. Multiplying before dividing keeps the half page that whole-number division
        // would otherwise drop.
        const std::int64_t limit = page * 5 / 2; // two pages fit, three do not
        std::vector<folvane::PageRange> plan_ranges;
        QStringList plan_texts;
        // The expected rows and texts come from the library's own planner, so no byte counts are
        // written into the test. The check for three parts below makes sure the limit had the
        // intended effect.
        for (const folvane::SizedPart& part : folvane::plan_split_by_size(pdf, limit)) {
            plan_ranges.push_back(part.pages);
            plan_texts << size_row(part.size, limit);
        }
        QCOMPARE(plan_ranges.size(), size_t(3));

        InteractiveRangesDialog d(6, {QString::fromStdString(pdf), limit, QString()});
        QVERIFY(!button(d, "btn_confirm")->isEnabled()); // nothing to confirm while planning
        // The wait also runs the event loop, which lets results from the background reach the
        // dialog.
        QTRY_VERIFY_WITH_TIMEOUT(d.sizes_settled(), MEASURE_TIMEOUT_MS);
        QVERIFY(button(d, "btn_confirm")->isEnabled());
        QCOMPARE(d.spin_parts()->value(), 3);
        Rows planned;
        for (const auto& range : plan_ranges)
            planned.push_back({range.start_p, range.end_p});
        QCOMPARE(rows_of(d), planned);
        QCOMPARE(size_texts(d), plan_texts);
        QVERIFY(d.findChild<QLabel*>("size_note")
                    ->text()
                    .contains(QString::fromStdString(folvane::format_size(limit))));

        // A burst of edits: only the last rows count.
        set_row(d, 0, 1, 1);
        set_row(d, 0, 1, 3);
        set_row(d, 1, 4, 4);
        // No events are handled between the edits and these checks, so the row is still caught in
        // its waiting state.
        QVERIFY(!d.sizes_settled());
        QCOMPARE(size_texts(d)[0], QString("measuring…"));
        // A start after its end describes no pages, so the row shows a dash at once and takes no
        // part in the measuring. Only the other two rows are compared with measured sizes below.
        set_row(d, 2, 6, 5);
        QCOMPARE(size_texts(d)[2], QString("—"));
        QTRY_VERIFY_WITH_TIMEOUT(d.sizes_settled(), MEASURE_TIMEOUT_MS);
        const auto sizes = folvane::measure_parts(pdf, {{1, 3}, {4, 4}});
        QCOMPARE(size_texts(d),
                 (QStringList{size_row(sizes[0], limit), size_row(sizes[1], limit), "—"}));
        // Makes sure the example really crosses the limit: three pages against room for two and a
        // half.
        QVERIFY(size_texts(d)[0].endsWith(", over the limit"));

        // Another count proposes even rows, measured too; "Parts That Fit" brings the plan back.
        d.spin_parts()->setValue(2);
        QTRY_VERIFY_WITH_TIMEOUT(d.sizes_settled(), MEASURE_TIMEOUT_MS);
        QCOMPARE(rows_of(d), (Rows{{1, 3}, {4, 6}}));
        button(d, "btn_fit")->click();
        QCOMPARE(rows_of(d), planned);
        // Compared straight after the click, without waiting, so the sizes have to be filled in
        // before the click returns.
        QCOMPARE(size_texts(d), plan_texts); // known already: no measuring again
        QVERIFY(d.sizes_settled());
    }

    // A file that cannot be read leaves even rows to edit, and says why sizes are missing.
    void sizes_of_a_missing_file() {
        InteractiveRangesDialog d(4, {"/nonexistent/gone.pdf", 1000, QString()});
        // A failure also counts as settled. Otherwise this wait would run into its timeout, and
        // the confirm button would stay disabled as it does during planning.
        QTRY_VERIFY_WITH_TIMEOUT(d.sizes_settled(), MEASURE_TIMEOUT_MS);
        QCOMPARE(d.findChild<QLabel*>("size_note")->text(),
                 QString("Could not measure the parts: File not found: /nonexistent/gone.pdf"));
        // The fallback is the usual even proposal: 4 / 3 = 1 page each, with the last part taking
        // pages 3 and 4.
        QCOMPARE(rows_of(d), (Rows{{1, 1}, {2, 2}, {3, 4}}));
        QCOMPARE(size_texts(d), (QStringList{"size unknown", "size unknown", "size unknown"}));
        QVERIFY(button(d, "btn_confirm")->isEnabled());
    }

    // Closing the dialog while its parts are still being worked out stops the job.
    void closing_while_planning() {
        // Declared before the dialog and so destroyed after it: the directory with the file is
        // still there for as long as the dialog exists.
        QTemporaryDir dir;
        const std::string pdf = dir.filePath("noise.pdf").toStdString();
        fixtures::noise_pages(pdf, 6);
        InteractiveRangesDialog d(6, {QString::fromStdString(pdf), 1, QString()});
        // Queued before `exec` and run once its event loop starts, so the click comes as early as
        // possible in the planning.
        QTimer::singleShot(0, button(d, "btn_cancel"), &QPushButton::click);
        QCOMPARE(d.exec(), int(QDialog::Rejected));
        QVERIFY(d.page_ranges().empty());
    }

    void cancel_and_close_reject() {
        for (bool by_button : {true, false}) {
            InteractiveRangesDialog d(10);
            if (by_button)
                QTimer::singleShot(0, button(d, "btn_cancel"), &QPushButton::click);
            else
                QTimer::singleShot(0, &d, &QWidget::close);
            QCOMPARE(d.exec(), int(QDialog::Rejected));
            QVERIFY(d.page_ranges().empty());
        }
    }
};

// Supplies `main` with the application object that widgets need before the first one is built. The
// include after it is required because a class with Q_OBJECT is defined in a source file rather
// than a header.
QTEST_MAIN(RangesDialogTest)
#include "test_ranges_dialog.moc"
