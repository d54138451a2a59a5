/*
 * Reads and writes whole property lists as QVariant trees, passing the work to the binary or the
 * XML code. Reading chooses by the first bytes of the data, writing by the format the caller
 * names. On writing, the bytes are complete before the file is touched, so a value that cannot be
 * converted leaves an existing file as it was.
 */
#include "platform/property_list.h"

#include "platform/atomic_file.h"
#include "platform/binary_plist.h"
#include "platform/plist_node.h"
#include "platform/safe_read.h"

namespace qy::platform {

Result<QVariant> propertyListFromData(const QByteArray& data)
{
    // Data without this prefix is taken as XML, so empty input gets its error from parseXml.
    if (data.startsWith("bplist")) {
        Result<bplist::Reader> reader = bplist::Reader::open(data);
        if (!reader)
            return Result<QVariant>::failure(reader.error());
        return reader->toVariant(reader->top());
    }
    Result<plist::Parsed> parsed = plist::parseXml(data);
    if (!parsed)
        return Result<QVariant>::failure(parsed.error());
    return plist::toVariant(parsed->root.get(), parsed->largeUnsigned);
}

Result<QVariant> readPropertyList(const QString& path)
{
    const Result<QByteArray> data = readRegularFile(path, kMaxPropertyListBytes);
    if (!data)
        return Result<QVariant>::failure(data.error());
    Result<QVariant> value = propertyListFromData(*data);
    // Parse errors do not know the file, so the path is added here.
    if (!value)
        return Result<QVariant>::failure(QStringLiteral("Cannot read %1: %2").arg(path, value.error()));
    return value;
}

Result<QByteArray> propertyListData(const QVariant& value, PlistFormat format)
{
    if (format == PlistFormat::Binary)
        return bplist::fromVariant(value);
    Result<plist::Node> root = plist::fromVariant(value);
    if (!root)
        return Result<QByteArray>::failure(root.error());
    return plist::serializeXml(root->get());
}

Status writePropertyList(const QString& path, const QVariant& value, PlistFormat format)
{
    Result<QByteArray> data = propertyListData(value, format);
    if (!data)
        return Status::failure(QStringLiteral("Cannot write %1: %2").arg(path, data.error()));
    return writeFileAtomically(path, *data);
}

} // namespace qy::platform
