// The window under load: a consumer on its connection receives messages at a steady rate (10,000 a second by
// default) for a minute while its Received Messages, Frames and Rates pages are shown in turn, each second
// another. Printed: the longest gap in the GUI thread's timer ticks, and the resident size before the flood
// and at its highest.
//   kez_bench_window PORT [SECONDS [PER_SECOND]]    (a broker with user kez/juq on 127.0.0.1:PORT)
// With KEZ_WINDOW_PICTURES set to a folder, it saves there a picture of the window with each page in front.
#include "../tests/app/PacedPublisher.h"
#include "kezApp_ClientWindow.h"
#include "kezQt_MainThread.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QElapsedTimer>
#include <QLineSeries>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using namespace kez;
using namespace kez::test;

namespace {

double ResidentMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

bool PumpUntil(const std::function<bool()>& aCondition, int aTimeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!aCondition()) {
        if (clock.elapsed() > aTimeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PORT [SECONDS [PER_SECOND]]\n", argv[0]);
        return 2;
    }
    const int port = std::stoi(argv[1]);
    const int seconds = argc > 2 ? std::stoi(argv[2]) : 60;
    const int perSecond = argc > 3 ? std::stoi(argv[3]) : 10000;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    TkezQtMainThreadDispatcher::Install();

    TfrmClientPROTOCOL window;
    window.show();
    // The first size, whatever the offscreen screen's: what a person on a desktop sees.
    window.resize(1068, 871);
    window.txtHost->setText("127.0.0.1");
    window.txtDefaultPort->setText(QString::number(port));
    std::atomic<int> received{0};
    const auto original = window.AMQP->OnAMQPBasicDeliver;
    window.AMQP->OnAMQPBasicDeliver = [&](TObject* aSender, const std::string& aChannel,
                                          const TkezAMQPFramePayload_Method_BasicDeliver& aDeliver,
                                          TkezAMQPMessageContent& aContent) {
        original(aSender, aChannel, aDeliver, aContent);
        ++received;
    };
    window.btnStart->click();
    if (!PumpUntil([&] { return window.lblConnectionState->property("state").toInt() == 2; }, 10000)) {
        std::fprintf(stderr, "the window did not connect to 127.0.0.1:%d\n", port);
        return 1;
    }
    const std::string queue = "kez-bench-window";
    window.txtQueueName->setText(QString::fromStdString(queue));
    window.chkQueueAutoDelete->setChecked(true);
    window.btnChannelOpen->click();
    window.btnQueueDeclare->click();
    window.txtConsumeConsumerTag->setText("bench");
    window.chkConsumeNoAck->setChecked(true);
    window.btnConsume->click();
    PumpUntil([] { return false; }, 1000);

    TPacedPublisher publisher(port);
    if (!publisher.Connect()) {
        std::fprintf(stderr, "the publisher did not connect\n");
        return 1;
    }
    const double residentBefore = ResidentMegabytes();
    double residentMost = residentBefore;
    QWidget* const pages[] = {window.ReceivedPage, window.FramesPage, window.RatesPage};
    int page = 0;
    QTimer turner;
    turner.setInterval(1000);
    QObject::connect(&turner, &QTimer::timeout, [&] {
        window.PageControl1->setCurrentWidget(pages[page++ % 3]);
        residentMost = std::max(residentMost, ResidentMegabytes());
    });
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (sinceTick.isValid()) longestGap = std::max(longestGap, sinceTick.elapsed());
        sinceTick.restart();
    });
    turner.start();
    ticker.start();
    publisher.Start(queue, perSecond, seconds);
    PumpUntil([&] { return publisher.Done(); }, (seconds + 60) * 1000);
    const int total = perSecond * seconds;
    PumpUntil([&] { return received.load() >= total; }, 60000);
    PumpUntil([] { return false; }, 1000);
    ticker.stop();
    turner.stop();
    residentMost = std::max(residentMost, ResidentMegabytes());
    std::printf(
        "window, %d messages/s for %d s with the Received Messages, Frames and Rates pages shown in turn: "
        "%d received, %d kept in the received table, %d frames kept, %d log lines; longest GUI gap %lld ms; "
        "resident "
        "%.0f MB before, at most %.0f MB (+%.0f MB)\n",
        perSecond, seconds, received.load(), window.ReceivedPage->ReceivedMessages->rowCount(),
        window.FramesPage->Frames->rowCount(), window.memoLog->blockCount(),
        static_cast<long long>(longestGap), residentBefore, residentMost, residentMost - residentBefore);
    // The Rates page against what the broker did: every delivery it sent counted in the chart's seconds, and
    // the seconds of the steady flood at the rate the publisher kept.
    window.RatesPage->Sample();
    auto* delivered = qobject_cast<QLineSeries*>(window.RatesPage->chartRates->chart()->series().at(2));
    double counted = 0;
    std::vector<double> busySeconds;
    for (const QPointF& point : delivered->points()) {
        counted += point.y();
        if (point.y() > perSecond / 2.0) busySeconds.push_back(point.y());
    }
    std::sort(busySeconds.begin(), busySeconds.end());
    // The first and last seconds of the flood are partly idle; the chart's window is the last 180 seconds.
    const double median = busySeconds.empty() ? 0 : busySeconds[busySeconds.size() / 2];
    std::printf(
        "rates page: %.0f deliveries counted against %d the broker delivered (%+.2f%%); median of the "
        "flood's seconds %.0f/s against the %d/s published (%+.2f%%)\n",
        counted, received.load(), 100.0 * (counted - received.load()) / std::max(1, received.load()), median,
        perSecond, 100.0 * (median - perSecond) / perSecond);
    // KEZ_WINDOW_PICTURES names a folder for a picture of the window with each page in front, to look at.
    if (const QString folder = qEnvironmentVariable("KEZ_WINDOW_PICTURES"); !folder.isEmpty()) {
        window.ReceivedPage->tableReceived->selectRow(window.ReceivedPage->ReceivedMessages->rowCount() - 1);
        for (int i = 0; i < window.PageControl1->count(); ++i) {
            window.PageControl1->setCurrentIndex(i);
            PumpUntil([] { return false; }, 200);
            window.grab().save(QString("%1/page-%2.png").arg(folder).arg(i));
        }
    }
    window.btnStop->click();
    return 0;
}
