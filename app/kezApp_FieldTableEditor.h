// Rows of typed fields a person edits: a name, a type from the field types and the value as text. The publish
// form's headers and the arguments of declares, binds and consumes are such tables; a list of well-known
// fields adds a row already named and typed.
#pragma once

#include "kezAMQP_FieldValue.h"

#include <QComboBox>
#include <QPushButton>
#include <QString>
#include <QTableWidget>
#include <QWidget>

#include <vector>

namespace kez {

// A field the editor offers by name, with its type and a value to start from.
struct TkezKnownField {
    QString Name;
    QString Type;
    QString Value;
    // What it does, shown as the entry's tool tip.
    QString Hint;
};

class TkezFieldTableEditor : public QWidget {
    Q_OBJECT
public:
    // aNoun names a row in error messages ("header", "argument"); aNamePrefix leads the object names of the
    // table and its buttons ("Header": tableHeaders, btnAddHeader, btnRemoveHeader, cmbKnownHeader).
    TkezFieldTableEditor(const QString& aNoun, const QString& aNamePrefix, std::vector<TkezKnownField> aKnown,
                         QWidget* aParent = nullptr);

    QTableWidget* tableFields = nullptr;
    QPushButton* btnAdd = nullptr;
    QPushButton* btnRemove = nullptr;
    // Null when no field is known by name.
    QComboBox* cmbKnown = nullptr;

    void AddRow(const QString& aName, const QString& aType, const QString& aValue);
    // Adds the known field aName (no row when it is not known).
    void AddKnown(const QString& aName);
    // The rows as a field table, in their order. Raises EConvertError naming the row whose name is missing or
    // whose text is not a value of its type.
    TkezAMQPFieldTable Fields() const;

private:
    QString FNoun;
    std::vector<TkezKnownField> FKnown;
};

} // namespace kez
