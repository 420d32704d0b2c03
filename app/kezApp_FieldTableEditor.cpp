/*
 * Builds an editor of typed field rows: a three-column table (name, a type combo box, value text)
 * with Add and Remove buttons. When known fields are given, it also adds a combo that appends a
 * prefilled row. The rows live only in the table widget. Fields reads them back in row order,
 * turns each value's text into a typed field through FieldValueOfText, and wraps any refusal in an
 * EConvertError that names the offending row.
 */
#include "kezApp_FieldTableEditor.h"

#include "kezApp_FieldText.h"
#include "kezApp_Integer.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include <stdexcept>

namespace kez {

namespace {

// A fresh combo listing every field type name. setCurrentText with a name not in the list keeps
// the first entry, "string", selected.
QComboBox* TypeCombo(const QString& aType) {
    auto* combo = new QComboBox;
    for (const std::string& name : FieldTypeNames())
        combo->addItem(QString::fromStdString(name));
    combo->setCurrentText(aType);
    return combo;
}

// Upper-cases only the first letter, so the noun "header" starts a message as "Header"; empty text
// stays empty.
std::string Capitalised(const QString& aNoun) {
    QString text = aNoun;
    if (!text.isEmpty()) text[0] = text[0].toUpper();
    return text.toStdString();
}

} // namespace

TkezFieldTableEditor::TkezFieldTableEditor(const QString& aNoun, const QString& aNamePrefix,
                                           std::vector<TkezKnownField> aKnown, QWidget* aParent)
    : QWidget(aParent), FNoun(aNoun), FKnown(std::move(aKnown)) {
    // Starts with no rows. Column 1 holds a combo box widget per row rather than an item, and
    // Fields reads it through cellWidget.
    tableFields = new QTableWidget(0, 3, this);
    tableFields->setObjectName("table" + aNamePrefix + "s");
    tableFields->setHorizontalHeaderLabels({"Name", "Type", "Value"});
    // The value takes what the name and the type leave: it is what a person reads and edits most.
    tableFields->horizontalHeader()->setStretchLastSection(true);
    tableFields->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    tableFields->setColumnWidth(0, 110);
    tableFields->verticalHeader()->hide();
    btnAdd = new QPushButton("Add", this);
    btnAdd->setObjectName("btnAdd" + aNamePrefix);
    btnRemove = new QPushButton("Remove", this);
    btnRemove->setObjectName("btnRemove" + aNamePrefix);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnAdd);
    buttons->addWidget(btnRemove);
    if (!FKnown.empty()) {
        cmbKnown = new QComboBox(this);
        cmbKnown->setObjectName("cmbKnown" + aNamePrefix);
        cmbKnown->addItem("Add by name...");
        for (const TkezKnownField& field : FKnown) {
            cmbKnown->addItem(field.Name);
            cmbKnown->setItemData(cmbKnown->count() - 1, field.Hint, Qt::ToolTipRole);
        }
        buttons->addWidget(cmbKnown);
        // Entry 0 is the prompt, so only a real field adds a row. The combo goes back to the
        // prompt after each pick so it always invites the next one.
        connect(cmbKnown, &QComboBox::activated, this, [this](int aIndex) {
            if (aIndex > 0) AddKnown(cmbKnown->itemText(aIndex));
            cmbKnown->setCurrentIndex(0);
        });
    }
    buttons->addStretch(1);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(tableFields, 1);
    column->addLayout(buttons);

    // Adds a blank row typed as string; Fields refuses it because of its empty name until one is
    // typed.
    connect(btnAdd, &QPushButton::clicked, this, [this] { AddRow({}, "string", {}); });
    connect(btnRemove, &QPushButton::clicked, this, [this] {
        // currentRow is -1 when no cell is current, and then nothing is removed.
        if (tableFields->currentRow() >= 0) tableFields->removeRow(tableFields->currentRow());
    });
}

void TkezFieldTableEditor::AddRow(const QString& aName, const QString& aType, const QString& aValue) {
    const int row = tableFields->rowCount();
    tableFields->insertRow(row);
    tableFields->setItem(row, 0, new QTableWidgetItem(aName));
    tableFields->setCellWidget(row, 1, TypeCombo(aType));
    tableFields->setItem(row, 2, new QTableWidgetItem(aValue));
}

void TkezFieldTableEditor::AddKnown(const QString& aName) {
    for (const TkezKnownField& field : FKnown)
        if (field.Name == aName) {
            AddRow(field.Name, field.Type, field.Value);
            // Puts the cursor on the new row's value cell, the one a person still has to fill in.
            tableFields->setCurrentCell(tableFields->rowCount() - 1, 2);
            return;
        }
}

TkezAMQPFieldTable TkezFieldTableEditor::Fields() const {
    TkezAMQPFieldTable fields;
    for (int row = 0; row < tableFields->rowCount(); ++row) {
        // A cell never typed into may have no item, and is read as empty text.
        const std::string name =
            tableFields->item(row, 0) ? tableFields->item(row, 0)->text().toStdString() : "";
        const std::string value =
            tableFields->item(row, 2) ? tableFields->item(row, 2)->text().toStdString() : "";
        const auto* type = qobject_cast<const QComboBox*>(tableFields->cellWidget(row, 1));
        const std::string rowName = "row " + std::to_string(row + 1);
        // The box named in an error: the noun with the field's name, or with its 1-based row when
        // unnamed, e.g. "header row 3".
        const std::string box = FNoun.toStdString() + " " + (name.empty() ? rowName : name);
        // A missing name stops the read at the first such row; no partial table is returned.
        if (name.empty()) throw EConvertError(Capitalised(FNoun) + " " + rowName + " has no name", box);
        try {
            fields.push_back(
                {name, FieldValueOfText(type ? type->currentText().toStdString() : "string", value)});
        } catch (const std::invalid_argument& e) {
            // Only std::invalid_argument is rewrapped. For the noun "argument" and the name
            // "x-len", the message starts "Argument x-len: " and the parser's reason follows.
            throw EConvertError(Capitalised(FNoun) + " " + name + ": " + e.what(), box);
        }
    }
    return fields;
}

} // namespace kez
