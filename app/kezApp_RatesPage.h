// The rates page: messages published, confirmed, delivered and acknowledged per second over the last minutes,
// counted from the frames as they pass and sampled once a second.
#pragma once

#include "kezApp_RateCounter.h"

#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <mutex>

class QChartView;
class QLineSeries;
class QValueAxis;

namespace kez {

class TkezRatesPage : public QWidget {
    Q_OBJECT
public:
    // Seconds the chart shows.
    static constexpr int RatesWindowSeconds = 180;

    explicit TkezRatesPage(QWidget* aParent = nullptr);

    QChartView* chartRates = nullptr;
    // The last whole second's rates, and the totals since the window opened.
    QLabel* lblRates = nullptr;
    QLabel* lblRatesTotal = nullptr;

    // The reading and the sending threads, with each frame the engine parsed; aArgumentsRead false for one
    // whose arguments could not be read.
    void Count(bool aSent, TkezAMQPFrame& aFrame, bool aArgumentsRead);
    // A new connection numbers its publishes and deliveries from 1 again.
    void ResetConnection();
    // Adds every second that has ended since the last sample to the chart, each with what passed in it (the
    // page's timer calls it about once a second; a GUI thread held up catches up here).
    void Sample();
    const TkezRateCounter& Counter() const noexcept { return FCounter; }

private:
    // One lock each way: frames are sent from several threads, and each direction's settled tags are counted
    // in order.
    std::mutex FInLock;
    std::mutex FOutLock;
    TkezRateCounter FCounter;
    QTimer FTimer;
    // The first second the chart has not shown yet.
    int64_t FNextSecond = 0;
    QLineSeries* FSeries[4] = {};
    QValueAxis* FTimeAxis = nullptr;
    QValueAxis* FValueAxis = nullptr;
};

} // namespace kez
