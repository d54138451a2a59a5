/*
 * Sorts media files into legacy and usable by MIME type first and, for movies, by the codecs of
 * their tracks. runLegacyScan sends the originals of an event, inside its folder and outside it,
 * through isLegacyFile, which settles images and audio by type alone and opens a file with
 * libavformat only when the type is a movie. The constant tables above the methods drive both
 * tests. The scan writes the names and the per-reference flags as it goes, and hands the summary
 * flags to the event in one setWarnings call at its end, or early when the volume is offline.
 */
#include "model/legacy_media_detector.h"

#include "logging/log.h"
#include "model/bundle_layout.h"
#include "model/event_external_media.h"
#include "model/event_instance.h"
#include "model/external_file_reference.h"
#include "model/library_instance.h"
#include "model/physical_external_file.h"
#include "model/volume.h"
#include "platform/path_bytes.h"

#include <QHash>
#include <QMimeDatabase>
#include <QSet>

extern "C" {
#include <libavformat/avformat.h>
}

namespace qy {

namespace {

// The types Final Cut Pro reads natively; never legacy.
const QStringList kModernTypes {
    QStringLiteral("com.microsoft.bmp"),          QStringLiteral("com.compuserve.gif"),
    QStringLiteral("public.heic"),                QStringLiteral("public.heif-standard"),
    QStringLiteral("public.jpeg"),                QStringLiteral("public.jpeg-2000"),
    QStringLiteral("public.png"),                 QStringLiteral("com.adobe.photoshop-image"),
    QStringLiteral("com.adobe.pdf"),              QStringLiteral("public.camera-raw-image"),
    QStringLiteral("com.truevision.tga-image"),   QStringLiteral("public.tiff"),
    QStringLiteral("public.aac-audio"),           QStringLiteral("public.aiff-audio"),
    QStringLiteral("public.mp3"),                 QStringLiteral("public.mpeg-4-audio"),
    QStringLiteral("com.apple.coreaudio-format"), QStringLiteral("com.microsoft.waveform-audio"),
};

// MIME types (and their aliases) of the modern types.
const QHash<QString, QString> kTypeForMime {
    {QStringLiteral("image/bmp"), QStringLiteral("com.microsoft.bmp")},
    {QStringLiteral("image/gif"), QStringLiteral("com.compuserve.gif")},
    {QStringLiteral("image/heic"), QStringLiteral("public.heic")},
    {QStringLiteral("image/heif"), QStringLiteral("public.heif-standard")},
    {QStringLiteral("image/jpeg"), QStringLiteral("public.jpeg")},
    {QStringLiteral("image/jp2"), QStringLiteral("public.jpeg-2000")},
    {QStringLiteral("image/jpx"), QStringLiteral("public.jpeg-2000")},
    {QStringLiteral("image/png"), QStringLiteral("public.png")},
    {QStringLiteral("image/vnd.adobe.photoshop"), QStringLiteral("com.adobe.photoshop-image")},
    {QStringLiteral("application/pdf"), QStringLiteral("com.adobe.pdf")},
    {QStringLiteral("image/x-dcraw"), QStringLiteral("public.camera-raw-image")},
    {QStringLiteral("image/x-tga"), QStringLiteral("com.truevision.tga-image")},
    {QStringLiteral("image/tiff"), QStringLiteral("public.tiff")},
    {QStringLiteral("audio/aac"), QStringLiteral("public.aac-audio")},
    {QStringLiteral("audio/x-aiff"), QStringLiteral("public.aiff-audio")},
    {QStringLiteral("audio/mpeg"), QStringLiteral("public.mp3")},
    {QStringLiteral("audio/mp4"), QStringLiteral("public.mpeg-4-audio")},
    {QStringLiteral("audio/x-caf"), QStringLiteral("com.apple.coreaudio-format")},
    {QStringLiteral("audio/x-wav"), QStringLiteral("com.microsoft.waveform-audio")},
    {QStringLiteral("audio/vnd.wave"), QStringLiteral("com.microsoft.waveform-audio")},
};

// Codecs that current macOS no longer decodes (Apple's list of legacy media),
// by four-character code as movies and AVI files name them.
const QSet<QString> kLegacyCodecs {
    QStringLiteral("SVQ1"), QStringLiteral("SVQ3"), QStringLiteral("FLV1"),                        // Sorenson Video, 3, Spark
    QStringLiteral("cvid"),                                                                        // Cinepak
    QStringLiteral("IV31"), QStringLiteral("IV32"), QStringLiteral("IV41"), QStringLiteral("IV50"), // Indeo
    QStringLiteral("rpza"),                                                                        // Apple Video
    QStringLiteral("8BPS"),                                                                        // Planar RGB
    QStringLiteral("smc "),                                                                        // Graphics
    QStringLiteral("pxlt"),                                                                        // Apple Pixlet
    QStringLiteral("3IV1"), QStringLiteral("3IV2"),                                                // 3ivx MPEG-4
    QStringLiteral("DIVX"), QStringLiteral("DX50"), QStringLiteral("DIV3"), QStringLiteral("div3"), // DivX
    QStringLiteral("CRAM"), QStringLiteral("MSVC"), QStringLiteral("msvc"), QStringLiteral("WHAM"), // Microsoft Video 1
    QStringLiteral("VP30"), QStringLiteral("VP31"), QStringLiteral("VP50"), QStringLiteral("VP60"), // On2 VP3 to VP6
    QStringLiteral("VP61"), QStringLiteral("VP62"), QStringLiteral("VP6F"), QStringLiteral("VP6A"),
    QStringLiteral("Shr0"), QStringLiteral("Shr1"), QStringLiteral("Shr2"), QStringLiteral("Shr3"), // BitJazz SheerVideo
    QStringLiteral("Shr4"), QStringLiteral("Shr5"), QStringLiteral("Shr6"), QStringLiteral("Shr7"),
    QStringLiteral("ZyGo"),                                                                        // ZyGoVideo
    QStringLiteral("h261"),                                                                        // H.261
    QStringLiteral("AVUI"), QStringLiteral("AV1x"), QStringLiteral("AVDJ"),                        // Avid legacy codecs
    QStringLiteral("QDMC"), QStringLiteral("QDM2"), QStringLiteral("Qclp"),                        // QDesign, PureVoice
    QStringLiteral("MAC3"), QStringLiteral("MAC6"),                                                // MACE
};

// The same codecs where a container gives no four-character code.
bool isLegacyCodecId(AVCodecID id)
{
    // This test works on coarser ground than the code table: one id covers VP60, VP61 and VP62
    // together, and Indeo 2 is known by its id only. DivX and 3ivx have no case here, so they are
    // recognised through their four-character code alone.
    switch (id) {
    case AV_CODEC_ID_SVQ1:
    case AV_CODEC_ID_SVQ3:
    case AV_CODEC_ID_FLV1:
    case AV_CODEC_ID_CINEPAK:
    case AV_CODEC_ID_INDEO2:
    case AV_CODEC_ID_INDEO3:
    case AV_CODEC_ID_INDEO4:
    case AV_CODEC_ID_INDEO5:
    case AV_CODEC_ID_RPZA:
    case AV_CODEC_ID_8BPS:
    case AV_CODEC_ID_SMC:
    case AV_CODEC_ID_MSVIDEO1:
    case AV_CODEC_ID_VP3:
    case AV_CODEC_ID_VP5:
    case AV_CODEC_ID_VP6:
    case AV_CODEC_ID_VP6F:
    case AV_CODEC_ID_VP6A:
    case AV_CODEC_ID_H261:
    case AV_CODEC_ID_QDMC:
    case AV_CODEC_ID_QDM2:
    case AV_CODEC_ID_QCELP:
    case AV_CODEC_ID_MACE3:
    case AV_CODEC_ID_MACE6:
        return true;
    default:
        return false;
    }
}

QString fourCharacterCode(uint32_t tag)
{
    // A tag of zero means that the container gave none. The empty string it yields is not in
    // kLegacyCodecs, so the codec id decides alone.
    if (tag == 0)
        return QString();
    // The first character sits in the lowest byte, so the tag is read from the low end up:
    // 0x31515653 gives 0x53, 0x56, 0x51, 0x31, which spells "SVQ1". Reading from the high end
    // would give "1QVS" and match nothing in the table.
    QString code;
    for (int shift = 0; shift < 32; shift += 8)
        code.append(QChar(char((tag >> shift) & 0xFF)));
    return code;
}

bool isAudiovisualMime(const QMimeType& mime)
{
    // MXF is a movie container whose MIME name starts with "application/", so the "video/" prefix
    // would miss it.
    return mime.name().startsWith(QLatin1String("video/")) || mime.inherits(QStringLiteral("application/mxf"))
        || mime.name() == QLatin1String("application/mxf");
}

// Gives true at the first track, video or audio, whose code or codec id is legacy. The type is
// passed for the log lines only and has no part in the result.
bool hasLegacyTrack(const QString& path, const QString& type)
{
    // Must be null on entry, which makes avformat_open_input allocate the context. When opening
    // fails, the library frees it and sets it back to null, so the early return has nothing to
    // release.
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, platform::pathBytes(path).constData(), nullptr, nullptr) != 0)
        return false; // not openable as a movie: no tracks
    // Reads ahead in the file to fill in what the header leaves out. Some formats announce their
    // streams or codecs only in the packets, so this has to come before the streams are counted
    // and tested.
    avformat_find_stream_info(context, nullptr);
    bool legacy = false;
    if (context->nb_streams == 0)
        LGLogDebug("%@ (%@): No tracks", path, type);
    // Stops at the first legacy track, since one is enough for the whole file.
    for (unsigned i = 0; i < context->nb_streams && !legacy; ++i) {
        const AVCodecParameters* parameters = context->streams[i]->codecpar;
        const QString code = fourCharacterCode(parameters->codec_tag);
        if (parameters->codec_type == AVMEDIA_TYPE_VIDEO)
            LGLogDebug("%@ (%@): %@ / %@", path, type, code, QString::fromLatin1(avcodec_get_name(parameters->codec_id)));
        // Either test suffices. The code catches variants that share an id with a codec still in
        // use, and the id catches containers that store no tag.
        if (kLegacyCodecs.contains(code) || isLegacyCodecId(parameters->codec_id)) {
            LGLogDebug("%@: Not decodable", path);
            legacy = true;
        }
    }
    // Closes the file and frees the context with its streams; the parameters pointers taken in the
    // loop are dead after this.
    avformat_close_input(&context);
    return legacy;
}

} // namespace

QString LegacyMediaDetector::typeIdentifier(const QString& path)
{
    // An unknown file gets the default type, application/octet-stream, which says nothing about
    // its content and so counts as no type at all.
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(path);
    if (!mime.isValid() || mime.isDefault())
        return QString();
    // The order goes from the exact name through its aliases to the more general types, and the
    // first hit wins. A camera's own raw format that has no entry is thus still found through its
    // ancestor image/x-dcraw and becomes "public.camera-raw-image".
    for (const QString& name : QStringList {mime.name()} + mime.aliases() + mime.allAncestors()) {
        const auto it = kTypeForMime.constFind(name);
        if (it != kTypeForMime.constEnd())
            return it.value();
    }
    // With no entry in the table the MIME name itself is returned. It is no uniform type
    // identifier, so isModernType refuses it, and it remains useful in the log.
    return mime.name();
}

bool LegacyMediaDetector::isModernType(const QString& typeIdentifier)
{
    return kModernTypes.contains(typeIdentifier);
}

bool LegacyMediaDetector::isLegacyCodec(const QString& fourCharacterCode)
{
    // The match is exact, with case and blanks: "smc " needs its trailing blank, and "DIV3" and
    // "div3" are separate entries.
    return kLegacyCodecs.contains(fourCharacterCode);
}

// Runs the cheap tests first. Reading the type may touch the start of the file, while
// hasLegacyTrack has to open and probe it, so that comes last and for movies only.
bool LegacyMediaDetector::isLegacyFile(const QString& path)
{
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(path);
    if (!mime.isValid() || mime.isDefault())
        return false; // a type that cannot be read: every test fails
    const QString type = typeIdentifier(path);
    // Has to come before the image and audio test below, which calls legacy whatever reaches it.
    if (isModernType(type))
        return false;
    // An image or a sound that is not in the modern list is legacy by its type alone; its codec is
    // not looked at.
    if (mime.name().startsWith(QLatin1String("audio/")) || mime.name().startsWith(QLatin1String("image/"))) {
        LGLogDebug("other image/audio type %@ OK", type);
        return true;
    }
    if (isAudiovisualMime(mime))
        return hasLegacyTrack(path, type);
    // Documents, archives and other types that are neither picture, sound nor movie end here.
    return false;
}

// Replaces the results of an earlier scan as a whole. A null event is ignored, and an event
// without a library is treated like one whose volume is offline.
void LegacyMediaDetector::runLegacyScan(const std::shared_ptr<EventInstance>& event)
{
    if (!event)
        return;
    const std::shared_ptr<LibraryInstance> library = event->library();
    const std::shared_ptr<Volume> volume = library ? library->volume() : nullptr;
    bool unable = false;
    if (!volume || !volume->online()) {
        // With no disk to read, the flags are passed back as they were and only the last one,
        // "unable", is raised. The legacy names and the flags of the references keep the values of
        // the last scan that could read them.
        event->setWarnings(event->showInfoIcon(), event->hasMissingMediaWithCorrespondingHQ(), event->hasMissingMedia(),
                           event->hasLegacyMedia(), true);
        return;
    }

    bool found = false;
    QStringList legacyNames;
    const QString originals = event->fullPath() + QLatin1Char('/') + BundleLayout::OriginalMedia + QLatin1Char('/');
    for (const QString& name : event->internalOriginalLeafnames()) {
        const QString path = originals + name;
        // A name whose file is gone is passed over and does not set "unable", unlike a missing
        // external file below.
        if (platform::pathExists(path) && isLegacyFile(path)) {
            legacyNames.append(name);
            found = true;
        }
    }
    // Set even when the list is empty, so that names from an earlier scan do not linger.
    event->setLegacyOriginalLeafnames(legacyNames);

    for (const std::shared_ptr<ExternalFileReference>& reference :
         event->externalMedia().references(ExternalFileType::Original)) {
        const std::shared_ptr<PhysicalExternalFile> file = reference->physicalFile();
        const QString path = file ? file->fullPath() : QString();
        if (!path.isEmpty() && platform::pathExists(path)) {
            const bool legacy = isLegacyFile(path);
            // Written for legacy and modern files alike, so a file that was converted since loses
            // its old mark.
            reference->setIsLegacy(legacy);
            found = found || legacy;
        } else {
            // A file that cannot be reached is not known to be legacy. The mark is cleared, and
            // "unable" records that the answer is incomplete.
            reference->setIsLegacy(false);
            unable = true;
        }
    }

    bool hasLegacy = event->hasLegacyMedia();
    bool showInfoIcon = event->showInfoIcon();
    // The info icon is worked out anew only when the legacy state flips. If the last legacy file
    // went away, the icon stays on only while one of the two missing-media flags still needs it.
    if (found != hasLegacy) {
        hasLegacy = found;
        showInfoIcon = event->hasMissingMedia() || hasLegacy || event->hasMissingMediaWithCorrespondingHQ();
    }
    event->setWarnings(showInfoIcon, event->hasMissingMediaWithCorrespondingHQ(), event->hasMissingMedia(), hasLegacy,
                       unable);
}

} // namespace qy
