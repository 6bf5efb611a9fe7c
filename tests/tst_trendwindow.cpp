// SPDX-License-Identifier: MIT
// The trend of the Qt window: "Trend…" in the port menu opens it beside the window, frames from
// the real relaysim (at its --link, which stands for "Com1") appear in it, its line of state
// says when the device is lost and when the port is closed, Esc closes it, and what it was is
// kept per user. And its charts drawn through QPainter show the same columns as the report's
// SVG of the same frames: three phases, a gap shown as a gap, a setpoint change.
// The record's headers before Qt's: a report's summary has a member named as Qt's "slots".
#include "FrameRecord.h"
#include "PlotGeometry.h"
#include "RecordSummary.h"
#include "ReportSession.h"
#include "ReportSvg.h"
#include "Timestamp.h"

#include <QtTest>

#include "ChildProcess.h"
#include "FormFixture.h"
#include "LostDevice.h"
#include "PortMenu.h"
#include "QtCanvas.h"
#include "Trend.h"
#include "TrendPlot.h"
#include "TrendWindow.h"

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include <unistd.h>

using namespace reportsession;

namespace {

constexpr int waitMs = 10000;

// The window as the program makes it, with its trend; "Com1" stands for relaysim's link, which
// sends a frame every periodMs.
class Bench {
public:
    explicit Bench(const std::string &periodMs = "100")
        : link(folder.filePath(QStringLiteral("relay")).toStdString())
        , sim(RELAYSIM_PATH, { "--period", periodMs, "--seed", "3", "--link", link },
              { {}, {}, waitMs })
    {
        qputenv("RELAYMON_COM1", QByteArray::fromStdString(link));
        sim.lineStartingWith("relaysim: device at ");
        makeForm();
    }
    ~Bench()
    {
        form.reset();
        qunsetenv("RELAYMON_COM1");
    }

    // The window, its menu, the lost-device watch and the trend, made as the program makes them.
    void makeForm()
    {
        form = std::make_unique<TForm1>();
        menu = new PortMenu(*form, std::nullopt, [] { return std::vector<PortInfo> {}; });
        lost = new LostDevice(*form);
        trend = new Trend(*form, *lost);
        menu->setTrend(*trend);
        form->show();
    }

    // Opens the port menu on the caption and chooses "Trend…" in it, as the operator would.
    bool chooseTrend()
    {
        QWindow *window = form->windowHandle();
        QTest::mouseClick(window, Qt::RightButton, {},
            window->mapFromGlobal(form->Label1->mapToGlobal(form->Label1->rect().center())));
        auto *menu = form->findChild<QMenu *>(QStringLiteral("portMenu"));
        if (!menu || !QTest::qWaitFor([&] { return menu->isVisible(); }, waitMs))
            return false;
        QAction *entry = menu->actions().isEmpty() ? nullptr : menu->actions().last();
        if (!entry || entry->text() != QStringLiteral("Trend…"))
            return false;
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center());
        return QTest::qWaitFor(
            [&] { return trend->window() && trend->window()->isVisible(); }, waitMs);
    }
    QString state() const { return trend->window()->stateLine()->text(); }
    bool stateSays(const QString &text) const
    {
        return QTest::qWaitFor([&] { return state().contains(text); }, waitMs);
    }
    void plug() const { ::kill(sim.pid(), SIGUSR1); }

    UserSettings settings;
    QTemporaryDir folder;
    const std::string link;
    ChildProcess sim;
    std::unique_ptr<TForm1> form;
    PortMenu *menu = nullptr;
    LostDevice *lost = nullptr;
    Trend *trend = nullptr;
};

// Every fill painted, as a test reads the columns from.
class Fills : public trend::Canvas {
public:
    std::vector<trend::Fill> fills;
    void clip(const trend::Rect &) override { }
    void fill(const trend::Rect &rect, trend::Colour colour) override
    {
        fills.push_back({ rect, colour });
    }
    void line(trend::Point, trend::Point, trend::Colour, int) override { }
    void text(int, int, const std::string &, trend::Colour) override { }
};

} // namespace

class tst_TrendWindow : public QObject {
    Q_OBJECT

private slots:
    void openedFromTheMenu();
    void liveLostAndClosed();
    void onlyTheNewestPainted();
    void escapeClosesAndItIsKept();
    void settingsFileThatIsNoFile_data();
    void settingsFileThatIsNoFile();
    void sameColumnsAsTheReport();
};

// "Trend…", the last entry of the port menu, opens the trend: a window of its own owned by the
// designed window, which stays as it was; named for a screen reader, its state line a text.
void tst_TrendWindow::openedFromTheMenu()
{
    Bench bench;
    TForm1 &form = *bench.form;
    QVERIFY(QTest::qWaitForWindowActive(&form));
    const QSize formSize = form.size();
    const int controls = int(form.findChildren<QWidget *>().size());

    QVERIFY2(bench.chooseTrend(), "\"Trend…\" did not open the trend");
    TrendWindow *window = bench.trend->window();
    QVERIFY(window->isWindow());
    QCOMPARE(window->parentWidget(), &form);
    QCOMPARE(window->windowTitle(), QStringLiteral("Trend"));
    QCOMPARE(window->plot()->accessibleName(),
        QStringLiteral("Voltage, current and relay flags over time"));
    QVERIFY(!window->stateLine()->accessibleName().isEmpty());
    QCOMPARE(window->stateLine()->textFormat(), Qt::PlainText);
    QVERIFY2(bench.state().contains(QStringLiteral("port closed")), qPrintable(bench.state()));
    // The designed window: the same size and the same controls (the trend's are its own).
    QCOMPARE(form.size(), formSize);
    QCOMPARE(int(form.findChildren<QWidget *>().size())
            - int(window->findChildren<QWidget *>().size()) - 1,
        controls);

    // Chosen again, the same window is raised, not a second one made.
    QVERIFY(bench.chooseTrend());
    QCOMPARE(form.findChildren<TrendWindow *>().size(), 1);
}

// Frames from relaysim appear in the charts and the state line counts them; pulled out, the
// state line says the device is lost; after "close", that the port is closed.
void tst_TrendWindow::liveLostAndClosed()
{
    Bench bench;
    TForm1 &form = *bench.form;
    QVERIFY(bench.chooseTrend());
    TrendWindow *window = bench.trend->window();
    Fills painted;
    window->plot()->mirrorPaintsTo(&painted);

    QTest::mouseClick(form.open, Qt::LeftButton);
    QVERIFY(form.Comm1.Enabled());
    QVERIFY2(bench.stateSays(QStringLiteral("frames since open")), qPrintable(bench.state()));
    QVERIFY(QTest::qWaitFor(
        [&] { return bench.trend->recent().port().framesSinceOpen() >= 5; }, waitMs));
    QVERIFY2(
        bench.state().contains(QStringLiteral("open · last frame")), qPrintable(bench.state()));
    // The frames' ranges are painted in the voltage chart in the shade of their phase.
    const trend::Scene &scene = window->plot()->view().scene();
    QVERIFY(!scene.series.empty());
    QVERIFY(QTest::qWaitFor(
        [&] {
            for (const trend::Fill &fill : painted.fills) {
                for (const trend::DrawnSeries &series : scene.series) {
                    if (fill.colour == series.shade && scene.layout.voltage.contains(fill.rect))
                        return true;
                }
            }
            return false;
        },
        waitMs));

    // Pulled out: the state line says so as the loss is handled, by the time its box comes
    // up (the box is shown by the same handler, after the trend was told).
    BoxWatcher watcher;
    QString stateAtTheBox;
    watcher.onBox = [&] {
        stateAtTheBox = bench.state();
    };
    bench.plug();
    QVERIFY2(QTest::qWaitFor([&] { return !watcher.boxes.isEmpty(); }, waitMs), "no box came");
    QVERIFY2(stateAtTheBox.contains(QStringLiteral("device lost — waiting for it")),
        qPrintable(stateAtTheBox));
    QVERIFY(bench.state().contains(QStringLiteral("device lost — waiting for it")));

    // Back, frames again; then "close".
    bench.plug();
    QVERIFY2(bench.stateSays(QStringLiteral("open · last frame")), qPrintable(bench.state()));
    QTest::mouseClick(form.close, Qt::LeftButton);
    QVERIFY(!form.Comm1.Enabled());
    QVERIFY2(bench.state().contains(QStringLiteral("port closed")), qPrintable(bench.state()));
    // Closed, nothing wakes the trend.
    QVERIFY(!bench.trend->wakeTimer()->isActive());
    window->plot()->mirrorPaintsTo(nullptr);
}

// The pixels each paint event of the charts asks for.
class PaintAreas : public QObject {
public:
    explicit PaintAreas(QWidget *widget) { widget->installEventFilter(this); }
    std::vector<int> areas;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            int pixels = 0;
            for (const QRect &rect : static_cast<QPaintEvent *>(event)->region())
                pixels += rect.width() * rect.height();
            areas.push_back(pixels);
        }
        return false;
    }
};

// The layouts a widget's children ask of it.
class LayoutRequests : public QObject {
public:
    explicit LayoutRequests(QWidget *widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::LayoutRequest)
            ++count;
        return false;
    }
};

// Frames as fast as the gate lets them through: as the axis moves on, what is drawn is moved and
// only the newest columns are painted again, not the whole charts each time; the state line
// takes each new text without the window laid out again. (A change of scale
// draws everything again: a few whole paints may come while the first seconds set the scales,
// never most of them.)
void tst_TrendWindow::onlyTheNewestPainted()
{
    Bench bench("10");
    QVERIFY(bench.chooseTrend());
    TrendWindow *window = bench.trend->window();
    window->spanChooser()->setCurrentIndex(window->spanChooser()->findData(1));
    QTest::mouseClick(bench.form->open, Qt::LeftButton);
    QVERIFY2(bench.stateSays(QStringLiteral("open · last frame")), qPrintable(bench.state()));
    QVERIFY(QTest::qWaitFor(
        [&] { return bench.trend->recent().port().framesSinceOpen() >= 50; }, 4 * waitMs));
    PaintAreas paints(window->plot());
    LayoutRequests layouts(window);
    const QString stateBefore = bench.state();
    QVERIFY(QTest::qWaitFor([&] { return paints.areas.size() >= 100; }, 4 * waitMs));
    QVERIFY(bench.state() != stateBefore);
    QCOMPARE(layouts.count, 0);
    const int whole = window->plot()->width() * window->plot()->height();
    const auto small = std::count_if(
        paints.areas.begin(), paints.areas.end(), [&](int pixels) { return pixels * 8 <= whole; });
    QVERIFY2(small * 10 >= qint64(paints.areas.size()) * 9,
        qPrintable(QStringLiteral("only %1 of %2 paints were of an eighth of the charts or less")
                       .arg(small)
                       .arg(paints.areas.size())));
    QTest::mouseClick(bench.form->close, Qt::LeftButton);
}

// Esc closes the trend, and it stays closed at the next start; its size and span are kept.
// Open when the program ends, it opens again at the next start with them.
void tst_TrendWindow::escapeClosesAndItIsKept()
{
    Bench bench;
    QVERIFY(bench.chooseTrend());
    QPointer<TrendWindow> window = bench.trend->window();
    window->resize(640, 420);
    window->spanChooser()->setCurrentIndex(window->spanChooser()->findData(15));
    QVERIFY(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(!window, waitMs);
    QVERIFY(bench.form->isVisible());

    bench.form.reset();
    bench.makeForm();
    bench.trend->restore();
    QVERIFY2(!bench.trend->window(), "closed by Esc, the trend opened again at start");

    QVERIFY(bench.chooseTrend());
    QCOMPARE(bench.trend->window()->size(), QSize(640, 420));
    QCOMPARE(bench.trend->window()->span(), trend::Span::fifteenMinutes);
    bench.trend->window()->resize(700, 500);
    bench.form->QWidget::close(); // the program ends with the trend open
    bench.form.reset();

    bench.makeForm();
    bench.trend->restore();
    QVERIFY2(bench.trend->window(), "open at exit, the trend did not open at start");
    QCOMPARE(bench.trend->window()->size(), QSize(700, 500));
    QCOMPARE(bench.trend->window()->span(), trend::Span::fifteenMinutes);
}

void tst_TrendWindow::settingsFileThatIsNoFile_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("a link to a terminal") << "terminal";
    QTest::newRow("a link to the port in use") << "port in use";
}

// A settings file that is a link to a device takes nothing of the trend: opened, resized, given
// another span and closed, the trend is not kept; the file stays what it was, and no byte
// reaches the line behind it (the port in use among them: the relay takes any byte as a
// calibration constant).
void tst_TrendWindow::settingsFileThatIsNoFile()
{
    QFETCH(QString, file);

    Bench bench;
    PtyPair terminal;
    const std::filesystem::path path = bench.settings.file().toStdString();
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::create_symlink(file == "terminal" ? terminal.devicePath() : bench.link, path);
    bench.form.reset();
    bench.makeForm();

    QTest::mouseClick(bench.form->open, Qt::LeftButton);
    QVERIFY(bench.form->Comm1.Enabled());
    QVERIFY(bench.chooseTrend());
    QPointer<TrendWindow> window = bench.trend->window();
    window->resize(640, 420);
    window->spanChooser()->setCurrentIndex(window->spanChooser()->findData(15));
    QVERIFY(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(!window, waitMs);
    QTest::mouseClick(bench.form->close, Qt::LeftButton);
    bench.form.reset(); // Qt writes what it was given at the latest here

    QVERIFY(std::filesystem::is_symlink(path));
    QVERIFY(terminal.receive(500, 100).empty());
    std::vector<std::string> said;
    QVERIFY(bench.sim.outputShows([&](const std::vector<std::string> &lines) {
        said = lines;
        return std::count(lines.begin(), lines.end(), "relaysim: program closed the device") > 0;
    }));
    for (const std::string &line : said)
        QVERIFY2(line.rfind("relaysim: calibration constant", 0) != 0, line.c_str());
}

// The report's picture of a session drawn by the trend through QPainter: the same least and
// greatest per column for each of the three phases as the report's SVG; the gap painted over
// the same columns; Umax drawn at 250, then at 260.
void tst_TrendWindow::sameColumnsAsTheReport()
{
    const RecordSummary report = reportOf(session(PhaseB::steady));
    const plot::Picture &picture = report.picture;
    QVERIFY(picture.perPhase);
    QCOMPARE(picture.voltage.size(), std::size_t(3));
    QCOMPARE(picture.gaps.size(), std::size_t(1));
    const auto utc = [](long long) {
        return 0;
    };
    const ReportTexts words(Language::en);
    const plot::TimeTicks ticks = plot::timeTicks(picture.axis, utc); // the charts keep it
    const ReportCharts charts(picture, ticks, words);

    // Tall enough that every volt has rows of its own.
    const QtTextMeasure measure(QApplication::font());
    trend::Layout layout
        = trend::layoutFor({ 2 * picture.axis.columns + 400, 2400 }, picture, measure, 2, words);
    QVERIFY(layout.columns >= picture.axis.columns);
    layout.setColumns(picture.axis.columns);
    trend::Scene scene;
    const trend::Palette palette = trend::Palette::report();
    trend::buildScene(scene, layout, picture, ticks, measure, palette, words);
    QImage image(layout.size.width, layout.size.height, QImage::Format_RGB32);
    image.fill(Qt::black);
    Fills painted;
    {
        QPainter painter(&image);
        painter.setFont(QApplication::font());
        QtCanvas canvas(painter, &painted);
        trend::paintScene(scene, canvas, { 0, 0, layout.size.width, layout.size.height });
    }
    const auto pixel = [&](int x, int y) {
        return trend::Colour(image.pixel(x, y) & 0xFFFFFF);
    };
    const plot::Placement place { double(layout.plotLeft), double(layout.columnPixels),
        double(layout.voltage.y + 2), double(layout.voltage.height - 4) };

    // Three phases: the ranges painted, read back as values, are the SVG's and the model's.
    const std::map<std::string, Columns> svg = svgColumns(charts.voltage(), picture);
    for (const trend::DrawnSeries &series : scene.series) {
        if (series.chart != trend::DrawnSeries::voltage)
            continue;
        Columns drawn;
        for (const trend::Fill &fill : painted.fills) {
            if (fill.colour == series.shade && layout.voltage.contains(fill.rect))
                drawn[(fill.rect.x - layout.plotLeft) / layout.columnPixels]
                    = { std::lround(place.valueAt(picture.voltageScale, fill.rect.bottom() - 1)),
                          std::lround(place.valueAt(picture.voltageScale, fill.rect.y)) };
        }
        Columns model;
        for (const plot::SeriesPicture &one : picture.voltage) {
            if (one.label == series.label)
                for (const plot::Range &range : one.ranges)
                    model[range.column] = { range.low, range.high };
        }
        QVERIFY2(model.size() > 90, series.label.c_str());
        QVERIFY2(svg.at(series.label) == model, series.label.c_str());
        QVERIFY2(drawn == model, series.label.c_str());
    }

    // The gap: the columns painted in the gap's colour are the SVG's.
    const double svgColumn = double(ReportCharts::plotWidth) / picture.axis.columns;
    const auto xs = attributes(charts.voltage(), "<rect class=\"gap\"", "x", "/>");
    const auto widths = attributes(charts.voltage(), "<rect class=\"gap\"", "width", "/>");
    QCOMPARE(xs.size(), std::size_t(1));
    std::set<int> svgGap, paintedGap;
    const int first = int(std::lround((std::stod(xs[0]) - ReportCharts::plotLeft) / svgColumn));
    for (int c = first; c < first + int(std::lround(std::stod(widths[0]) / svgColumn)); ++c)
        svgGap.insert(c);
    // (A column is the gap's where most of its chart is in the gap's colour in one of its
    // pixels' columns at least: a line of the time grid may cross it.)
    for (int c = 0; c < layout.columns; ++c) {
        for (int x = layout.columnLeft(c); x < layout.columnLeft(c + 1); ++x) {
            int rows = 0;
            for (int y = layout.voltage.y; y < layout.voltage.bottom(); ++y)
                rows += pixel(x, y) == palette.gap;
            if (2 * rows > layout.voltage.height)
                paintedGap.insert(c);
        }
    }
    QVERIFY(!svgGap.empty());
    QCOMPARE(paintedGap, svgGap);

    // Umax: at 250 before the gap and at 260 after it, in the SVG and in the pixels painted.
    const std::set<std::int64_t> svgLevels = svgUmaxLevels(charts.voltage(), picture);
    std::set<std::int64_t> paintedLevels;
    // (The line is dashed: its rows are looked for over a few columns each side of the gap.)
    for (const int from : { *svgGap.begin() - 20, *svgGap.rbegin() + 3 }) {
        for (int x = layout.columnLeft(from); x < layout.columnLeft(from + 17); ++x) {
            for (int y = layout.voltage.y; y < layout.voltage.bottom() - 1; ++y) {
                if (pixel(x, y) == palette.umax && pixel(x, y + 1) == palette.umax)
                    paintedLevels.insert(std::lround(place.valueAt(picture.voltageScale, y + 1)));
            }
        }
    }
    QCOMPARE(svgLevels, (std::set<std::int64_t> { 250, 260 }));
    QCOMPARE(paintedLevels, svgLevels);
}

QTEST_MAIN(tst_TrendWindow)
#include "tst_trendwindow.moc"
