/*
 * Turns a panel's form fields into a JSON configuration object and back. write() reads each field
 * through its read function and stores it by key beside the owner's kind, serial number and
 * firmware version. parse() turns the bytes into that object. compare() checks the kind, the
 * serial number and every field's value before it lists what would change, so a refused file
 * yields no values. The builder functions wrap a line edit, combo box or spin box as a field whose
 * read and write lambdas hold the widget pointer, so those widgets must outlive the fields.
 */
#include "panels/ConfigFile.h"

#include "panels/PanelSupport.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

namespace panels {

namespace {

const char *const kContext = "ConfigFile";

// A free function has no QObject::tr, so texts are translated under the "ConfigFile" context.
QString tr(const char *text)
{
    return QCoreApplication::translate(kContext, text);
}

// Base 16, lowercase and unpadded: 1136 gives "0x470".
QString identifierText(int id)
{
    return QStringLiteral("0x%1").arg(id, 0, 16);
}

// Two decimals keep the saved text comparable after the float is widened: 1.1f is 1.100000023… as
// a double and still gives "1.10".
QString versionText(double version)
{
    return QString::number(version, 'f', 2);
}

// How the differences show a field's value.
QString shown(const ConfigField &field, int value)
{
    switch (field.type) {
    case ConfigField::Identifier:
        return identifierText(value);
    case ConfigField::Choice:
        // A value with no text, such as -1 from a combo box with nothing selected, shows as
        // "(none)".
        return field.choices.value(value, tr("(none)"));
    case ConfigField::Number:
        break;
    }
    return QString::number(value);
}

QJsonValue stored(const ConfigField &field, int value)
{
    switch (field.type) {
    case ConfigField::Identifier:
        // A field that holds no identifier is kept as nothing: loading it is refused.
        return value >= 0 ? QJsonValue(identifierText(value)) : QJsonValue();
    case ConfigField::Choice:
        // A value the form has no text for is kept as nothing: loading it is refused.
        return value >= 0 && value < field.choices.size() ? QJsonValue(field.choices.at(value))
                                                          : QJsonValue();
    case ConfigField::Number:
        break;
    }
    return value;
}

// The file's value for a field, or the reason it cannot be taken.
bool readValue(const ConfigField &field, const QJsonValue &json, int *value, QString *why)
{
    if (json.isUndefined()) {
        *why = tr("The file has no %1.").arg(field.label);
        return false;
    }
    const QString bad = tr("The file's %1 cannot be used: %2.");
    switch (field.type) {
    case ConfigField::Identifier: {
        const QString text = json.toString();
        // The "0x" prefix is required in either case: "0X470" is taken, "470" is refused. "0x"
        // alone leaves empty text, which toInt rejects.
        bool ok = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
        const int id = ok ? text.mid(2).toInt(&ok, 16) : 0;
        // min stays 0 for identifiers because the builders never set it, and max is the builder's
        // highestId.
        if (!ok || id < field.min || id > field.max) {
            *why = bad.arg(field.label, tr("%1 is not an identifier from %2 to %3")
                                            .arg(json.toVariant().toString(), identifierText(field.min),
                                                 identifierText(field.max)));
            return false;
        }
        *value = id;
        return true;
    }
    case ConfigField::Choice: {
        // Matching is exact and case-sensitive against the texts the combo box had when the field
        // was built. A value that is not a string is refused.
        const int index = json.isString() ? field.choices.indexOf(json.toString()) : -1;
        if (index < 0) {
            *why = bad.arg(field.label, tr("it is not one of %1").arg(field.choices.join(QStringLiteral(", "))));
            return false;
        }
        *value = index;
        return true;
    }
    case ConfigField::Number: {
        const double number = json.toDouble(-1e300);
        // Fractions fail because int(2.5) is 2, and 2.5 differs from 2.0.
        if (!json.isDouble() || number != double(int(number)) || number < field.min || number > field.max) {
            *why = bad.arg(field.label, tr("it is not a whole number from %1 to %2").arg(field.min).arg(field.max));
            return false;
        }
        *value = int(number);
        return true;
    }
    }
    // Reached only for a type value outside the enum.
    return false;
}

} // namespace

QString ConfigDiff::text() const
{
    QStringList lines;
    for (const Change &c : changes)
        lines << QStringLiteral("%1: %2 \u2192 %3").arg(c.field, c.from, c.to);
    return lines.join(QLatin1Char('\n'));
}

namespace configfile {

namespace {

ConfigField named(const QString &key, const QString &label, ConfigField::Type type)
{
    ConfigField field;
    field.key = key;
    field.label = label;
    field.type = type;
    return field;
}

} // namespace

ConfigField identifierField(const QString &key, const QString &label, QLineEdit *edit, int highestId)
{
    ConfigField field = named(key, label, ConfigField::Identifier);
    field.max = highestId;
    field.read = [edit] {
        quint16 id = 0;
        // Text that parseCanId rejects reads as -1, which stored() saves as null.
        return parseCanId(edit->text(), &id) ? int(id) : -1;
    };
    field.write = [edit](int id) { edit->setText(canIdFieldText(quint16(id))); };
    return field;
}

ConfigField comboField(const QString &key, const QString &label, QComboBox *combo)
{
    ConfigField field = named(key, label, ConfigField::Choice);
    // The texts are captured once, in the combo box's order, so the stored text and the loaded
    // index refer to the same items.
    for (int i = 0; i < combo->count(); ++i)
        field.choices << combo->itemText(i);
    field.read = [combo] { return combo->currentIndex(); };
    field.write = [combo](int index) { combo->setCurrentIndex(index); };
    return field;
}

ConfigField spinField(const QString &key, const QString &label, QSpinBox *spin)
{
    ConfigField field = named(key, label, ConfigField::Number);
    field.min = spin->minimum();
    field.max = spin->maximum();
    field.read = [spin] { return spin->value(); };
    field.write = [spin](int value) { spin->setValue(value); };
    return field;
}

QJsonObject write(const ConfigOwner &owner, const QVector<ConfigField> &fields)
{
    QJsonObject values;
    for (const ConfigField &field : fields)
        values.insert(field.key, stored(field, field.read()));
    QJsonObject file;
    file.insert(QStringLiteral("kind"), owner.kind);
    // JSON numbers are doubles, and every quint32 fits one exactly.
    file.insert(QStringLiteral("serialNumber"), double(owner.serial));
    file.insert(QStringLiteral("firmwareVersion"), versionText(double(owner.firmwareVersion)));
    file.insert(QStringLiteral("configuration"), values);
    return file;
}

// The checks run in order: kind, serial number, configuration section, then each field. The first
// failure returns a refusal and leaves *values as it was.
ConfigDiff compare(const QJsonObject &file, const ConfigOwner &owner,
                   const QVector<ConfigField> &fields, QVector<int> *values)
{
    ConfigDiff diff;
    const QString kind = file.value(QStringLiteral("kind")).toString();
    if (kind != owner.kind) {
        diff.refusal = kind.isEmpty()
            ? tr("The file is not a module configuration: it names no module kind.")
            : tr("The file holds a configuration for %1 modules, not for %2 modules.").arg(kind, owner.kind);
        return diff;
    }
    const QJsonValue serialValue = file.value(QStringLiteral("serialNumber"));
    const double serial = serialValue.toDouble(-1.0);
    // The serial number must be a non-negative whole JSON number: 12.5 fails because quint32(12.5)
    // is 12.
    if (!serialValue.isDouble() || serial < 0 || serial != double(quint32(serial))) {
        diff.refusal = tr("The file's serial number cannot be used.");
        return diff;
    }
    const QJsonValue section = file.value(QStringLiteral("configuration"));
    if (!section.isObject()) {
        diff.refusal = tr("The file holds no configuration.");
        return diff;
    }
    const QJsonObject saved = section.toObject();

    QVector<int> taken;
    for (const ConfigField &field : fields) {
        int value = 0;
        QString why;
        if (!readValue(field, saved.value(field.key), &value, &why)) {
            diff.refusal = why;
            return diff;
        }
        taken << value;
    }

    // A different serial number is not a refusal. It becomes the first change and sets
    // otherModule.
    if (quint32(serial) != owner.serial) {
        diff.otherModule = true;
        diff.changes.append({tr("Serial number"), QString::number(owner.serial),
                             tr("%1 (saved from another module; the serial number is not sent)")
                                 .arg(quint32(serial))});
    }
    // A missing or non-string version reads as empty and is skipped. A differing one is only
    // listed.
    const QString version = file.value(QStringLiteral("firmwareVersion")).toString();
    if (!version.isEmpty() && version != versionText(double(owner.firmwareVersion)))
        diff.changes.append({tr("Firmware version"), versionText(double(owner.firmwareVersion)),
                             tr("%1 (saved with it; not sent)").arg(version)});
    for (int i = 0; i < fields.size(); ++i) {
        const int now = fields.at(i).read();
        // Values are compared as ints and shown per type: 0x430 now against 0x470 in the file
        // gives "CAN ID: 0x430 → 0x470".
        if (now != taken.at(i))
            diff.changes.append({fields.at(i).label, shown(fields.at(i), now), shown(fields.at(i), taken.at(i))});
    }
    // Every earlier return is a refusal, so *values is set only for a file that can be applied.
    if (values)
        *values = taken;
    return diff;
}

bool parse(const QByteArray &bytes, QJsonObject *file, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = tr("The file is not JSON (%1 at character %2).")
                     .arg(parseError.errorString())
                     .arg(parseError.offset);
        return false;
    }
    if (!doc.isObject()) {
        *error = tr("The file is not a module configuration: it holds no JSON object.");
        return false;
    }
    *file = doc.object();
    return true;
}

} // namespace configfile
} // namespace panels
