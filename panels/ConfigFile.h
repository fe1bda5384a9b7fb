#pragma once

// A module's configuration as a file keeps it: the fields of a panel's form that Send
// Config sends, by name, with the module's kind, serial number and firmware version;
// and what loading such a file would change, field by field, before anything is sent.

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

class QComboBox;
class QLineEdit;
class QSpinBox;

namespace panels {

// One field of a panel's form.
struct ConfigField
{
    enum Type {
        Identifier, // a CAN ID, kept as "0x470"
        Choice,     // one of a list's texts ("Voltage"), kept as that text
        Number,     // a whole number, kept as a number
    };
    QString key;   // its name in the file
    QString label; // its name in the differences
    Type type = Number;
    int min = 0; // Identifier and Number: the range the form accepts
    int max = 0;
    QStringList choices; // Choice: the texts, in the form's order
    std::function<int()> read;       // the form's value: an identifier, index or number
    std::function<void(int)> write;  // puts a value into the form
};

// What a file would change in a panel's form.
struct ConfigDiff
{
    struct Change
    {
        QString field;
        QString from; // what the tab shows now
        QString to;   // what the file holds
    };

    // Why the file cannot be applied at all; empty when it can.
    QString refusal;
    // Saved from another module of the kind: applying it anyway is the technician's call.
    bool otherModule = false;
    // Every field that differs, the serial number first when it does.
    QVector<Change> changes;

    bool refused() const { return !refusal.isEmpty(); }
    // "CAN ID: 0x430 → 0x470", one line per change.
    QString text() const;
};

// The module a configuration belongs to.
struct ConfigOwner
{
    QString kind; // the family's display name: "Baro8", "KV8", "IMU"
    quint32 serial = 0;
    float firmwareVersion = 0.0f;
};

namespace configfile {

// The fields of the usual widgets: a CAN ID field (up to `highestId`), a combo box's
// texts, a spin box's range.
ConfigField identifierField(const QString &key, const QString &label, QLineEdit *edit, int highestId);
ConfigField comboField(const QString &key, const QString &label, QComboBox *combo);
ConfigField spinField(const QString &key, const QString &label, QSpinBox *spin);

// {"kind", "serialNumber", "firmwareVersion", "configuration": {field: value, ...}}
QJsonObject write(const ConfigOwner &owner, const QVector<ConfigField> &fields);

// What `file` would change in the fields of `owner`'s form. Refused when the file is
// of another kind, lacks a field, or holds a value the form cannot take. The file's
// values, one per field, go to `values` when it is not refused.
ConfigDiff compare(const QJsonObject &file, const ConfigOwner &owner,
                   const QVector<ConfigField> &fields, QVector<int> *values = nullptr);

// The file's bytes as a configuration object; false, with the reason, when they are
// not JSON or not an object.
bool parse(const QByteArray &bytes, QJsonObject *file, QString *error);

} // namespace configfile
} // namespace panels
