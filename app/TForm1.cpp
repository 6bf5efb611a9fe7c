// SPDX-License-Identifier: MIT
#include "TForm1.h"

#include "CachedPanelStyle.h"
#include "Calibration.h"
#include "ErrorBox.h"
#include "FormDesign.h"
#include "ReturningFocus.h"
#include "StatusFrame.h"
#include "TextStrip.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPixmapCache>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <variant>

namespace {

using ControlMember = std::variant<QLabel * TForm1::*, TextStrip * TForm1::*,
    QPushButton * TForm1::*, QLineEdit * TForm1::*, QCheckBox * TForm1::*>;

// Which member of TForm1 each control of the design fills; the widget class follows from the
// member's type.
struct Member {
    const char *name;
    ControlMember member;
};

#define RELAYMON_MEMBER(name) { #name, &TForm1::name },
const Member members[] = { RELAYMON_FORM_CONTROLS(RELAYMON_MEMBER) };
#undef RELAYMON_MEMBER

ControlMember memberOf(const char *name)
{
    for (const Member &m : members) {
        if (std::strcmp(m.name, name) == 0)
            return m.member;
    }
    throw std::logic_error(std::string("no member for control ") + name);
}

// The classic scroll-bar grey, behind the panel, its labels and its check boxes.
const QColor backgroundGrey(0xC8, 0xC8, 0xC8);

// The design's 8-point sans at 96 dpi: 11-pixel characters, a 13-pixel line. Liberation Sans
// has the metrics of the design font; where it is missing the platform's sans stands in.
QFont designFont()
{
    QFont font(QStringLiteral("Liberation Sans"));
    if (!QFontDatabase::families().contains(font.family()))
        font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(formDesign.fontPixels);
    return font;
}

// Line height as the design measured it: ascent and descent each rounded up to whole pixels
// (13 for the design font and for Liberation Sans at 11 pixels).
double lineHeight(const QFont &font)
{
    const QFontMetricsF metrics(font);
    return std::ceil(metrics.ascent()) + std::ceil(metrics.descent());
}

void prepare(QLabel *label, const QString &text)
{
    label->setText(text);
    label->setTextFormat(Qt::PlainText);
}

// A control that shows readings paints its own share of the panel's grey, so the panel behind
// it is not painted again each time the control changes.
void paintOwnBackground(QWidget *widget)
{
    widget->setBackgroundRole(QPalette::Window);
    widget->setAutoFillBackground(true);
}

void prepare(QAbstractButton *button, const QString &text)
{
    button->setText(text);
    paintOwnBackground(button);
}

void prepare(QPushButton *button, const QString &text)
{
    button->setText(text);
    button->setAutoDefault(false);
    button->setDefault(false);
}

// Edit boxes and the strip keep the window colour even while disabled, and their readings stay
// legible: disabled text in the classic darker grey rather than the style's faint one.
void keepWindowColour(QWidget *widget)
{
    QPalette palette = widget->palette();
    palette.setColor(
        QPalette::Disabled, QPalette::Base, palette.color(QPalette::Active, QPalette::Base));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x6D, 0x6D, 0x6D));
    widget->setPalette(palette);
}

void prepare(QLineEdit *edit, const QString &text)
{
    edit->setText(text);
    keepWindowColour(edit);
    paintOwnBackground(edit);
}

void prepare(TextStrip *memo, const QString &text)
{
    // One visible line, no scroll bars; the part of a long dump that wraps is out of sight.
    memo->setDocumentMargin(2);
    memo->setPlainText(text);
    keepWindowColour(memo);
}

// A field is touched only when its text changes: setting the same text again would still lay
// the text out anew.
void showText(QLineEdit *edit, const std::string &text)
{
    const QString shown = QString::fromLatin1(text.c_str());
    if (edit->text() != shown)
        edit->setText(shown);
}

} // namespace

TForm1::TForm1(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QString::fromUtf8(formDesign.caption));

    // The style keeps button faces in the shared pixmap cache, which then wakes the program
    // about 30 s after every button repaint to trim itself. The few faces of this window are
    // cheap to draw again, so nothing is kept and an idle window stays asleep.
    QPixmapCache::setCacheLimit(0);

    QPalette grey = palette();
    grey.setColor(QPalette::Window, backgroundGrey);
    setPalette(grey);
    setAutoFillBackground(true);
    const QFont font = designFont();
    setFont(font);
    m_scale = lineHeight(font) / designLineHeight;

    // The controls stay where the design puts them; a smaller window scrolls.
    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setFocusPolicy(Qt::NoFocus);
    m_scrollArea->setWidgetResizable(false);
    m_scrollArea->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_scrollArea->viewport()->setBackgroundRole(QPalette::Window);
    m_scrollArea->viewport()->setAutoFillBackground(true);
    m_panel = new QWidget;
    m_panel->setObjectName(QStringLiteral("panel"));
    m_panel->setFixedSize(qRound(designWidth * m_scale), qRound(designHeight * m_scale));
    m_scrollArea->setWidget(m_panel);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scrollArea);

    createControls();
    // A box, a dialog or a menu that closes, or the window activated again, never leaves the
    // focus on "Запись".
    guardReturningFocus(this);
    // Created after the controls, so it is destroyed after them.
    auto *fieldStyle = new CachedPanelStyle;
    fieldStyle->setParent(this);
    for (QLineEdit *edit : m_panel->findChildren<QLineEdit *>())
        edit->setStyle(fieldStyle);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(formDesign.gateIntervalMs);
    Timer1->setTimerType(Qt::PreciseTimer);

    Comm1.DeviceName = "Com1";
    Comm1.BaudRate = cbr19200;
    // One notification a burst: what arrives while the gate is open waits in the driver's
    // queue until the tick reads it.
    Comm1.HoldRxChar = true;
    Comm1.OnRxChar = [this](int Count) {
        Comm1RxChar(Count);
    };
    // The port's thread hands notifications over through the event loop; once the window is
    // gone, Qt drops what is still queued for it.
    Comm1.setPostToUi([this](TComm::Closure closure) {
        QMetaObject::invokeMethod(
            this, [this, closure = std::move(closure)] { run(closure); }, Qt::QueuedConnection);
    });

    bindHandlers();

    // Outer size with the frame, at the stored position; the frame is known once shown.
    move(formDesign.left, formDesign.top);
    resize(formDesign.outerWidth, formDesign.outerHeight);
    open->setFocus();
}

TForm1::~TForm1()
{
    // The port closes before any control or the timer goes, and nothing it still had in hand
    // reaches the handlers (so no handler can fail inside this close either).
    Comm1.OnRxChar = nullptr;
    Comm1.Close();
}

void TForm1::createControls()
{
    QWidget *previous = nullptr;
    std::vector<const ControlDesign *> tabOrder;
    for (std::size_t i = 0; i < formControlCount; ++i) {
        const ControlDesign &control = formControls[i];
        std::visit(
            [&](auto member) {
                using Widget
                    = std::remove_pointer_t<std::remove_reference_t<decltype(this->*member)>>;
                auto *widget = new Widget(m_panel);
                this->*member = widget;
                widget->setObjectName(QLatin1String(control.name));
                if (control.headingPixels > 0) {
                    QFont heading = font();
                    heading.setPixelSize(qRound(control.headingPixels * m_scale));
                    heading.setBold(true);
                    heading.setItalic(true);
                    widget->setFont(heading);
                }
                prepare(widget, QString::fromUtf8(control.text));
                const DesignRect &g = control.geometry;
                widget->setGeometry(qRound(g.left * m_scale), qRound(g.top * m_scale),
                    qRound(g.width * m_scale), qRound(g.height * m_scale));
                if constexpr (std::is_same_v<Widget, QLabel>)
                    widget->adjustSize(); // labels size themselves to their text
                widget->setEnabled(control.enabled);
            },
            memberOf(control.name));
        if (control.tab >= 0)
            tabOrder.push_back(&control);
    }
    std::sort(tabOrder.begin(), tabOrder.end(),
        [](const ControlDesign *a, const ControlDesign *b) { return a->tab < b->tab; });
    for (const ControlDesign *control : tabOrder) {
        auto *widget = m_panel->findChild<QWidget *>(QLatin1String(control->name));
        if (previous)
            setTabOrder(previous, widget);
        previous = widget;
    }
}

void TForm1::bindHandlers()
{
    const std::pair<QPushButton * TForm1::*, void (TForm1::*)()> clicks[] = {
        { &TForm1::open, &TForm1::openClick },
        { &TForm1::close, &TForm1::closeClick },
        { &TForm1::clear, &TForm1::clearClick },
        { &TForm1::Button1, &TForm1::Button1Click },
        { &TForm1::Button2, &TForm1::Button2Click },
        { &TForm1::Button3, &TForm1::Button3Click },
    };
    for (const auto &[button, handler] : clicks) {
        connect(this->*button, &QPushButton::clicked, this,
            [this, handler = handler] { run([this, handler] { (this->*handler)(); }); });
    }
    connect(Timer1, &QTimer::timeout, this, [this] { run([this] { Timer1Timer(); }); });
}

std::array<QCheckBox *, 16> TForm1::relayFlags() const
{
    return { CheckBox1, CheckBox2, CheckBox3, CheckBox4, CheckBox5, CheckBox6, CheckBox7, CheckBox8,
        CheckBox9, CheckBox10, CheckBox11, CheckBox12, CheckBox13, CheckBox14, CheckBox15,
        CheckBox16 };
}

void TForm1::run(const std::function<void()> &handler)
{
    // A button that disables itself loses the focus. Qt hands it on at once, while the partner
    // that the handler enables next is still disabled ("open" gave it to "clear"); once the
    // handler is done, the partner takes it (or, were that disabled, the next enabled control
    // in tab order after the button that does not send).
    const QPointer<QWidget> focused = QApplication::focusWidget();
    // Qt's widget libraries are built without exception support, so a failure is caught here,
    // before it could unwind through them.
    try {
        handler();
    } catch (const std::exception &failure) {
        showErrorBox(this, applicationTitle(), QString::fromUtf8(failure.what()));
    }
    if (focused && !focused->isEnabled() && isAncestorOf(focused)) {
        const char *partnerName = focusPartnerOf(focused->objectName().toStdString());
        auto *partner
            = partnerName ? findChild<QWidget *>(QString::fromLatin1(partnerName)) : nullptr;
        if (partner && partner->isEnabled() && partner->isVisible()) {
            partner->setFocus(Qt::TabFocusReason);
            return;
        }
        for (QWidget *next = focused->nextInFocusChain(); next && next != focused;
             next = next->nextInFocusChain()) {
            if (isAncestorOf(next) && next->isEnabled() && next->isVisible()
                && (next->focusPolicy() & Qt::TabFocus)
                && !sendsToDevice(next->objectName().toStdString())) {
                next->setFocus(Qt::TabFocusReason);
                break;
            }
        }
    }
}

void TForm1::closeEvent(QCloseEvent *event)
{
    run([this] { Comm1.Close(); });
    event->accept();
}

void TForm1::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_placed)
        return;
    m_placed = true;
    // The design gives the outer size; the client area is what the frame leaves.
    const QSize frame = frameGeometry().size() - size();
    if (!frame.isEmpty())
        resize(formDesign.outerWidth - frame.width(), formDesign.outerHeight - frame.height());
}

void TForm1::openClick()
{
    Comm1.Open();
    open->setEnabled(false);
    close->setEnabled(true);
    if (OnPortChanged)
        OnPortChanged(true);
}

void TForm1::closeClick()
{
    Comm1.Close();
    open->setEnabled(true);
    close->setEnabled(false);
    if (OnPortChanged)
        OnPortChanged(false);
}

void TForm1::clearClick()
{
    Memo1->clear();
}

void TForm1::Button1Click()
{
    OutBytes[0] = calibrationByte(Edit11->text().toStdString());
    // A closed port or a failed write is not reported.
    const bool open = Comm1.Enabled();
    Comm1.Write(OutBytes, 1);
    if (open && OnCalibrationWritten)
        OnCalibrationWritten(OutBytes[0]);
}

void TForm1::Button2Click()
{
    Button2->setEnabled(false);
    Button3->setEnabled(true);
}

void TForm1::Button3Click()
{
    Button3->setEnabled(false);
    Button2->setEnabled(true);
}

void TForm1::Comm1RxChar(int Count)
{
    if (!Timer1->isActive())
        m_burstBegan = std::chrono::system_clock::now();
    m_gate.receive(Count, readPort());
    // The gate runs 60 ms from the first notification of a burst; later ones only append.
    if (!Timer1->isActive())
        Timer1->start();
}

void TForm1::Timer1Timer()
{
    Timer1->stop();
    const auto burst = m_gate.tick(Comm1.InQueCount(), readPort());
    Comm1.ResumeRxChar();
    Memo1->setPlainText(burst ? QString::fromLatin1(burst->dump.c_str()) : QString());
    if (burst && burst->status)
        showStatus(*burst->status);
    if (burst) {
        for (const BurstShown &shown : OnBurstShown)
            shown(*burst, m_burstBegan);
    }
}

BurstGate::ReadFn TForm1::readPort()
{
    return [this](std::uint8_t *buffer, int n) {
        return Comm1.Read(buffer, n);
    };
}

void TForm1::showStatus(const StatusFrame &frame)
{
    showText(Edit1, frame.voltage);
    showText(Edit2, frame.current);
    showText(Edit3, frame.phase);
    showText(Edit5, frame.umax);
    showText(Edit4, frame.umin);
    showText(Edit6, frame.time);
    showText(Edit7, frame.calibration);
    showText(Edit8, frame.voltageRaw);
    showText(Edit9, frame.currentRaw);
    showText(Edit10, frame.phaseByte);
    const auto boxes = relayFlags();
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (boxes[i]->isChecked() != frame.flags[i])
            boxes[i]->setChecked(frame.flags[i]);
    }
}
