// Browsing a stream: a consumer from a chosen place (first, last, next, an offset or a time) whose deliveries
// land in Received Messages and are acked as they come. A stream keeps what its consumers read, so the ack
// only asks for more; Stop cancels the consumer.
#include "kezApp_ClientWindow.h"
#include "kezApp_FieldText.h"
#include "kezApp_Integer.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <stdexcept>

namespace kez {

namespace {

// Leads the consumer tag of every browse: engine threads know a browsed delivery by it alone.
constexpr std::string_view BrowseTagPrefix = "kez-stream-browse-";
// This is the Prefetch box's starting value. The box allows 1 to 65535, so the uint16_t cast in
// BrowseStream keeps the value.
constexpr int DefaultBrowsePrefetch = 100;

// These are in the same order as cmbStreamFrom's items, because currentIndex is compared against
// them.
enum TStreamFrom { sfFirst, sfLast, sfNext, sfOffset, sfTimestamp };

} // namespace

// substr clamps to the tag's length, so a tag shorter than the prefix simply compares unequal.
bool TfrmClientPROTOCOL::IsStreamBrowseTag(std::string_view aConsumerTag) {
    return aConsumerTag.substr(0, BrowseTagPrefix.size()) == BrowseTagPrefix;
}

void TfrmClientPROTOCOL::CreateStreamTab() {
    tabStream = new QWidget;
    tabStream->setObjectName("tabStream");
    PageControl2->addTab(tabStream, "Browse Stream");
    cmbStreamFrom = new QComboBox(tabStream);
    cmbStreamFrom->setObjectName("cmbStreamFrom");
    cmbStreamFrom->addItems({"first", "last", "next", "offset", "timestamp"});
    txtStreamFrom = new QLineEdit(tabStream);
    txtStreamFrom->setObjectName("txtStreamFrom");
    spinStreamPrefetch = new QSpinBox(tabStream);
    spinStreamPrefetch->setObjectName("spinStreamPrefetch");
    spinStreamPrefetch->setRange(1, 65535);
    spinStreamPrefetch->setValue(DefaultBrowsePrefetch);
    btnStreamBrowse = new QPushButton("Browse", tabStream);
    btnStreamBrowse->setObjectName("btnStreamBrowse");
    btnStreamStop = new QPushButton("Stop", tabStream);
    btnStreamStop->setObjectName("btnStreamStop");
    // Stop starts disabled. BrowseStream, StopStreamBrowse and EndStreamBrowse each set the two
    // buttons to opposite states.
    btnStreamStop->setEnabled(false);
    lblStreamState = new QLabel("Reads the stream queue in the Queue box, on the channel in the Channel box, "
                                "into Received Messages; the stream keeps its messages.",
                                tabStream);
    lblStreamState->setObjectName("lblStreamState");

    auto* from = new QHBoxLayout;
    from->addWidget(cmbStreamFrom);
    from->addWidget(txtStreamFrom, 1);
    auto* form = new QFormLayout;
    form->addRow("From", from);
    form->addRow("Prefetch", spinStreamPrefetch);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(btnStreamBrowse);
    buttons->addWidget(btnStreamStop);
    buttons->addStretch(1);
    auto* top = new QHBoxLayout;
    top->addLayout(form, 1);
    top->addLayout(buttons);
    auto* page = new QVBoxLayout(tabStream);
    page->setContentsMargins(8, 6, 8, 6);
    page->addLayout(top);
    page->addWidget(lblStreamState);
    page->addStretch(1);

    // Only offset and timestamp read the text box. For the other places the box is disabled and
    // its placeholder cleared.
    const auto showFrom = [this](int aFrom) {
        txtStreamFrom->setEnabled(aFrom == sfOffset || aFrom == sfTimestamp);
        txtStreamFrom->setPlaceholderText(aFrom == sfOffset ? "0 is the stream's first message"
                                          : aFrom == sfTimestamp
                                              ? "2026-12-15T13:00:00Z or seconds since 1970"
                                              : QString());
    };
    connect(cmbStreamFrom, &QComboBox::currentIndexChanged, this, showFrom);
    // The signal fires only on a change, so the box is set up here for the initial item, first.
    showFrom(sfFirst);
    connect(btnStreamBrowse, &QPushButton::clicked, this, [this] { RunCommand([this] { BrowseStream(); }); });
    connect(btnStreamStop, &QPushButton::clicked, this,
            [this] { RunCommand([this] { StopStreamBrowse(); }); });
}

// Builds the x-stream-offset value. For first, last and next it is the item's own text as a
// string. For offset it is an int64 that IntegerOfBox reads within 0..INT64_MAX, so "42" gives
// int64 42. For timestamp it is the parsed text, and a parse failure is rethrown as EConvertError
// naming the stream time.
TkezAMQPFieldValue TfrmClientPROTOCOL::StreamOffset() const {
    const std::string text = txtStreamFrom->text().trimmed().toStdString();
    switch (cmbStreamFrom->currentIndex()) {
    case sfOffset:
        return FieldValueOfText("int64", std::to_string(IntegerOfBox(text, "offset", 0, INT64_MAX)));
    case sfTimestamp: try { return FieldValueOfText("timestamp", text);
        } catch (const std::invalid_argument& e) {
            throw EConvertError(std::string("Stream time: ") + e.what(), "stream time");
        }
    default: return FieldValueOfText("string", cmbStreamFrom->currentText().toStdString());
    }
}

void TfrmClientPROTOCOL::BrowseStream() {
    // Nothing happens without a channel and a queue, or while a browse runs: FBrowseTag allows one
    // browse at a time.
    if (Channel().empty() || Queue().empty() || !FBrowseTag.empty()) return;
    const TkezAMQPArgumentTable arguments =
        TkezAMQPArgumentTable::Typed({{"x-stream-offset", StreamOffset()}});
    // Each browse gets a fresh tag from the counter, so the third is "kez-stream-browse-3". Tags
    // never repeat in this window, and IsStreamBrowseTag knows them by the prefix.
    const std::string tag = std::string(BrowseTagPrefix) + std::to_string(++FBrowses);
    // A stream delivers to a consumer only within a prefetch: the acks as messages come make room again.
    AMQP->SetQoS(Channel(), 0, static_cast<uint16_t>(spinStreamPrefetch->value()), false);
    // The channel is registered with FNoAckConsumers before consuming. If Consume throws, the
    // registration is withdrawn and the error goes on to the caller.
    FNoAckConsumers.Asked(Channel(), false);
    try {
        AMQP->Consume(Channel(), Queue(), tag, false, false, false, false, arguments);
    } catch (...) {
        FNoAckConsumers.Withdrawn(Channel());
        throw;
    }
    // Browse state is set only after Consume succeeds. The channel is saved because the Channel
    // box may change while browsing, and Stop must cancel on the consumer's own channel.
    FBrowseTag = tag;
    FBrowseChannel = Channel();
    btnStreamBrowse->setEnabled(false);
    btnStreamStop->setEnabled(true);
    // This reads, for example, "Browsing s1 from offset 42 as kez-stream-browse-3". The From text
    // is added only when its box is enabled.
    lblStreamState->setText(QString("Browsing %1 from %2 as %3")
                                .arg(QString::fromStdString(Queue()))
                                .arg(cmbStreamFrom->currentText() +
                                     (txtStreamFrom->isEnabled() ? " " + txtStreamFrom->text() : QString()))
                                .arg(QString::fromStdString(tag)));
}

void TfrmClientPROTOCOL::StopStreamBrowse() {
    if (FBrowseTag.empty()) return;
    // State and buttons are cleared before the cancel is sent, so if CancelConsume throws the
    // window still treats the browse as stopped.
    const std::string channel = std::exchange(FBrowseChannel, {});
    const std::string tag = std::exchange(FBrowseTag, {});
    btnStreamBrowse->setEnabled(true);
    btnStreamStop->setEnabled(false);
    lblStreamState->setText("Stopped");
    AMQP->CancelConsume(channel, tag, false);
}

// A null aChannel ends any browse. Otherwise the browse ends only if it runs on that channel. No
// cancel is sent here, only the window's state is reset.
void TfrmClientPROTOCOL::EndStreamBrowse(const std::string* aChannel) {
    if (FBrowseTag.empty() || (aChannel && FBrowseChannel != *aChannel)) return;
    FBrowseTag.clear();
    FBrowseChannel.clear();
    btnStreamBrowse->setEnabled(true);
    btnStreamStop->setEnabled(false);
    lblStreamState->setText("Stopped: the channel closed");
}

} // namespace kez
