// The program's one window: a socket client and an AMQP component, a connection panel with Start and Stop,
// the channel, exchange and queue lists with their commands, the messaging tabs and the log. Every broker
// reply arrives as an AMQP event on an engine thread; handlers log and hand their work to the pages, all of
// it crossing to the GUI thread through the window's one bridge, so controls are touched on the GUI thread
// alone.
#pragma once

#include "kezApp_ConnectionPage.h"
#include "kezApp_ConnectionSettings.h"
#include "kezApp_ErrorBox.h"
#include "kezApp_FieldTableEditor.h"
#include "kezApp_FramesPage.h"
#include "kezApp_GuiBridge.h"
#include "kezApp_ListView.h"
#include "kezApp_NoAckConsumers.h"
#include "kezApp_PasswordStore.h"
#include "kezApp_PublishForm.h"
#include "kezApp_RatesPage.h"
#include "kezApp_ReceivedPage.h"
#include "kezBase_StringList.h"
#include "kezWebSocket_Protocol_AMQP_Client.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kez {

class TfrmClientPROTOCOL : public QWidget {
    Q_OBJECT
public:
    explicit TfrmClientPROTOCOL(QWidget* aParent = nullptr);
    ~TfrmClientPROTOCOL() override;

    // How Get Message settles what it gets, in the order cmbGetAckMode lists them.
    enum TGetAckMode { gmLeaveUnacked, gmAck, gmReject, gmRejectRequeue, gmNackRequeue, gmAutomatic };

    // --- components ---
    std::unique_ptr<TkezWebSocketClient> WSClient;
    std::unique_ptr<TkezWSPClient_AMQP> AMQP;

    // --- the scrolled surface every control stands on ---
    QScrollArea* scrollClient = nullptr;
    QWidget* pnlContent = nullptr;

    // --- connection panel and log ---
    QWidget* pnlClient = nullptr;
    QPlainTextEdit* memoLog = nullptr;
    QWidget* pnlClientActive = nullptr;
    QPushButton* btnStart = nullptr;
    QPushButton* btnStop = nullptr;
    QWidget* pnlClientOptions = nullptr;
    QLineEdit* txtHost = nullptr;
    QLineEdit* txtDefaultPort = nullptr;
    QLineEdit* txtSSLPort = nullptr;
    QCheckBox* chkTLS = nullptr;
    QCheckBox* chkProxy = nullptr;
    QLineEdit* txtProxyHost = nullptr;
    QLineEdit* txtProxyPort = nullptr;
    QLineEdit* txtProxyUsername = nullptr;
    QLineEdit* txtProxyPassword = nullptr;
    QLineEdit* txtUser = nullptr;
    QLineEdit* txtPassword = nullptr;
    QTabWidget* PageControl1 = nullptr;
    QWidget* tabChannelExchangesQueues = nullptr;

    // --- channels, exchanges and queues ---
    TkezListView* listChannels = nullptr;
    QPushButton* btnChannelOpen = nullptr;
    QLineEdit* txtChannelName = nullptr;
    TkezListView* listExchanges = nullptr;
    QPushButton* btnExchangeDeclare = nullptr;
    QLineEdit* txtExchangeName = nullptr;
    // The standard types to choose from; any other may be typed into txtExchangeType, its box.
    QComboBox* cmbExchangeType = nullptr;
    QLineEdit* txtExchangeType = nullptr;
    QCheckBox* chkExchangePassive = nullptr;
    QCheckBox* chkExchangeDurable = nullptr;
    QCheckBox* chkExchangeAutoDelete = nullptr;
    QCheckBox* chkExchangeInternal = nullptr;
    QCheckBox* chkExchangeNoWait = nullptr;
    TkezListView* listQueues = nullptr;
    QPushButton* btnQueueDeclare = nullptr;
    QLineEdit* txtQueueName = nullptr;
    QCheckBox* chkQueuePassive = nullptr;
    QCheckBox* chkQueueDurable = nullptr;
    QCheckBox* chkQueueExclusive = nullptr;
    QCheckBox* chkQueueAutoDelete = nullptr;
    QCheckBox* chkQueueNoWait = nullptr;
    QPushButton* btnQueueBind = nullptr;
    QLineEdit* txtQueueRoutingKey = nullptr;
    QPushButton* btnQueueUnBind = nullptr;
    QPushButton* btnQueuePurge = nullptr;
    // The last Queue.Declare-Ok's queue with its message and consumer counts.
    QLabel* lblQueueDeclareOk = nullptr;
    QMenu* popupChannels = nullptr;
    QMenu* popupExchanges = nullptr;
    QMenu* popupQueues = nullptr;
    QAction* ChannelClose1 = nullptr;
    QAction* ChannelEnable1 = nullptr;
    QAction* ChannelDisable1 = nullptr;
    QAction* DeleteExchange1 = nullptr;
    QAction* DeleteQueue1 = nullptr;

    // --- messaging tabs ---
    QTabWidget* PageControl2 = nullptr;
    QWidget* tabPublish = nullptr;
    QWidget* tabReceiveMessages = nullptr;
    QWidget* tabConsume = nullptr;
    QWidget* tabQoS = nullptr;
    QWidget* tabTransactions = nullptr;
    QPushButton* btnPublishMessage = nullptr;
    QLineEdit* txtPublishMessage = nullptr;
    QLineEdit* txtRoutingKey = nullptr;
    QCheckBox* chkMandatory = nullptr;
    QCheckBox* chkImmediate = nullptr;
    QPushButton* btnGetMessage = nullptr;
    QCheckBox* chkGetMessageNoWait = nullptr;
    // How Get Message settles what it gets, and how many it gets (one at a time, until the queue is empty).
    QComboBox* cmbGetAckMode = nullptr;
    QSpinBox* spinGetCount = nullptr;
    QLabel* lblGetProgress = nullptr;
    QPushButton* btnAckMessage = nullptr;
    QCheckBox* chkAckMultiple = nullptr;
    QLineEdit* txtDeliveryTag = nullptr;
    QPushButton* btnRejectMessage = nullptr;
    QCheckBox* chkRejectRequeue = nullptr;
    QPushButton* btnRecoverMessage = nullptr;
    QCheckBox* chkRecoverRequeue = nullptr;
    QPushButton* btnRecoverAsyncMessage = nullptr;
    QLineEdit* txtConsumeConsumerTag = nullptr;
    QCheckBox* chkConsumeNoLocal = nullptr;
    QCheckBox* chkConsumeNoAck = nullptr;
    QCheckBox* chkConsumeExclusive = nullptr;
    QCheckBox* chkConsumeNoWait = nullptr;
    QPushButton* btnConsume = nullptr;
    QPushButton* btnCancelConsume = nullptr;
    QLineEdit* txtQoSPrefetchSize = nullptr;
    QLineEdit* txtQoSPrefetchCount = nullptr;
    QCheckBox* chkQoSGlobal = nullptr;
    QPushButton* btnSetQoS = nullptr;
    QPushButton* btnSelectTransaction = nullptr;
    QPushButton* btnCommitTransaction = nullptr;
    QPushButton* btnRollbackTransaction = nullptr;
    // The typed arguments each command sends (none while its table is empty), one table shown at a time.
    QWidget* tabArguments = nullptr;
    QComboBox* cmbArgumentsFor = nullptr;
    QStackedWidget* stackArguments = nullptr;
    TkezFieldTableEditor* ExchangeArguments = nullptr;
    TkezFieldTableEditor* QueueArguments = nullptr;
    TkezFieldTableEditor* BindArguments = nullptr;
    TkezFieldTableEditor* ConsumeArguments = nullptr;
    // Browsing a stream queue into Received Messages (kezApp_ClientWindow_Stream.cpp).
    QWidget* tabStream = nullptr;
    QComboBox* cmbStreamFrom = nullptr;
    QLineEdit* txtStreamFrom = nullptr;
    QSpinBox* spinStreamPrefetch = nullptr;
    QPushButton* btnStreamBrowse = nullptr;
    QPushButton* btnStreamStop = nullptr;
    QLabel* lblStreamState = nullptr;

    // --- the pages after the messaging tabs, each with what it shows and what feeds it ---
    TkezReceivedPage* ReceivedPage = nullptr;
    TkezPublishForm* PublishForm = nullptr;
    TkezFramesPage* FramesPage = nullptr;
    TkezConnectionPage* ConnectionPage = nullptr;
    TkezRatesPage* RatesPage = nullptr;
    // Disconnected, connecting, connected or blocked, in the connection panel.
    QLabel* lblConnectionState = nullptr;

    // --- URI, profiles and the settings dialog (the panel's right part) ---
    QLineEdit* txtUri = nullptr;
    QPushButton* btnUriFill = nullptr;
    QComboBox* cmbProfile = nullptr;
    QPushButton* btnProfileSave = nullptr;
    QPushButton* btnProfileDelete = nullptr;
    QPushButton* btnSettings = nullptr;
    // Fills the panel and the settings from an amqp:// or amqps:// URI; raises EkezAMQPUriError naming what
    // is wrong, changing nothing.
    void FillFromUri(const std::string& aUri);
    const TkezConnectionSettings& ConnectionSettings() const noexcept { return FSettings; }
    void SetConnectionSettings(const TkezConnectionSettings& aSettings) { FSettings = aSettings; }
    // Saves the panel and the settings as a profile: the secrets go to the password store, the rest to
    // QSettings. A secret the store refuses (no desktop keychain) is left out: the text returned says which
    // and why; empty when every secret was kept.
    QString SaveProfile(const QString& aName);
    // Fills the panel and the settings from a saved profile; false when there is none.
    bool LoadProfile(const QString& aName);
    void DeleteProfile(const QString& aName);
    // The store for profiles' secrets: the desktop keychain unless a test gives another.
    void SetPasswordStore(std::unique_ptr<TkezPasswordStore> aStore) { FPasswordStore = std::move(aStore); }

    // --- the log's menu: Find, Save, Clear and the view options (both off at start) ---
    QMenu* popupLog = nullptr;
    // Each line led by the time it was written (HH:mm:ss.zzz).
    QAction* LogTimestamps = nullptr;
    // A "#user_..." line for each publish and settle the user makes.
    QAction* LogOwnActions = nullptr;
    // Selects the next line holding aText after the selection, from the top once more; false when none does.
    bool FindInLog(const QString& aText);
    // Writes the log's lines to aPath; false, with the reason shown, when that failed.
    bool SaveLog(const QString& aPath);

    // The lines channel=name of every confirmed declaration, less the confirmed deletions.
    TkezStringList& Exchanges();
    TkezStringList& Queues();

    // The application's error display: a modal box with the message; aBox, when given, names in the title
    // the box whose value was refused.
    static void ShowError(QWidget* aParent, const std::string& aMessage, const std::string& aBox = {}) {
        ShowErrorBox(aParent, aMessage, aBox);
    }

protected:
    // Watches the surface's size: see LayOutContent.
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

private:
    // --- building (kezApp_ClientWindow_Layout.cpp) ---
    void CreateControls();
    // Beyond the first size the extra room goes to the log and the pages (the new views fill theirs); the
    // controls keep their places.
    void LayOutContent();
    void CreateConnectionPanel();
    void CreateChannelsPage();
    void CreateMessagingTabs();
    // The Arguments tab (kezApp_ClientWindow_Arguments.cpp).
    void CreateArgumentsTab();
    // What aEditor's rows send: no arguments while it has none. Raises EConvertError for a row that is not a
    // value of its type.
    static TkezAMQPArgumentTable ArgumentsOf(const TkezFieldTableEditor* aEditor);
    void CreateComponents();
    void ConnectCommands();

    // --- connection and log (kezApp_ClientWindow_Connection.cpp) ---
    void btnStartClick();
    void btnStopClick();
    void WSClientException(const TkezWSConnectionPtr& aConnection, const std::exception& E);
    // Any thread, whoever ended the line (Stop, the broker, a reset, missed heartbeats): the panel ends up as
    // Stop leaves it, unless a new connection has started since.
    void WSClientDisconnect(const TkezWSConnectionPtr& aConnection);
    // What Stop leaves: the panel open for the next Start and the state Disconnected.
    void ShowStopped();
    // Any thread: a line for the log.
    void DoLog(const std::string& aText);
    // As DoLog, and the delivery-tag box shows aDeliveryTag when the line does.
    void DoLogDelivery(const std::string& aText, uint64_t aDeliveryTag);
    struct TLogLine {
        std::string Text;
        std::optional<uint64_t> DeliveryTag;
        std::chrono::system_clock::time_point Time;
    };
    void ShowLogLines(std::deque<TLogLine> aLines);

    // --- the log's menu (kezApp_ClientWindow_Log.cpp) ---
    void CreateLogMenu();
    // With "Log My Publishes and Settles" on: a line for what the user just sent.
    void LogOwnAction(const std::string& aText);
    // Before a command RabbitMQ answers by closing the connection: asks whether to go on, unless the user
    // said not to ask again about aKey. True to go on.
    bool ConfirmConnectionClosingCommand(const QString& aKey, const QString& aCommand);
    // Runs a command handler; what it raises goes to the error display. False when it raised.
    bool RunCommand(const std::function<void()>& aCommand);

    // --- the received page's commands (kezApp_ClientWindow_Received.cpp) ---
    void CreateReceivedPage();
    // Acks, nacks or rejects a received message on the broker; false when that failed (shown).
    bool SettleReceived(const TkezReceivedMessage& aMessage, TkezReceivedSettlement aSettlement,
                        bool aMultiple, bool aRequeue);

    // Sends one settle for aChannel's aDeliveryTag, and its "#user_..." line when asked for.
    void SettleOnBroker(const std::string& aChannel, uint64_t aDeliveryTag,
                        TkezReceivedSettlement aSettlement, bool aMultiple, bool aRequeue);

    // --- Get Message with an ack mode and a count (kezApp_ClientWindow_Get.cpp) ---
    struct TGetBatch {
        std::string Channel;
        std::string Queue;
        TGetAckMode Mode = gmLeaveUnacked;
        int Wanted = 0;
        // The delivery tags got so far, settled together once the batch ends: a message requeued at once
        // would be got again.
        std::vector<uint64_t> Tags;
    };
    // Asks for the batch's next message.
    void AskNextGet();
    // GUI thread, with each GetOk (its delivery tag) or GetEmpty (nullopt) on aChannel.
    void GetAnswered(const std::string& aChannel, std::optional<uint64_t> aDeliveryTag);
    // Settles what the batch got, as its mode says, and shows how it ended.
    void FinishGetBatch(bool aQueueEmpty);
    // The batch's channel (every channel when null) closed: nothing got is settled, the broker requeued it.
    void AbandonGetBatch(const std::string* aChannel);

    // --- browsing a stream (kezApp_ClientWindow_Stream.cpp) ---
    void CreateStreamTab();
    // Any thread: whether a delivery's consumer is one of the window's browses.
    static bool IsStreamBrowseTag(std::string_view aConsumerTag);
    // The x-stream-offset the From boxes give; raises EConvertError for an offset or time that is none.
    TkezAMQPFieldValue StreamOffset() const;
    void BrowseStream();
    void StopStreamBrowse();
    // The browse's channel (every channel when null) closed, and the consumer with it.
    void EndStreamBrowse(const std::string* aChannel);
    // What a closed channel (every channel when null) ends: a get batch and a browse on it.
    void EndChannelWork(const std::string* aChannel) {
        AbandonGetBatch(aChannel);
        EndStreamBrowse(aChannel);
    }

    // --- publish form (kezApp_ClientWindow_Publish.cpp) ---
    struct TConfirmNotice {
        enum TKind { cnAck, cnNack, cnUnconfirmed } Kind;
        std::string Channel;
        uint64_t Sequence = 0;
        bool Multiple = false;
        std::vector<uint64_t> Sequences;
        // When the answer came, for the form's latencies.
        TkezConfirmTally::TClock::time_point At = TkezConfirmTally::TClock::now();
    };
    // A publish the form's run made, told to the form in the order made.
    struct TPublishNotice {
        std::string Channel;
        uint64_t Sequence = 0;
        TkezConfirmTally::TClock::time_point At;
    };
    void CreatePublishPage();
    // Starts a run of the form's publishes on a thread of its own; the GUI stays free, Cancel stops it.
    void PublishFromForm();
    // GUI thread: the run made aDone of aCount publishes; aError when one failed.
    void PublishRunEnded(int aDone, int aCount, const std::string& aError);
    // Ends a run at once (the window closes): the line goes down under a publish that waits.
    void StopPublishRun();
    // The Publish Form's Channel box offers the channels the list shows.
    void OfferOpenChannels();
    // The broker's answers to publishes, on the GUI thread.
    void ShowConfirms(std::deque<TConfirmNotice> aNotices);

    // --- what crosses the wire, and the connection's state (kezApp_ClientWindow_Trace.cpp) ---
    enum TConnectionState { csDisconnected, csConnecting, csConnected, csBlocked };
    void CreateTracePages();
    // Called on the reading and the sending thread with each frame the engine parsed (OnAMQPFrameTrace).
    void TraceFrame(bool aSent, TkezAMQPFrame& aFrame, std::string_view aError);
    void SetConnectionState(TConnectionState aState);
    // The connection page's identity of the connection just made, and its open channels with their modes.
    void ShowConnectionIdentity();
    void RefreshChannelModes();

    // --- URI, profiles, settings (kezApp_ClientWindow_Profiles.cpp) ---
    void CreateProfileControls();
    // Shows the URI box's password as stars, keeping the secret in FUriPassword.
    void MaskUriPassword();
    void RefreshProfileNames();
    // Gives the components what the settings say, before a connect.
    void ApplyConnectionSettings();

    // --- AMQP events (kezApp_ClientWindow_Events.cpp) ---
    void AssignAMQPEvents();
    // The log line that says what a broker's close or refusal code means; aLineEnded for the connection's
    // own end, where 0 means a line lost without a Close.
    void ExplainRefusal(uint16_t aReplyCode, bool aLineEnded = false);
    void DoRefreshExchanges(const std::string& aChannel);
    void DoRefreshQueues(const std::string& aChannel);
    // Forgets the exchanges and queues of a closed channel; the lists follow when they show it.
    void ForgetChannel(const std::string& aChannel);

    // --- commands of the page and the tabs (kezApp_ClientWindow_Commands.cpp) ---
    void listChannelsClick();
    void listExchangesClick();
    void listQueuesClick();
    void btnChannelOpenClick();
    void btnExchangeDeclareClick();
    void btnQueueDeclareClick();
    void btnQueueBindClick();
    void btnQueueUnBindClick();
    void btnQueuePurgeClick();
    void ChannelClose1Click();
    void ChannelEnable1Click();
    void ChannelDisable1Click();
    void DeleteExchange1Click();
    void DeleteQueue1Click();
    void btnPublishMessageClick();
    void btnGetMessageClick();
    void btnAckMessageClick();
    void btnRejectMessageClick();
    void btnRecoverMessageClick();
    void btnRecoverAsyncMessageClick();
    void btnConsumeClick();
    void btnCancelConsumeClick();
    void btnSetQoSClick();
    void btnSelectTransactionClick();
    void btnCommitTransactionClick();
    void btnRollbackTransactionClick();

    std::string Channel() const;
    std::string Exchange() const;
    std::string Queue() const;

    std::unique_ptr<TkezStringList> FExchanges;
    std::unique_ptr<TkezStringList> FQueues;
    // The AMQP user and password as Start found them: the authentication handler runs on a worker thread and
    // must not read the boxes.
    std::mutex FCredentialsLock;
    std::string FUser;
    std::string FPassword;
    // Set once a Close was sent or received (or Stop pressed) on the current line, until the next Start: the
    // socket's end that follows is then no loss to explain.
    std::atomic<bool> FLineClosing{false};
    std::atomic<bool> FLogTimestamps{false};
    QString FLogFind;
    // Everything engine threads hand to the GUI thread crosses here; declared before what uses it.
    TkezGuiBridge FBridge{*this};
    // Log lines, appended in one go per batch: a fast consumer must not flood the event loop with one posted
    // call per line. None is dropped.
    TkezGuiInbox<TLogLine> FLogInbox{
        FBridge, TkezGuiInbox<TLogLine>::Unbounded,
        [this](std::deque<TLogLine> aLines) { ShowLogLines(std::move(aLines)); }};
    TkezGuiInbox<TConfirmNotice> FConfirmInbox{
        FBridge, 100000, [this](std::deque<TConfirmNotice> aNotices) { ShowConfirms(std::move(aNotices)); }};
    TkezConnectionSettings FSettings;
    TkezGuiInbox<TPublishNotice> FPublishInbox{
        FBridge, TkezGuiInbox<TPublishNotice>::Unbounded, [this](std::deque<TPublishNotice> aNotices) {
            for (const TPublishNotice& notice : aNotices)
                PublishForm->Published(notice.Channel, notice.Sequence, notice.At);
        }};
    std::thread FPublishRun;
    std::atomic<bool> FPublishCancel{false};
    // The password the URI box's stars stand for.
    QString FUriPassword;
    std::unique_ptr<TkezPasswordStore> FPasswordStore;
    // The channels the form put in confirm mode, until they close.
    std::set<std::string> FConfirmChannels;
    // The consumers started with no-ack, whose deliveries the broker settled.
    TkezNoAckConsumers FNoAckConsumers;
    // The channels in transaction mode, until they close.
    std::set<std::string> FTransactionChannels;
    // Refreshes the connection page's channels while it is shown.
    QTimer* FChannelModesTimer = nullptr;
    // The browse running (empty tag for none), and how many were started.
    std::string FBrowseTag;
    std::string FBrowseChannel;
    uint64_t FBrowses = 0;
    // The Get Message batch running, if any.
    std::optional<TGetBatch> FGetBatch;
    // The channel whose exchanges and queues the lists show.
    std::string FListedExchanges;
    std::string FListedQueues;
};

} // namespace kez
