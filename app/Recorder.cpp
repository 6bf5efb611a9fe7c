// SPDX-License-Identifier: MIT
#include "Recorder.h"

#include "ErrorBox.h"
#include "ReturningFocus.h"
#include "TForm1.h"

#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStandardPaths>

#include <exception>

namespace {

// The red dot that says the window records.
class RecordMark : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xD0, 0x10, 0x10));
        painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
};

// The user's documents folder, where there is one; else the home folder.
QString documentsFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QDir(documents).exists() ? documents : QDir::homePath();
}

} // namespace

Recorder::Recorder(TForm1 &form, ChooseFile choose)
    : QObject(&form)
    , m_form(form)
    , m_choose(std::move(choose))
    // The writer's word reaches the window through its event loop; once the recorder is gone,
    // Qt drops what is still queued for it.
    , m_recording(
          [this](RecordWriter::Closure closure) {
              QMetaObject::invokeMethod(this, std::move(closure), Qt::QueuedConnection);
              return true;
          },
          [this](const std::string &message) {
              changed();
              showErrorBox(&m_form, applicationTitle(), QString::fromStdString(message));
          })
{
    if (!m_choose) {
        m_choose = [this](const std::string &proposed) {
            return askForFile(&m_form, proposed);
        };
    }
    // In the margin left of the caption, as high as its text, moving nothing of the design.
    const double scale = form.scale();
    const int size = qRound(8 * scale);
    const QRect caption = form.Label1->geometry();
    m_mark = new RecordMark(form.panel());
    m_mark->setObjectName(QStringLiteral("recordMark"));
    m_mark->setGeometry(caption.left() - size - qRound(4 * scale),
        caption.top() + (caption.height() - size) / 2, size, size);
    // A right-click there is one on the free area.
    m_mark->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_mark->hide();

    form.OnBurstShown.push_back(
        [this](const BurstGate::Burst &burst, std::chrono::system_clock::time_point began) {
            try {
                m_recording.burst(burst, began);
            } catch (const std::exception &) {
                changed();
                throw; // shown in the error box as any handler's failure
            }
        });
    // The operator's "close" ends the record; a lost device closes the port without it.
    connect(form.close, &QPushButton::clicked, this, &Recorder::stopRecording);
    form.installEventFilter(this);
}

void Recorder::recordToFile()
{
    const std::string proposed
        = proposedRecordPath(QDir::toNativeSeparators(documentsFolder()).toStdString(),
            std::chrono::system_clock::now(), QDir::separator().toLatin1());
    const std::optional<std::string> chosen = m_choose(proposed);
    // The dialog has closed: the focus it gives back never lands on a button that sends.
    settleReturningFocus(&m_form);
    if (!chosen || chosen->empty())
        return;
    try {
        m_recording.start(*chosen);
    } catch (const std::exception &failure) {
        // No thread could be had for it.
        changed();
        showErrorBox(&m_form, applicationTitle(), QString::fromUtf8(failure.what()));
        return;
    }
    changed();
}

void Recorder::stopRecording()
{
    if (!recording())
        return;
    m_recording.stop();
    changed();
}

std::optional<std::string> Recorder::askForFile(QWidget *parent, const std::string &proposed)
{
    const QString chosen = QFileDialog::getSaveFileName(parent,
        QString::fromUtf8(recordDialogTitle), QString::fromStdString(proposed),
        QStringLiteral("CSV (*.csv);;JSON lines (*.jsonl *.json);;All files (*)"));
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen.toStdString();
}

bool Recorder::eventFilter(QObject *watched, QEvent *event)
{
    // Closing the window ends the record, whatever comes after.
    if (watched == &m_form && event->type() == QEvent::Close)
        stopRecording();
    return QObject::eventFilter(watched, event);
}

void Recorder::changed()
{
    m_mark->setVisible(recording());
    if (onChange)
        onChange();
}
