// SPDX-License-Identifier: MIT
#include "TrendWindow.h"

#include "TrendPlot.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QShortcut>
#include <QVBoxLayout>

namespace {

// The state line's place in the window: its label, fixed at the size of the place. A label
// whose text changes asks the layout it stands in to be worked out again, which asks a wrapped
// label how tall its text would be at each width tried: here that happens once a burst. Fixed
// and out of any layout, the label only paints its new text.
class FixedPlace : public QWidget {
public:
    FixedPlace(QWidget *held, QWidget *parent)
        : QWidget(parent)
        , m_held(held)
    {
        held->setParent(this);
        held->move(0, 0);
        held->setFixedSize(size());
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        m_held->setFixedSize(size());
    }

private:
    QWidget *m_held;
};

} // namespace

TrendWindow::TrendWindow(
    const trend::Recent &recent, const trend::Settings &settings, QWidget *owner)
    : QWidget(owner, Qt::Window)
{
    setObjectName(QStringLiteral("trendWindow"));
    setWindowTitle(QString::fromUtf8(trend::trendWindowTitle));
    setAccessibleName(QString::fromUtf8(trend::trendWindowTitle));
    // Closed, it is gone: nothing of it runs while the trend is closed.
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumSize(trend::Settings::smallest.width, trend::Settings::smallest.height);

    m_state = new QLabel;
    m_state->setObjectName(QStringLiteral("trendState"));
    m_state->setAccessibleName(QStringLiteral("State"));
    m_state->setTextFormat(Qt::PlainText);
    // Two lines' room whatever the text: a longer text wraps without moving the charts.
    m_state->setWordWrap(true);
    auto *statePlace = new FixedPlace(m_state, this);
    statePlace->setMinimumHeight(2 * fontMetrics().lineSpacing());
    statePlace->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_normal = m_warning = m_state->palette();
    m_warning.setColor(QPalette::WindowText, QColor(0xB7, 0x1C, 0x1C));

    m_span = new QComboBox(this);
    m_span->setObjectName(QStringLiteral("trendSpan"));
    m_span->setAccessibleName(QString::fromUtf8(trend::trendSpanName));
    for (trend::Span span : trend::spans)
        m_span->addItem(QString::fromStdString(trend::spanText(span)), int(span));
    m_span->setCurrentIndex(m_span->findData(int(settings.span)));
    auto *spanLabel = new QLabel(QString::fromUtf8(trend::trendSpanName) + QLatin1Char(':'), this);
    spanLabel->setBuddy(m_span);

    m_plot = new TrendPlot(recent, settings.span, this);

    auto *top = new QHBoxLayout;
    top->addWidget(statePlace, 1);
    top->addSpacing(12);
    top->addWidget(spanLabel, 0, Qt::AlignTop);
    top->addWidget(m_span, 0, Qt::AlignTop);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addLayout(top);
    layout->addWidget(m_plot, 1);

    connect(m_plot, &TrendPlot::stateLineChanged, this, &TrendWindow::showState);
    connect(m_span, &QComboBox::currentIndexChanged, this, [this] {
        m_plot->setSpan(span());
        refresh(trend::Instant::now());
        emit spanChosen(span());
    });
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    resize(settings.size.width, settings.size.height);
}

trend::Span TrendWindow::span() const
{
    return trend::spanOfMinutes(m_span->currentData().toInt()).value_or(trend::Settings().span);
}

void TrendWindow::refresh(const trend::Instant &now)
{
    m_plot->refresh(now);
}

void TrendWindow::showState(const trend::StateLine &line)
{
    m_state->setText(QString::fromStdString(line.text));
    if (line.warning() != m_stateWarning) {
        m_stateWarning = line.warning();
        m_state->setPalette(m_stateWarning ? m_warning : m_normal);
    }
}

void TrendWindow::closeEvent(QCloseEvent *event)
{
    emit closed();
    event->accept();
}
