// SPDX-License-Identifier: MIT
#pragma once

#include "PtyPair.h"
#include "TForm1.h"

#include <QMessageBox>
#include <QObject>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>

// The user's settings (the port chosen last) in a folder of the test's own ($XDG_CONFIG_HOME),
// for as long as the object lives, instead of the settings of the user who runs the tests.
class UserSettings {
public:
    UserSettings();
    ~UserSettings();
    UserSettings(const UserSettings &) = delete;
    UserSettings &operator=(const UserSettings &) = delete;
    // The settings file of the program in that folder.
    QString file() const;

private:
    QTemporaryDir m_folder;
    QByteArray m_configBefore;
};

// The real window as the program makes it, with its port chooser, and a real pseudo-terminal
// as "Com1". The test plays the device at the master end.
class FormFixture {
public:
    FormFixture();
    ~FormFixture();

    UserSettings settings;
    PtyPair pty;
    std::unique_ptr<TForm1> form;

    // Presses "open" and waits until the port is open.
    bool openPort();
    // The first burst after start-up is discarded: send one and wait for its tick.
    bool primeGate();
    // Sends bytes as the device and waits until the strip shows them as one burst. The window
    // keeps reading while the line has no room for them (after a flood).
    bool sendBurst(const std::vector<std::uint8_t> &bytes, int timeoutMs = 10000);
    QString memo() const;
    QStringList fields() const; // Edit1 .. Edit10
};

// Watches for modal message boxes, notes what they show and, unless told otherwise, presses
// their OK button. onBox runs inside the box's own event loop, while it is open.
class BoxWatcher : public QObject {
    Q_OBJECT

public:
    struct Box {
        QString title;
        QString text;
        QMessageBox::Icon icon;
        QList<QAbstractButton *>::size_type buttonCount;
        bool okOnly;
    };

    BoxWatcher();
    QList<Box> boxes;
    std::function<void()> onBox;

private:
    QTimer m_timer;
    bool m_inside = false;
};

QString dumpText(const std::vector<std::uint8_t> &bytes);
std::vector<std::uint8_t> byteRun(int from, int count);
