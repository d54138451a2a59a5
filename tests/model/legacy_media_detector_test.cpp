/*
 * Checks how legacy media is told apart, first file by file and then through a whole library. Byte
 * builders make a WAV and a trackless movie by hand, so part of the file test runs without ffmpeg,
 * while movies with real codecs come from MediaMaker. The library test gives one event originals
 * of its own and links to files on another disk, lists them with EventScanner, then runs the
 * legacy scan and reads the outcome from the event, its references and the library. Its later
 * steps build on that state, so their order matters.
 */
#include "external_media_world.h"
#include "fixtures/fixture_files.h"
#include "fixtures/media_maker.h"
#include "fixtures/notification_recorder.h"
#include "model/event_scanner.h"
#include "model/legacy_media_detector.h"
#include "model/model_notifications.h"
#include "support/event_loop.h"

#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

namespace qy {
namespace {

using test::FixtureFiles;
using test::MediaMaker;

QByteArray be32(quint32 value)
{
    // The bytes start unset and qToBigEndian fills all four: be32(20) gives 00 00 00 14, the byte
    // order of QuickTime atoms.
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(value, bytes.data());
    return bytes;
}

// A QuickTime movie with a movie header and no track at all.
QByteArray movieWithoutTracks()
{
    // An atom's size counts its own header: 4 bytes of size, 8 of "ftypqt  ", 4 of version and 4
    // of the last brand make 20.
    QByteArray ftyp = be32(20) + "ftypqt  " + be32(0) + "qt  ";
    // 108 is the whole atom: 8 bytes of header, 24 up to the rate, 12 of volume and reserved
    // bytes, 36 of matrix, 24 of zeros and 4 for the next track number. Adding or dropping a field
    // means changing it too.
    QByteArray mvhd = be32(108) + "mvhd" + be32(0) + be32(0) + be32(0) + be32(600) + be32(0) + be32(0x00010000);
    // The length is passed because the zero byte would otherwise end the literal after one byte.
    mvhd += QByteArray("\x01\x00", 2) + QByteArray(10, '\0');
    const quint32 matrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
    for (quint32 value : matrix)
        mvhd += be32(value);
    mvhd += QByteArray(24, '\0') + be32(1);
    // The size of mvhd already includes its header, so only the 8 bytes of moov's own are added: 8
    // + 108 = 116.
    return ftyp + be32(8 + quint32(mvhd.size())) + "moov" + mvhd;
}

// A PCM WAV file of a few silent samples.
QByteArray wave()
{
    const auto le32 = [](quint32 v) { QByteArray b(4, Qt::Uninitialized); qToLittleEndian(v, b.data()); return b; };
    const auto le16 = [](quint16 v) { QByteArray b(2, Qt::Uninitialized); qToLittleEndian(v, b.data()); return b; };
    const QByteArray samples(64, '\0');
    // One channel of 16-bit samples takes 2 bytes a frame, so 8000 frames a second make 16000
    // bytes a second. The leading 16 counts the fields after it, not the chunk's name and size.
    QByteArray fmt = QByteArray("fmt ") + le32(16) + le16(1) + le16(1) + le32(8000) + le32(16000) + le16(2) + le16(16);
    QByteArray data = QByteArray("data") + le32(quint32(samples.size())) + samples;
    // The RIFF size leaves out the first 8 bytes of the file: 4 for "WAVE", 24 of fmt and 72 of
    // data make 100 in a file of 108.
    return QByteArray("RIFF") + le32(quint32(4 + fmt.size() + data.size())) + "WAVE" + fmt + data;
}

TEST(LegacyMediaDetector, TellsLegacyFilesByTypeAndByTheCodecsOfTheirTracks)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto write = [&dir](const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        FixtureFiles::writeFile(path, bytes);
        return path;
    };
    struct Case {
        QString path;
        bool legacy;
    };
    // Each file is written as its row is built. The SVG is legacy by type alone, with no codec
    // involved; the trackless movie and the text named ".mov" offer no legacy track and must come
    // out false.
    std::vector<Case> cases {
        {write(QStringLiteral("silence.wav"), wave()), false},
        {write(QStringLiteral("empty.mov"), movieWithoutTracks()), false},
        {write(QStringLiteral("document.pdf"), "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n"), false},
        {write(QStringLiteral("logo.svg"), "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1\" height=\"1\"/>"), true},
        {write(QStringLiteral("notes.txt"), "plain text"), false},
        {write(QStringLiteral("broken.mov"), "not a movie at all"), false},
    };

    MediaMaker maker(dir.path());
    if (maker.available()) {
        cases.push_back({maker.image(QStringLiteral("frame.jpg")), false});
        cases.push_back({maker.image(QStringLiteral("frame.png")), false});
        cases.push_back({maker.movie(QStringLiteral("modern.mov"), {QStringLiteral("mpeg4")}), false});
        cases.push_back({maker.movie(QStringLiteral("cinepak.mov"), {QStringLiteral("cinepak")}), true});
        cases.push_back({maker.movie(QStringLiteral("sorenson.mov"), {QStringLiteral("svq1")}), true});
        // One legacy track among decodable ones makes the movie legacy.
        cases.push_back({maker.movie(QStringLiteral("mixed.mov"), {QStringLiteral("mpeg4"), QStringLiteral("cinepak")}), true});
        cases.push_back({maker.movie(QStringLiteral("cinepak.avi"), {QStringLiteral("cinepak")}), true});
    }
    for (const Case& c : cases)
        EXPECT_EQ(LegacyMediaDetector::isLegacyFile(c.path), c.legacy) << c.path.toStdString();
    // A path with nothing behind it is answered with false, whatever its extension suggests.
    EXPECT_FALSE(LegacyMediaDetector::isLegacyFile(dir.filePath(QStringLiteral("absent.mov"))));

    EXPECT_EQ(LegacyMediaDetector::typeIdentifier(dir.filePath(QStringLiteral("silence.wav"))),
              QStringLiteral("com.microsoft.waveform-audio"));
    // The blank in "smc " is part of the code, which has four characters like the others.
    for (const char* code : {"cvid", "SVQ1", "SVQ3", "rpza", "8BPS", "smc ", "IV50"})
        EXPECT_TRUE(LegacyMediaDetector::isLegacyCodec(QString::fromLatin1(code))) << code;
    for (const char* code : {"avc1", "hvc1", "apcn", "mp4v", "AVdn"})
        EXPECT_FALSE(LegacyMediaDetector::isLegacyCodec(QString::fromLatin1(code))) << code;
    // Skipping comes last so that the handmade files and the codec codes are checked even without
    // ffmpeg.
    if (!maker.available())
        GTEST_SKIP() << "ffmpeg is not installed: movies with legacy codecs, JPEG and PNG were not tested";
}

class LegacyScanTest : public test::ExternalMediaWorld { };

TEST_F(LegacyScanTest, AnEventAndItsLibraryReportTheLegacyMediaFound)
{
    // This maker writes to a disk outside the library, so its movies can only enter the event as
    // links.
    MediaMaker maker(m_disk->mountPoint());
    if (!maker.available())
        GTEST_SKIP() << "ffmpeg is not installed: cannot make movies with legacy codecs";
    const auto library = makeLibrary(QStringLiteral("A"), {QStringLiteral("Ev"), QStringLiteral("Other")});
    const auto ev = event(*library, QStringLiteral("Ev"));
    ASSERT_NE(ev, nullptr);
    auto& fixture = eventFixture(QStringLiteral("A"), QStringLiteral("Ev"));
    const QString originals = ev->fullPath() + QStringLiteral("/Original Media");
    FixtureFiles::makeFolder(originals);
    MediaMaker inside(originals);
    inside.movie(QStringLiteral("old.mov"), {QStringLiteral("cinepak")});
    inside.image(QStringLiteral("still.jpg"));
    fixture.addOriginalLink(QStringLiteral("far.mov"), maker.movie(QStringLiteral("far.mov"), {QStringLiteral("svq1")}));
    fixture.addOriginalLink(QStringLiteral("fine.mov"), maker.movie(QStringLiteral("fine.mov"), {QStringLiteral("mpeg4")}));
    // The legacy scan works on the originals an event scan has listed, so this comes first. The
    // two names expected are old.mov and still.jpg; the linked movies count as external references
    // instead.
    EventScanner::scanEventAfter(ev, 0, true);
    ASSERT_EQ(ev->internalOriginalLeafnames().size(), 2);

    // The recorder has to exist before the scan starts, or the notification waited for below could
    // be missed.
    test::NotificationRecorder recorder;
    library->runLegacyScan();
    ASSERT_TRUE(test::waitUntil([&] { return recorder.count(ModelNotifications::RootItemLegacyScanned, library.get()) == 1; }));
    EXPECT_EQ(ev->legacyOriginalLeafnames(), QStringList {QStringLiteral("old.mov")});
    EXPECT_TRUE(ev->hasLegacyMedia());
    EXPECT_TRUE(ev->showInfoIcon());
    EXPECT_FALSE(ev->unableToLegacyScan());
    // Of the linked movies only far.mov, made with svq1, adds to the sum; fine.mov adds 0.
    int legacyReferences = 0;
    for (const auto& reference : ev->externalMedia().references(ExternalFileType::Original))
        legacyReferences += reference->isLegacy() ? 1 : 0;
    EXPECT_EQ(legacyReferences, 1);
    EXPECT_TRUE(library->hasLegacyMedia());
    EXPECT_TRUE(library->showInfoIcon());
    // Legacy media inside the event and behind a link still gives a single change notification for
    // the library.
    EXPECT_EQ(recorder.count(ModelNotifications::RootItemChanged, library.get()), 1);

    // An external original that vanished: not legacy, and the scan could not see it.
    QFile::remove(m_disk->filePath(QStringLiteral("far.mov")));
    // Called directly on the event, the scan is expected to be done on return: the results are
    // read with no wait.
    LegacyMediaDetector::runLegacyScan(ev);
    EXPECT_TRUE(ev->unableToLegacyScan());
    for (const auto& reference : ev->externalMedia().references(ExternalFileType::Original))
        EXPECT_FALSE(reference->isLegacy());
    EXPECT_TRUE(ev->hasLegacyMedia()) << "old.mov is still there";

    // The library's disk offline: nothing changes but the scan is marked incomplete.
    m_work->setOnline(false);
    LegacyMediaDetector::runLegacyScan(ev);
    EXPECT_EQ(ev->legacyOriginalLeafnames(), QStringList {QStringLiteral("old.mov")});
    EXPECT_TRUE(ev->unableToLegacyScan());
    m_work->setOnline(true);
}

} // namespace
} // namespace qy
