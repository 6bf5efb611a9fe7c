// SPDX-License-Identifier: MIT
// The main window as the operator first sees it, its error box, and the port buttons.
#include <QtTest>

#include "ErrorBox.h"
#include "FormFixture.h"
#include "TextStrip.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

// Checks the main window from outside: most slots build a FormFixture of their own, act on its
// form with clicks, keys or text, and read the widgets back, so no window state passes from one
// row to the next. Slots ending in _data fill the tables that the slots of the same name fetch
// from. The strip tests also count paint events with PaintWatch and read the pixels in the window
// with onScreen(). The port tests choose a device through the environment or talk over the
// fixture's pseudo-terminal, and they need the right order: open the port, get the first burst out
// of the way, then send what is to be shown.
class tst_Window : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls a _data slot once, before the slot it belongs to, and then runs that slot once
    // for each row. The pairing goes by name alone, so the two have to be renamed together.
    void controls_data();
    void controls();
    void labelsClearOfTheirNeighbours();
    void startState();
    void tabOrder_data();
    void tabOrder();
    void focusMovesOnFromDisabledButton_data();
    void focusMovesOnFromDisabledButton();
    void scrollsInsteadOfMoving();
    void stripLooksLikeAPlainTextBox_data();
    void stripLooksLikeAPlainTextBox();
    void stripWrapsOutOfSight();
    void stripPaintsOnlyWhatChanged();
    void applicationTitle_data();
    void applicationTitle();
    void errorBoxText_data();
    void errorBoxText();
    void failedOpen_data();
    void failedOpen();
    void openCloseClear();
};

// One row for each control, named after the control, so a failure names the widget it concerns.
void tst_Window::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<bool>("enabled");

    // The captions stay UTF-8 char literals here and become QStrings when the rows are added.
    const struct {
        const char *name, *kind, *caption;
        // Position and size count from the panel's top left corner. For a QLabel the test compares
        // the position and leaves the size out.
        QRect geometry;
        bool enabled;
    } design[] = {
        { "Label1", "QLabel", "RS232-COM1-19200", { 16, 408, 176, 20 }, true },
        { "Label3", "QLabel", "Ток", { 264, 56, 19, 13 }, true },
        { "Label5", "QLabel", "Напряжение", { 120, 56, 64, 13 }, true },
        { "Label6", "QLabel", "Уставка Umin", { 184, 152, 70, 13 }, true },
        { "Label7", "QLabel", "Уставка Umax", { 184, 192, 73, 13 }, true },
        { "Label8", "QLabel", "Калибровочная константа", { 120, 272, 133, 13 }, true },
        { "Label9", "QLabel", "Уставка Time", { 184, 232, 69, 13 }, true },
        { "Label10", "QLabel", "Фаза", { 360, 56, 29, 13 }, true },
        { "Label11", "QLabel", "Запись калибровочной константы", { 424, 48, 263, 16 }, true },
        { "Label12", "QLabel", "Новое значение ", { 472, 72, 85, 13 }, true },
        { "Label13", "QLabel", "Состояние реле", { 440, 176, 172, 24 }, true },
        { "Label2", "QLabel", "Принято", { 64, 120, 43, 13 }, true },
        { "Label4", "QLabel", "Вольт", { 184, 80, 30, 13 }, true },
        { "Label14", "QLabel", "m\u0410", { 304, 80, 15, 13 }, true },
        { "Memo1", "TextStrip", "\n", { 16, 440, 529, 25 }, false },
        { "open", "QPushButton", "open", { 40, 480, 51, 25 }, true },
        { "close", "QPushButton", "close", { 88, 480, 49, 25 }, false },
        { "clear", "QPushButton", "clear", { 208, 480, 75, 25 }, true },
        { "Edit1", "QLineEdit", "", { 120, 72, 57, 21 }, false },
        { "Edit2", "QLineEdit", "", { 240, 72, 57, 21 }, false },
        { "Edit3", "QLineEdit", "", { 352, 72, 57, 21 }, false },
        { "Edit4", "QLineEdit", "", { 264, 152, 89, 21 }, false },
        { "Edit5", "QLineEdit", "", { 264, 192, 89, 21 }, false },
        { "Edit6", "QLineEdit", "", { 264, 232, 89, 21 }, false },
        { "Edit7", "QLineEdit", "", { 264, 272, 89, 21 }, false },
        { "Edit8", "QLineEdit", "", { 120, 112, 57, 21 }, false },
        { "Edit9", "QLineEdit", "", { 240, 112, 57, 21 }, false },
        { "Edit10", "QLineEdit", "", { 352, 112, 57, 21 }, false },
        { "Edit11", "QLineEdit", "151", { 568, 72, 89, 21 }, true },
        { "Button1", "QPushButton", "Запись", { 576, 104, 75, 25 }, true },
        { "CheckBox1", "QCheckBox", "Umax-A", { 448, 208, 97, 17 }, true },
        { "CheckBox2", "QCheckBox", "Umax-B", { 448, 224, 97, 17 }, true },
        { "CheckBox3", "QCheckBox", "Umax-C", { 448, 240, 97, 17 }, true },
        { "CheckBox4", "QCheckBox", "Umin-A", { 448, 256, 97, 17 }, true },
        { "CheckBox5", "QCheckBox", "Umin-B", { 448, 272, 97, 17 }, true },
        { "CheckBox6", "QCheckBox", "Umin-C", { 448, 288, 97, 17 }, true },
        // Cyrillic А, Latin B and C, as the device's documentation prints them.
        { "CheckBox7", "QCheckBox", "Перекос- \u0410", { 448, 304, 97, 17 }, true },
        { "CheckBox8", "QCheckBox", "Перекос- B", { 448, 320, 97, 17 }, true },
        { "CheckBox9", "QCheckBox", "Перекос- C", { 552, 208, 97, 17 }, true },
        { "CheckBox10", "QCheckBox", "CheckBox1", { 552, 224, 97, 17 }, true },
        { "CheckBox11", "QCheckBox", "CheckBox1", { 552, 240, 97, 17 }, true },
        { "CheckBox12", "QCheckBox", "CheckBox1", { 552, 256, 97, 17 }, true },
        { "CheckBox13", "QCheckBox", "CheckBox1", { 552, 272, 97, 17 }, true },
        { "CheckBox14", "QCheckBox", "CheckBox1", { 552, 288, 97, 17 }, true },
        { "CheckBox15", "QCheckBox", "CheckBox1", { 552, 304, 97, 17 }, true },
        { "CheckBox16", "QCheckBox", "CheckBox1", { 552, 320, 97, 17 }, true },
        { "Button2", "QPushButton", "вкл", { 472, 104, 43, 25 }, true },
        { "Button3", "QPushButton", "выкл", { 512, 104, 41, 25 }, false },
    };
    for (const auto &c : design) {
        QTest::newRow(c.name) << c.name << c.kind << QString::fromUtf8(c.caption) << c.geometry
                              << c.enabled;
    }
}

// Looks the control up by its object name and compares it with its row. The text comes from
// whichever widget class the cast fits, since these classes have no common text getter.
void tst_Window::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, caption);
    QFETCH(QRect, geometry);
    QFETCH(bool, enabled);

    FormFixture fixture;
    // The rows hold unscaled pixels, so the comparisons below make sense just at scale 1.
    QCOMPARE(fixture.form->scale(), 1.0);
    auto *widget = fixture.form->panel()->findChild<QWidget *>(name);
    QVERIFY(widget);
    // className() gives the exact class, where a qobject_cast would also accept one derived from
    // it.
    QCOMPARE(widget->metaObject()->className(), kind.toLatin1());
    // Stays a null string for a widget of another class; a null QString compares equal to an empty
    // one. The QAbstractButton branch serves push buttons and check boxes alike.
    QString text;
    if (auto *label = qobject_cast<QLabel *>(widget))
        text = label->text();
    else if (auto *button = qobject_cast<QAbstractButton *>(widget))
        text = button->text();
    else if (auto *edit = qobject_cast<QLineEdit *>(widget))
        text = edit->text();
    else if (auto *memo = qobject_cast<TextStrip *>(widget))
        text = memo->toPlainText();
    QCOMPARE(text, caption);
    QCOMPARE(widget->isEnabled(), enabled);
    QCOMPARE(widget->pos(), geometry.topLeft());
    // Labels size themselves to their text; everything else has the design's size.
    if (kind != "QLabel")
        QCOMPARE(widget->size(), geometry.size());
    // In a QDialog, Enter presses the default button, and an auto-default button becomes the
    // default on getting the focus. Neither flag may be set here. Check boxes are not QPushButtons
    // and pass by.
    if (auto *button = qobject_cast<QPushButton *>(widget)) {
        QVERIFY(!button->isDefault());
        QVERIFY(!button->autoDefault());
    }
}

// Labels take their size from their text and font, so a wider font could push one into the control
// beside it. Each label is compared with its siblings, and its text is measured against its width.
void tst_Window::labelsClearOfTheirNeighbours()
{
    FormFixture fixture;
    const auto labels = fixture.form->panel()->findChildren<QLabel *>();
    // The design has 14 labels. Without this count, a panel on which no label was found would
    // pass, as the loop would have nothing to do.
    QCOMPARE(labels.size(), 14);
    for (QLabel *label : labels) {
        const QRect text = label->geometry();
        for (QWidget *other : fixture.form->panel()->findChildren<QWidget *>()) {
            // findChildren() also returns widgets nested inside controls. Their geometry counts
            // from their own parent, so comparing it with the label's would mean nothing.
            if (other == label || other->parentWidget() != fixture.form->panel())
                continue;
            // Rectangles that just touch do not intersect: one at x 184 with width 30 ends at 213,
            // and a neighbour starting at 214 is clear of it.
            QVERIFY2(!text.intersects(other->geometry()),
                qPrintable(label->objectName() + " overlaps " + other->objectName()));
        }
        // The whole caption fits the label.
        QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->width());
    }
}

// What holds before the operator has done anything: frame, colours, fonts, stacking, the strip,
// the port, the timer and the focus.
void tst_Window::startState()
{
    FormFixture fixture;
    TForm1 &form = *fixture.form;
    QCOMPARE(form.windowTitle(), QStringLiteral("Form1"));
    // 760 x 581 with the frame, at the stored position.
    QTRY_COMPARE(form.frameGeometry(), QRect(190, 113, 760, 581));
    QVERIFY(form.windowFlags() & Qt::WindowMinMaxButtonsHint);
    QCOMPARE(form.palette().color(QPalette::Window), QColor(0xC8, 0xC8, 0xC8));
    // Qt styles usually grey the background of a disabled edit box. Here the disabled Edit1 has to
    // show the same background as the enabled Edit11.
    QCOMPARE(form.Edit1->palette().color(QPalette::Disabled, QPalette::Base),
        form.Edit11->palette().color(QPalette::Active, QPalette::Base));
    // pixelSize() is -1 for a font set in points, so this also holds the form to a font set in
    // pixels, which does not grow with the screen's resolution.
    QCOMPARE(form.font().pixelSize(), 11);
    QCOMPARE(form.Label13->font().pixelSize(), 19);
    QVERIFY(form.Label13->font().bold() && form.Label13->font().italic());

    // Where two buttons overlap, the later one of the design lies on top.
    QCOMPARE(form.panel()->childAt(89, 490), form.close);
    // x 513 lies in both buttons: Button2 reaches from 472 to 514, Button3 from 512 to 552. In the
    // same way 89 above lies in "open" (40 to 90) and in "close" (88 to 136).
    QCOMPARE(form.panel()->childAt(513, 110), form.Button3);

    QCOMPARE(form.Memo1->lines(), QStringList({ QString(), QString() })); // two empty lines
    QCOMPARE(form.Memo1->visibleLineCount(), 1);
    // A QPlainTextEdit owns scroll bar objects even when its policy hides them. An empty list
    // therefore says that the strip has none at all, not that they are out of sight.
    QVERIFY(form.Memo1->findChildren<QScrollBar *>().isEmpty());
    QVERIFY(!form.Comm1.Enabled());
    QVERIFY(!form.Timer1->isActive());
    QCOMPARE(form.Timer1->interval(), 60);
    for (QCheckBox *box : form.relayFlags())
        QVERIFY(!box->isChecked());

    // QApplication::focusWidget() is null until one of the program's windows is active, so the
    // wait has to come before the comparison.
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QCOMPARE(QApplication::focusWidget(), form.open);
}

// Two rows, since opening the port changes which of the port buttons can take the focus.
void tst_Window::tabOrder_data()
{
    QTest::addColumn<bool>("portOpen");

    QTest::newRow("at start-up") << false;
    QTest::newRow("port open") << true;
}

// Walks one full round with Tab: it starts on the enabled port button, expects each stop in turn
// and ends on the button it started from.
void tst_Window::tabOrder()
{
    QFETCH(bool, portOpen);

    FormFixture fixture;
    TForm1 &form = *fixture.form;
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // Has to precede setFocus() below: opening swaps which port button is enabled, and a disabled
    // widget does not take the focus.
    if (portOpen)
        QVERIFY(fixture.openPort());
    // Disabled controls are skipped: "open" while the port is open, "close" while it is not.
    QPushButton *portButton = portOpen ? form.close : form.open;
    portButton->setFocus(Qt::TabFocusReason);
    QList<QWidget *> expected { form.clear, form.Edit11, form.Button1 };
    for (QCheckBox *box : form.relayFlags())
        expected << box;
    // Button3 is missing from the round because it is disabled until Button2 has been pressed. The
    // port button comes last and closes the circle.
    expected << form.Button2 << portButton;
    for (QWidget *next : expected) {
        // keyClick() delivers to the widget it is given, so the key goes to whichever widget has
        // the focus at that moment, as a real key press would.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
    // Entering the edit box by keyboard selects its whole text.
    form.Edit11->setFocus(Qt::TabFocusReason);
    // 151 is the text the edit box starts with, and nothing above has typed into it.
    QCOMPARE(form.Edit11->selectedText(), QStringLiteral("151"));
}

void tst_Window::focusMovesOnFromDisabledButton_data()
{
    // Buttons are given by object name; a null `before` means that the button under test is
    // enabled from the start.
    QTest::addColumn<QString>("pressed");
    QTest::addColumn<QString>("before"); // pressed first, to enable `pressed`
    QTest::addColumn<QString>("focusAfter");

    // Each button of a pair hands the focus to its partner, which the press has enabled. The
    // Windows window does the same.
    QTest::newRow("open") << "open" << QString() << "close";
    QTest::newRow("вкл") << "Button2" << QString() << "Button3";
    // "close" and "Button3" start out disabled, so their partners are pressed first.
    QTest::newRow("close") << "close"
                           << "open"
                           << "open";
    QTest::newRow("выкл") << "Button3"
                          << "Button2"
                          << "Button2";
}

// Brings the button into its enabled state, gives it the focus and presses it with the space bar.
// The press disables the button, and the focus has to be on its partner by the time keyClick()
// returns.
void tst_Window::focusMovesOnFromDisabledButton()
{
    QFETCH(QString, pressed);
    QFETCH(QString, before);
    QFETCH(QString, focusAfter);

    // A keyboard user who presses a button that disables itself is not left without focus.
    FormFixture fixture;
    TForm1 &form = *fixture.form;
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // QVERIFY returns without a value, so it cannot be used in a lambda that returns a pointer. A
    // wrong name in a row ends the program here rather than handing null to the callers.
    auto button = [&](const QString &name) {
        auto *found = form.findChild<QPushButton *>(name);
        if (!found)
            qFatal("no button %s", qPrintable(name));
        return found;
    };
    if (!before.isEmpty())
        button(before)->click();
    QPushButton *target = button(pressed);
    // Tells a preparation that failed from a focus that went astray: a disabled button would take
    // neither the focus nor the key.
    QVERIFY(target->isEnabled());
    target->setFocus(Qt::TabFocusReason);
    QTest::keyClick(target, Qt::Key_Space);
    QVERIFY(!target->isEnabled());
    QCOMPARE(QApplication::focusWidget(), button(focusAfter));
}

// Makes the window smaller than its panel and expects scroll bars, with the controls at their old
// places on the panel.
void tst_Window::scrollsInsteadOfMoving()
{
    FormFixture fixture;
    TForm1 &form = *fixture.form;
    auto *area = form.findChild<QScrollArea *>();
    QVERIFY(area);
    // The bars are laid out while events are processed, hence the QTRY form, here and after the
    // resize.
    QTRY_VERIFY(!area->horizontalScrollBar()->isVisible());
    const QRect before = form.Edit11->geometry();
    form.resize(400, 300);
    QTRY_VERIFY(area->horizontalScrollBar()->isVisible());
    QVERIFY(area->verticalScrollBar()->isVisible());
    // The geometry counts from the panel, so scrolling does not change it; a layout that moved or
    // squeezed the controls would.
    QCOMPARE(form.Edit11->geometry(), before);
    // The panel reaches exactly as far as the design's controls: Label11 ends at 424 + 263 = 687,
    // the row of port buttons at 480 + 25 = 505.
    QCOMPARE(form.panel()->size(), QSize(687, 505));
}

// Each row names the text shown first and the text that replaces it. The pairs matter because a
// strip that repaints just a part could leave pieces of the first text standing.
void tst_Window::stripLooksLikeAPlainTextBox_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("text");

    const QString wraps = dumpText(byteRun(100, 52));
    QTest::newRow("two empty lines") << QString() << "\n";
    QTest::newRow("empty") << QString() << "";
    QTest::newRow("short dump") << QString() << ",01,17,255";
    QTest::newRow("dump that wraps") << QString() << wraps;
    QTest::newRow("words") << QString()
                           << "the part of a long line that wraps at a word boundary is out of "
                              "sight below the strip's one line";
    // What a dump leaves behind when the next is shown.
    QTest::newRow("a dump after another, one number changed") << ",01,17,255"
                                                              << ",01,18,255";
    QTest::newRow("a dump after a longer one") << wraps << ",01,17,255";
    QTest::newRow("a dump after a shorter one") << ",01,17,255" << wraps;
    // 40 to 91 have two digits each, while of 99 to 150 just the first number has. From the third
    // number on, each one starts further to the right than before.
    QTest::newRow("a dump whose numbers move right")
        << dumpText(byteRun(40, 52)) << dumpText(byteRun(99, 52));
    // The same pair the other way round: the numbers move left, and what stood at the old places
    // has to go.
    QTest::newRow("a dump whose numbers move left")
        << dumpText(byteRun(99, 52)) << dumpText(byteRun(40, 52));
    QTest::newRow("a dump after words") << "words, then a dump"
                                        << ",01,17,255";
    QTest::newRow("words after a dump") << ",01,17,255"
                                        << "words, after a dump";
    QTest::newRow("a dump after the strip was cleared") << ""
                                                        << ",01,17,255";
}

// Paint events that reach a widget, and the areas they paint.
class PaintWatch : public QObject {
public:
    // Has no parent and is kept by the test. Qt drops the event filter when the watcher is
    // destroyed.
    explicit PaintWatch(QWidget &widget) { widget.installEventFilter(this); }
    // Grows from event to event, in the widget's coordinates, until a test empties it.
    QRegion painted;
    int paints = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            painted += static_cast<QPaintEvent *>(event)->region();
            ++paints;
        }
        // The base class returns false, which lets the event go on to the widget. Returning true
        // would swallow the paint, and the widget would stay as it was.
        return QObject::eventFilter(watched, event);
    }
};

// The widget as it stands on the screen: what was painted into the window, and so what every
// paint since it was shown left there.
QImage onScreen(QWidget &widget)
{
    QWidget *window = widget.window();
    const QPoint at = widget.mapTo(window, QPoint(0, 0));
    // QWidget::grab() would have the widget paint itself afresh, and traces left by earlier paints
    // would not show in the picture.
    return window->screen()
        ->grabWindow(window->winId(), at.x(), at.y(), widget.width(), widget.height())
        .toImage();
}

// Puts a real QPlainTextEdit beside the strip, gives it the strip's look and text, and compares
// the two as they stand in the window. The strip alone goes through the earlier text first.
void tst_Window::stripLooksLikeAPlainTextBox()
{
    // The strip draws its text itself; pixel for pixel it shows what a disabled plain-text box
    // set up the same way shows, whatever it showed before.
    QFETCH(QString, before);
    QFETCH(QString, text);
    FormFixture fixture;
    TextStrip &strip = *fixture.form->Memo1;
    // Declared after the fixture, so it is destroyed first and takes itself off the panel. In the
    // other order the panel would delete an object that lives on the stack.
    QPlainTextEdit box(fixture.form->panel());
    // Ten pixels above the strip: the strip is at y 440 and 25 high, so the box covers 405 to 429.
    // It lies over Label1 there, as the later child is stacked on top.
    box.setGeometry(strip.geometry().translated(0, -strip.height() - 10));
    box.setPalette(strip.palette());
    box.setLineWrapMode(QPlainTextEdit::WidgetWidth);
    box.setWordWrapMode(QTextOption::WrapAnywhere);
    box.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The margin shifts the text inside the box; with another one no pixel of the text would line
    // up.
    box.document()->setDocumentMargin(strip.documentMargin());
    box.setEnabled(false);
    // A child added to a window that is already visible stays hidden until it is shown itself.
    box.show();
    box.setPlainText(text);
    fixture.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(fixture.form.get()));
    // As they show in the window, painted as they change: the text before, then the text.
    PaintWatch watch(strip);
    strip.setPlainText(before);
    // Lets the first text reach the window. Without the pause both changes could end in a single
    // paint, and nothing of the first text would have been there to leave traces.
    QTest::qWait(20);
    // Counts afresh, so that the wait below is answered by the paint of the second text.
    watch.paints = 0;
    strip.setPlainText(text);
    if (text != before)
        QVERIFY(QTest::qWaitFor([&] { return watch.paints > 0; }, 10000));
    QTest::qWait(20);
    QCOMPARE(onScreen(strip), onScreen(box));
}

// Changes one digit of a dump and looks at which pixels were painted again, then sets the same
// text once more and expects no paint.
void tst_Window::stripPaintsOnlyWhatChanged()
{
    FormFixture fixture;
    TextStrip &strip = *fixture.form->Memo1;
    fixture.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(fixture.form.get()));
    PaintWatch watch(strip);
    strip.setPlainText(",01,17,255,04");
    // The first text has to be painted before the count starts again, or its paint would be taken
    // for that of the change.
    QVERIFY(QTest::qWaitFor([&] { return watch.paints > 0; }, 10000));

    // One number of the dump changes: what is painted again is that number, not the numbers
    // around it.
    watch.painted = QRegion();
    watch.paints = 0;
    strip.setPlainText(",01,18,255,04");
    QVERIFY(QTest::qWaitFor([&] { return watch.paints > 0; }, 10000));
    // Works out where the changed digit lies from the strip's own font, left edge and margin, so
    // the test does not depend on a particular font.
    const QFontMetricsF metrics(strip.font());
    const qreal left = strip.contentsRect().left() + strip.documentMargin();
    // The x at which the text `before` ends. at(",01,1") is thus the left edge of the digit that
    // goes from 7 to 8, and at(",01,18") its right edge.
    const auto at = [&](const char *before) {
        return left + metrics.horizontalAdvance(before);
    };
    // The bounding rectangle takes in all paints since the reset, so a single one elsewhere on the
    // line would stretch it past the limits. The 3 pixels allow for glyphs that reach beyond their
    // advance width.
    const QRect changed = watch.painted.boundingRect();
    QVERIFY2(changed.left() >= at(",01,1") - 3 && changed.right() <= at(",01,18") + 3,
        qPrintable(QStringLiteral("painted %1..%2, the changed digit is at %3..%4")
                       .arg(changed.left())
                       .arg(changed.right())
                       .arg(at(",01,1"))
                       .arg(at(",01,18"))));

    // The same dump again paints nothing.
    watch.paints = 0;
    strip.setPlainText(",01,18,255,04");
    // There is no event to wait for when nothing is expected, so an unwanted paint is given 50 ms
    // to turn up.
    QTest::qWait(50);
    QCOMPARE(watch.paints, 0);
}

void tst_Window::stripWrapsOutOfSight()
{
    FormFixture fixture;
    TextStrip &strip = *fixture.form->Memo1;
    // 52 numbers of three digits, each with its comma, make 208 characters, so the first line has
    // to hold more than 208 / 4 = 52 of them.
    const QString dump = dumpText(byteRun(100, 52));
    strip.setPlainText(dump);
    // A long dump wraps rather than scrolls, and only the first line has room.
    const QStringList lines = strip.lines();
    QVERIFY(lines.size() > 1);
    // Joined without a separator, the lines give the dump again: wrapping drops no character and
    // adds none.
    QCOMPARE(lines.join(QString()), dump);
    // The line in sight is filled with the dump's first numbers, not cut after the first comma.
    QVERIFY2(lines.first().size() > dump.size() / 4, qPrintable(lines.first()));
    QCOMPARE(strip.visibleLineCount(), 1);
    QVERIFY(!strip.isEnabled());
    // Assistive technology reads the strip as text.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&strip);
    QVERIFY(accessible);
    QCOMPARE(accessible->role(), QAccessible::StaticText);
    QCOMPARE(accessible->text(QAccessible::Value), dump);
    QCOMPARE(accessible->text(QAccessible::Name), dump);
}

void tst_Window::applicationTitle_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");

    QTest::newRow("plain") << "/usr/bin/relaymon"
                           << "relaymon";
    QTest::newRow("upper case") << "/opt/RELAYMON.EXE"
                                << "Relaymon";
    // The name is cut at its first dot, not its last: "Relay.Mon.exe" gives "Relay", and its
    // capital R stays.
    QTest::newRow("first letter kept") << "Relay.Mon.exe"
                                       << "Relay";
    // The first letter keeps its case and the ones after it become small, so a small r is not
    // raised.
    QTest::newRow("mixed") << "./relayMON"
                           << "relaymon";
}

void tst_Window::applicationTitle()
{
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(applicationTitleOf(path), title);
}

// The rows fix when the box adds a full stop to a message and when it shows the message as it is.
void tst_Window::errorBoxText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("text");

    QTest::newRow("ends with a blank") << "Error accessing specified device (Error: 2) "
                                       << "Error accessing specified device (Error: 2) ";
    QTest::newRow("ends with a letter") << "'abc' is not a valid integer value"
                                        << "'abc' is not a valid integer value.";
    QTest::newRow("ends with a digit") << "code 7"
                                       << "code 7.";
    QTest::newRow("ends with a full stop") << "Done."
                                           << "Done.";
    QTest::newRow("ends with a bracket") << "(x)"
                                         << "(x)";
    QTest::newRow("ends with a Cyrillic letter") << "Ошибка"
                                                 << "Ошибка.";
    // The slash gets a full stop although it is neither letter nor digit. The rows agree with an
    // order by character code: the blank (0x20), the bracket (0x29) and the full stop (0x2E) get
    // none, while the slash (0x2F) and what lies above it do.
    QTest::newRow("ends with a slash") << "a/"
                                       << "a/.";
}

void tst_Window::errorBoxText()
{
    QFETCH(QString, message);
    QFETCH(QString, text);
    // The :: is needed: inside the class the plain name finds the test slot, which takes no
    // arguments.
    QCOMPARE(::errorBoxText(message), text);
}

// One row for each stage at which opening can fail: finding the path, checking what kind of file
// it is, and setting the line. The messages end with a blank, so no full stop is added.
void tst_Window::failedOpen_data()
{
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<QString>("text");

    QTest::newRow("no such device")
        << QByteArray("/nonexistent/ttyUSB9") << "Error accessing specified device (Error: 2) ";
    QTest::newRow("not a character device")
        << QByteArray("/etc/hostname") << "Invalid device handle, access denied (Error: -1) ";
    // /dev/null is a character device and so passes the check before, but it is no terminal and
    // refuses line settings.
    QTest::newRow("settings refused")
        << QByteArray("/dev/null") << "Error updating DataControlBlock (Error: 25) ";
}

void tst_Window::failedOpen()
{
    QFETCH(QByteArray, device);
    QFETCH(QString, text);

    FormFixture fixture;
    // Set before the click, which is when the port is opened.
    qputenv("RELAYMON_COM1", device);
    // Has to exist before the click, as the boxes it has seen are read straight after.
    BoxWatcher watcher;
    QTest::mouseClick(fixture.form->open, Qt::LeftButton);
    // Also guards first() below, which must not be called on an empty list.
    QCOMPARE(watcher.boxes.size(), 1);
    const BoxWatcher::Box box = watcher.boxes.first();
    QCOMPARE(box.text, text);
    QCOMPARE(box.title, ::applicationTitle());
    // The test program's own file name, so the title is checked against a fixed text as well as
    // against the function that makes it.
    QCOMPARE(box.title, QStringLiteral("tst_window"));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QVERIFY(box.okOnly);
    // The buttons stay as they were and the port is closed.
    QVERIFY(fixture.form->open->isEnabled());
    QVERIFY(!fixture.form->close->isEnabled());
    QVERIFY(!fixture.form->Comm1.Enabled());
}

// Follows one session: open, show a burst, clear, close, receive while closed, and open again.
void tst_Window::openCloseClear()
{
    FormFixture fixture;
    TForm1 &form = *fixture.form;
    QVERIFY(fixture.openPort());
    // The first burst after start-up is discarded, so one is spent here; otherwise the burst below
    // would not be shown.
    QVERIFY(fixture.primeGate());
    QVERIFY(fixture.sendBurst({ 1, 17, 255 }));
    // A comma stands before each number, the first included, and 1 is padded to two digits.
    QCOMPARE(fixture.memo(), QStringLiteral(",01,17,255"));

    QTest::mouseClick(form.clear, Qt::LeftButton);
    QCOMPARE(fixture.memo(), QString());

    QTest::mouseClick(form.close, Qt::LeftButton);
    QVERIFY(!form.Comm1.Enabled());
    QVERIFY(form.open->isEnabled());
    QVERIFY(!form.close->isEnabled());
    // Bytes the device sends while the port is closed wait in the driver; nothing empties
    // its queue at open, and the first burst after reopening is shown: only the first burst
    // after start-up is discarded.
    QVERIFY(fixture.pty.send({ 9 }));
    QCOMPARE(fixture.memo(), QString());
    // No primeGate() this time: the gate stays primed through closing and opening. The 9 that
    // waited and the new 2 and 3 then show together as one dump.
    QVERIFY(fixture.openPort());
    QVERIFY(fixture.pty.send({ 2, 3 }));
    QTRY_COMPARE_WITH_TIMEOUT(fixture.memo(), QStringLiteral(",09,02,03"), 10000);
}

// QTEST_MAIN creates the application object that widgets need. The class is declared in this
// source file, so moc's output for it is included below, where the class is known.
QTEST_MAIN(tst_Window)
#include "tst_window.moc"
