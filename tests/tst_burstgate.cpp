// SPDX-License-Identifier: MIT
// The burst gate on its own: notifications and ticks as the window hands them over.
#include <QtTest>

#include "BurstGate.h"

#include <deque>

using Bytes = std::vector<std::uint8_t>;

namespace {

// Bytes waiting in a driver queue; reads behave as the port's do: all or nothing.
struct Driver {
    std::deque<std::uint8_t> queue;
    int reads = 0;
    int largestRead = 0;

    BurstGate::ReadFn reader()
    {
        return [this](std::uint8_t *buffer, int n) {
            ++reads;
            largestRead = std::max(largestRead, n);
            if (n > int(queue.size()))
                return -1;
            for (int i = 0; i < n; ++i) {
                buffer[i] = queue.front();
                queue.pop_front();
            }
            return n;
        };
    }

    void arrive(const Bytes &bytes) { queue.insert(queue.end(), bytes.begin(), bytes.end()); }
    void notify(BurstGate &gate) { gate.receive(int(queue.size()), reader()); }
};

Bytes sequence(int from, int count)
{
    Bytes bytes;
    for (int i = 0; i < count; ++i)
        bytes.push_back(std::uint8_t(from + i));
    return bytes;
}

QString dumpOf(const Bytes &bytes)
{
    return QString::fromStdString(byteDump(bytes.data(), int(bytes.size())));
}

} // namespace

class tst_BurstGate : public QObject {
    Q_OBJECT

private slots:
    void dumpText();
    void firstBurstDiscarded();
    void notificationsAppend();
    void capacity();
    void failedReadsAppendNothing();
    void shortBurstKeepsOlderBytes();
};

void tst_BurstGate::dumpText()
{
    QCOMPARE(dumpOf({ 1, 17, 255 }), QStringLiteral(",01,17,255"));
    QCOMPARE(dumpOf({ 0 }), QStringLiteral(",00"));
    QCOMPARE(dumpOf({}), QString());
}

void tst_BurstGate::firstBurstDiscarded()
{
    BurstGate gate;
    Driver driver;
    driver.arrive(sequence(1, 18));
    driver.notify(gate);
    QVERIFY(!gate.tick()); // may have been cut anywhere
    QVERIFY(gate.FirstFrameSeen);
    QCOMPARE(gate.FrameLength, 0);

    driver.arrive(sequence(1, 18));
    driver.notify(gate);
    const auto burst = gate.tick();
    QVERIFY(burst);
    QCOMPARE(QString::fromStdString(burst->dump), dumpOf(sequence(1, 18)));
    QVERIFY(burst->status);

    // An empty gate window (a notification whose bytes were already taken) shows nothing.
    driver.notify(gate);
    const auto empty = gate.tick();
    QVERIFY(empty);
    QCOMPARE(empty->dump, std::string());
    QVERIFY(!empty->status);
}

void tst_BurstGate::notificationsAppend()
{
    BurstGate gate;
    gate.FirstFrameSeen = true;
    Driver driver;
    const Bytes frame = sequence(10, 18);
    for (auto [from, count] : { std::pair { 0, 8 }, { 8, 8 }, { 16, 2 } }) {
        driver.arrive(Bytes(frame.begin() + from, frame.begin() + from + count));
        driver.notify(gate);
    }
    QCOMPARE(gate.FrameLength, 18);
    QCOMPARE(QString::fromStdString(gate.tick()->dump), dumpOf(frame));
}

void tst_BurstGate::capacity()
{
    BurstGate gate;
    gate.FirstFrameSeen = true;
    Driver driver;
    // More than a read buffer and far more than a burst holds, waiting at once.
    driver.arrive(sequence(0, 300));
    driver.notify(gate);
    QCOMPARE(gate.FrameLength, BurstGate::FrameBufferSize);
    QCOMPARE(driver.largestRead, BurstGate::RxBufferSize);
    QVERIFY(driver.queue.empty()); // what did not fit was read and dropped
    // A later notification of the same burst also drops its bytes.
    driver.arrive(sequence(200, 5));
    driver.notify(gate);
    QCOMPARE(QString::fromStdString(gate.tick()->dump), dumpOf(sequence(0, 52)));

    // The next burst starts with its own first byte.
    driver.arrive(sequence(100, 3));
    driver.notify(gate);
    QCOMPARE(QString::fromStdString(gate.tick()->dump), dumpOf(sequence(100, 3)));
}

void tst_BurstGate::failedReadsAppendNothing()
{
    BurstGate gate;
    gate.FirstFrameSeen = true;
    int calls = 0;
    gate.receive(10, [&](std::uint8_t *, int) { return ++calls == 1 ? -1 : 0; });
    gate.receive(10, [&](std::uint8_t *, int) { return 0; });
    gate.receive(0, [&](std::uint8_t *, int) { return ++calls, 0; });
    QCOMPARE(calls, 1);
    QCOMPARE(gate.FrameLength, 0);
}

void tst_BurstGate::shortBurstKeepsOlderBytes()
{
    BurstGate gate;
    Driver driver;
    driver.arrive(sequence(1, 20));
    driver.notify(gate);
    gate.tick(); // discarded, but its bytes stay in the buffer
    driver.arrive(sequence(101, 4));
    driver.notify(gate);
    const auto burst = gate.tick();
    QCOMPARE(QString::fromStdString(burst->dump), dumpOf(sequence(101, 4)));
    QVERIFY(!burst->status); // too short to be a frame
    QCOMPARE(Bytes(gate.FrameBuffer, gate.FrameBuffer + 6), Bytes({ 101, 102, 103, 104, 5, 6 }));
}

QTEST_APPLESS_MAIN(tst_BurstGate)
#include "tst_burstgate.moc"
