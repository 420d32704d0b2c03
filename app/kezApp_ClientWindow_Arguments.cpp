// The Arguments tab: a table of typed arguments for each command that takes them (exchange and queue
// declares, binds and unbinds, consumes), with RabbitMQ's common ones offered by name. The chooser shows how
// many rows each command sends, so arguments left in a table are not sent by surprise.
#include "kezApp_ClientWindow.h"
#include "kezApp_KnownArguments.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace kez {

namespace {

// One row for each arguments table: the caption for the chooser, the prefix given to its editor,
// and the function that supplies the arguments offered by name.
struct TArgumentsFor {
    const char* Caption;
    const char* NamePrefix;
    const std::vector<TkezKnownField>& (*Known)();
};

// The order here is the order of the editor pointers in CreateArgumentsTab, the stack pages and
// the chooser items, since all are matched by index i; an entry added here needs a matching
// pointer there.
const TArgumentsFor ArgumentsFor[] = {
    {"Exchange.Declare", "ExchangeArgument", &KnownExchangeArguments},
    {"Queue.Declare", "QueueArgument", &KnownQueueArguments},
    {"Queue.Bind and Unbind", "BindArgument", &KnownBindArguments},
    {"Basic.Consume", "ConsumeArgument", &KnownConsumeArguments},
};

} // namespace

void TfrmClientPROTOCOL::CreateArgumentsTab() {
    tabArguments = new QWidget;
    tabArguments->setObjectName("tabArguments");
    PageControl2->addTab(tabArguments, "Arguments");
    cmbArgumentsFor = new QComboBox(tabArguments);
    cmbArgumentsFor->setObjectName("cmbArgumentsFor");
    stackArguments = new QStackedWidget(tabArguments);
    stackArguments->setObjectName("stackArguments");
    // The loop writes each new editor through these pointers, so entry i of ArgumentsFor becomes
    // the member at position i.
    TkezFieldTableEditor** editors[] = {&ExchangeArguments, &QueueArguments, &BindArguments,
                                        &ConsumeArguments};
    for (size_t i = 0; i < std::size(ArgumentsFor); ++i) {
        const TArgumentsFor& what = ArgumentsFor[i];
        auto* editor = new TkezFieldTableEditor("argument", what.NamePrefix, what.Known(), stackArguments);
        *editors[i] = editor;
        stackArguments->addWidget(editor);
        cmbArgumentsFor->addItem(what.Caption);
        // Relabels chooser item i with the table's row count: with 2 rows, "Queue.Declare" becomes
        // "Queue.Declare (2)", and with 0 rows it is the bare caption again. The caption is copied
        // into the lambda, so it does not depend on the table entry afterwards.
        const auto count = [this, editor, i, caption = QString(what.Caption)] {
            const int rows = editor->tableFields->rowCount();
            cmbArgumentsFor->setItemText(static_cast<int>(i),
                                         rows == 0 ? caption : QString("%1 (%2)").arg(caption).arg(rows));
        };
        // Both inserts and removals rerun the count, so the label follows every change to the
        // table's rows.
        connect(editor->tableFields->model(), &QAbstractItemModel::rowsInserted, this, count);
        connect(editor->tableFields->model(), &QAbstractItemModel::rowsRemoved, this, count);
    }
    // Chooser items and stack pages were added in the same loop order, so a combo index is also
    // the page index.
    connect(cmbArgumentsFor, &QComboBox::currentIndexChanged, stackArguments,
            &QStackedWidget::setCurrentIndex);
    auto* chooser = new QVBoxLayout;
    chooser->addWidget(new QLabel("Arguments of", tabArguments));
    chooser->addWidget(cmbArgumentsFor);
    chooser->addStretch(1);
    auto* page = new QHBoxLayout(tabArguments);
    page->setContentsMargins(8, 6, 8, 6);
    page->addLayout(chooser);
    page->addWidget(stackArguments, 1);
}

TkezAMQPArgumentTable TfrmClientPROTOCOL::ArgumentsOf(const TkezFieldTableEditor* aEditor) {
    // An empty table returns a default-constructed argument table without calling Fields;
    // otherwise the rows are converted by Typed.
    if (aEditor->tableFields->rowCount() == 0) return {};
    return TkezAMQPArgumentTable::Typed(aEditor->Fields());
}

} // namespace kez
