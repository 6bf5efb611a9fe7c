// SPDX-License-Identifier: MIT
#pragma once

#include "BurstGate.h"
#include "FormDesign.h"
#include "TComm.h"

#include <QWidget>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTimer;
class TextStrip;
struct StatusFrame;

// The main window: every control of the design, the serial port Comm1 and the gate timer
// Timer1. The handlers stay thin; the work is done by TComm and the link library.
class TForm1 : public QWidget {
    Q_OBJECT

public:
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    // The extent the controls need at the design font; the panel is scaled with the font.
    static constexpr int designWidth = formDesign.width;
    static constexpr int designHeight = formDesign.height;
    // Line height of the design font: positions and sizes scale by the actual one over this.
    static constexpr int designLineHeight = formDesign.lineHeight;

    double scale() const { return m_scale; }
    QWidget *panel() const { return m_panel; }
    std::array<QCheckBox *, 16> relayFlags() const;

    // Controls, named as in the design. `close` hides QWidget::close(); close the window
    // through QWidget or window handles.
    QLabel *Label1 = nullptr, *Label2 = nullptr, *Label3 = nullptr, *Label4 = nullptr,
           *Label5 = nullptr, *Label6 = nullptr, *Label7 = nullptr, *Label8 = nullptr,
           *Label9 = nullptr, *Label10 = nullptr, *Label11 = nullptr, *Label12 = nullptr,
           *Label13 = nullptr, *Label14 = nullptr;
    TextStrip *Memo1 = nullptr;
    QPushButton *open = nullptr, *close = nullptr, *clear = nullptr;
    QLineEdit *Edit1 = nullptr, *Edit2 = nullptr, *Edit3 = nullptr, *Edit4 = nullptr,
              *Edit5 = nullptr, *Edit6 = nullptr, *Edit7 = nullptr, *Edit8 = nullptr,
              *Edit9 = nullptr, *Edit10 = nullptr, *Edit11 = nullptr;
    QPushButton *Button1 = nullptr, *Button2 = nullptr, *Button3 = nullptr;
    QCheckBox *CheckBox1 = nullptr, *CheckBox2 = nullptr, *CheckBox3 = nullptr,
              *CheckBox4 = nullptr, *CheckBox5 = nullptr, *CheckBox6 = nullptr,
              *CheckBox7 = nullptr, *CheckBox8 = nullptr, *CheckBox9 = nullptr,
              *CheckBox10 = nullptr, *CheckBox11 = nullptr, *CheckBox12 = nullptr,
              *CheckBox13 = nullptr, *CheckBox14 = nullptr, *CheckBox15 = nullptr,
              *CheckBox16 = nullptr;

    TComm Comm1;
    QTimer *Timer1 = nullptr;

    // The calibration message goes out from here: one byte.
    std::uint8_t OutBytes[1] {};

    void openClick();
    void closeClick();
    void clearClick();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Comm1RxChar(int Count);
    void Timer1Timer();

    // Called at the end of each tick that shows a burst, with the time its first bytes came:
    // the window's trend and record take it from here, each in turn. A failure one throws is
    // shown as a handler's is (and the rest are not called for that burst).
    using BurstShown = std::function<void(
        const BurstGate::Burst &burst, std::chrono::system_clock::time_point began)>;
    std::vector<BurstShown> OnBurstShown;
    // Called once the port has opened (by "open", or the lost device back) with true, and once
    // it has closed (by "close", or the device gone) with false: the trend takes it from here.
    std::function<void(bool open)> OnPortChanged;
    // Called when "Запись" has handed the calibration byte to the open port, with its value.
    std::function<void(std::uint8_t value)> OnCalibrationWritten;

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void createControls();
    void bindHandlers();
    void showStatus(const StatusFrame &frame);
    BurstGate::ReadFn readPort();
    // Every handler runs through here: a failure that leaves it is shown in the error box
    // and the window goes on.
    void run(const std::function<void()> &handler);

    QScrollArea *m_scrollArea = nullptr;
    QWidget *m_panel = nullptr;
    double m_scale = 1.0;
    bool m_placed = false;
    BurstGate m_gate;
    std::chrono::system_clock::time_point m_burstBegan; // of the burst being gathered
};
