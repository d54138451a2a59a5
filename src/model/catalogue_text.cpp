/*
 * Limits each text on its own and all texts of one object together. Strings, paths and byte data
 * that are kept add their size to m_taken, which is checked against MaxFileLength; lists and
 * dictionaries are walked recursively with limits on elements and depth. As m_taken only grows,
 * the order of calls decides which texts still fit. Each cut raises m_cuts, which the destructor
 * reports in a single warning.
 */
#include "model/catalogue_text.h"

#include "logging/log.h"

#include <QDateTime>

namespace qy {

namespace {

// The outermost container has depth 0, so eight nested levels are kept and a container inside the
// eighth is left out.
constexpr int kMaxDepth = 8;

// The first length code units, never half of a surrogate pair.
QString leftWhole(const QString& text, qsizetype length)
{
    QString left = text.left(length);
    // If unit 1024 is the first half of a pair, a cut to 1024 units gives 1023, as half a pair is
    // not valid text.
    if (!left.isEmpty() && left.back().isHighSurrogate())
        left.chop(1);
    return left;
}

} // namespace

CatalogueText::CatalogueText(QString file)
    : m_file(std::move(file))
{
}

CatalogueText::~CatalogueText()
{
    if (m_cuts > 0)
        LGLogWarn("Shortened or left out %@ texts of %@ too long for the catalogue", QString::number(m_cuts), m_file);
}

// Keeps as much as the text's own limit and the file's remaining room allow. With 2097052 units
// taken, 100 remain, so a name of 300 units is cut to 100 and counted once.
QString CatalogueText::kept(const QString& text, qsizetype maxLength)
{
    const qsizetype room = std::max<qsizetype>(0, MaxFileLength - m_taken);
    const qsizetype length = std::min({ text.size(), maxLength, room });
    if (length == text.size()) {
        m_taken += length;
        return text;
    }
    ++m_cuts;
    QString left = leftWhole(text, length);
    m_taken += left.size();
    // A text cut down to nothing stays non-null, which keeps it distinct from a text that was
    // never there.
    return left.isEmpty() && !text.isNull() ? QStringLiteral("") : left;
}

QString CatalogueText::name(const QString& text)
{
    return kept(text, MaxNameLength);
}

QString CatalogueText::note(const QString& text)
{
    return kept(text, MaxNoteLength);
}

QString CatalogueText::path(const QString& text)
{
    // Paths are kept whole or not at all, since a shortened one would name a different file. The
    // first test spares the conversion for long texts: UTF-8 never needs fewer bytes than the
    // string has UTF-16 units.
    if (text.size() > MaxPathBytes || text.toUtf8().size() > MaxPathBytes || m_taken + text.size() > MaxFileLength) {
        ++m_cuts;
        return QString();
    }
    m_taken += text.size();
    return text;
}

QStringList CatalogueText::names(const QStringList& texts)
{
    QStringList result;
    for (const QString& text : texts) {
        if (result.size() == MaxElements) {
            // However many texts remain, leaving them out counts as one cut: 300 keywords give 256
            // names and a single count here.
            ++m_cuts;
            break;
        }
        result.append(name(text));
    }
    return result;
}

QVariant CatalogueText::value(const QVariant& value)
{
    return keptValue(value, 0);
}

QVariant CatalogueText::keptValue(const QVariant& value, int depth)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return note(value.toString());
    case QMetaType::QByteArray:
        if (value.toByteArray().size() > MaxNoteLength || m_taken + value.toByteArray().size() > MaxFileLength) {
            ++m_cuts;
            return QVariant();
        }
        m_taken += value.toByteArray().size();
        return value;
    case QMetaType::QVariantList: {
        if (depth == kMaxDepth) {
            ++m_cuts;
            return QVariant();
        }
        QVariantList list;
        for (const QVariant& element : value.toList()) {
            if (list.size() == MaxElements) {
                ++m_cuts;
                break;
            }
            // Elements left out are not replaced by a placeholder, so later ones move up and
            // positions may differ from the source list.
            if (QVariant kept = keptValue(element, depth + 1); kept.isValid())
                list.append(kept);
        }
        return list;
    }
    case QMetaType::QVariantMap: {
        if (depth == kMaxDepth) {
            ++m_cuts;
            return QVariant();
        }
        const QVariantMap map = value.toMap();
        QVariantMap result;
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (result.size() == MaxElements) {
                ++m_cuts;
                break;
            }
            const QString key = name(it.key());
            // An entry needs both a valid value and a non-empty key to go in. Both have been
            // charged to the file's total by then, even if the entry is dropped.
            if (QVariant kept = keptValue(it.value(), depth + 1); kept.isValid() && !key.isEmpty())
                result.insert(key, kept);
        }
        return result;
    }
    default:
        // These values add nothing to m_taken.
        return value; // numbers, dates, booleans
    }
}

} // namespace qy
