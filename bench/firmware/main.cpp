// Firmware figures, in one run on the same files:
//  - an Intel HEX file of a 16 MiB image (written by objcopy) read by
//    IntelHexParser, by the parser and the image builder, and by
//    `calvio fw pack` as a whole process, beside srec_cat converting the same
//    file to a binary (goal: at least as fast as srec_cat);
//  - a package with a 1 MiB application checked (header and data checksums)
//    and decrypted block by block as the bootloader update does it, beside
//    `openssl enc` decrypting the same bytes (goal: within 2x);
//  - 500 MB of garbage given to the HEX reader, the package reader and
//    `calvio fw pack` / `calvio fw info`: how long until they refuse it and
//    how much memory they take.
// Best of several runs each. Files go in the folder given as the first
// argument (default: a temporary folder); the keys are made for this run.

#include <firmwarepackage.h>
#include <heximage.h>
#include <intelhexparser.h>

#include <aescrypto.h>
#include <fwz.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

#include <sys/resource.h>

namespace {
// The run goes through three stages in order, each writing its own input files, timing the work
// through bestMs and printing its lines through say. The child figures come from runProcess, and
// childPeakMiB reads a high-water mark that covers earlier children too, so the order of the child
// processes matters for the memory figures. One random key serves the packing done here, the
// decryption, openssl and, through the environment, calvio. kRuns applies to the HEX stage; the
// later stages pass their own counts to bestMs.
const int kRuns = 3;
const quint32 kBase = 0x08000000;

// Keeps the shortest time, since other load on the machine can only make a run longer. A failed
// run still counts towards the time, so callers pass ok and print a failure mark beside the
// figure. With runs at 0 the result would stay 1e300.
double bestMs(int runs, const std::function<bool()> &work, bool *ok = nullptr)
{
    double best = 1e300;
    bool allOk = true;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        // work() stands first so that it still runs after an earlier failure; the other way round,
        // && would skip it and the next times would be those of an empty loop.
        allOk = work() && allOk;
        best = qMin(best, double(t.nsecsElapsed()) / 1e6);
    }
    if (ok)
        *ok = allOk;
    return best;
}

// exitCode stays -1 for a child that did not start, did not finish in time or crashed, which sets
// these cases apart from the exit code 1 expected when calvio refuses its input.
struct Run
{
    int exitCode = -1;
    QByteArray err;
};

// Blocks until the child ends, so the time seen by bestMs includes process start-up and exit.
// Standard output is thrown away, while standard error is kept for the report.
Run runProcess(const QString &program, const QStringList &arguments, const QProcessEnvironment &env =
                                                                         QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, arguments);
    Run run;
    // Allows 10 s to start and 10 minutes to finish. On a timeout the default Run goes back with
    // an empty err, and the QProcess destructor kills the child that is still running.
    if (!p.waitForStarted(10000) || !p.waitForFinished(600000))
        return run;
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.err = p.readAllStandardError();
    return run;
}

// The largest resident size of any child so far, in MiB.
double childPeakMiB()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    // Linux gives ru_maxrss in KiB, hence the division by 1024. It is a maximum and not a sum, and
    // it counts only children that have ended and been waited for.
    return double(usage.ru_maxrss) / 1024.0;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The fixed seed gives the same bytes on every run, so figures can be compared between runs. The
// size must be a multiple of 4: the array starts uninitialized and is filled in whole 32-bit
// words, so 16 MiB takes 4194304 words.
QByteArray randomBytes(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

// Flushes after each line so that progress shows at once even when the output goes to a pipe or a
// file, where stdout would otherwise be buffered.
void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

QString verdict(bool met)
{
    return met ? QStringLiteral("met") : QStringLiteral("NOT met");
}
} // namespace

// Returns 1 when a tool is missing or an input cannot be prepared. Missed goals and failed
// measurements show in the printed text and leave the exit code at 0.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The temporary folder and its files go away when main returns; files in a folder named on the
    // command line stay there.
    QTemporaryDir temp;
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path();
    const auto file = [&dir](const char *name) { return dir + QLatin1Char('/') + QLatin1String(name); };
    const QString calvio = QStringLiteral(CALVIO_PROGRAM);
    const QString objcopy = QStandardPaths::findExecutable(QStringLiteral("objcopy"));
    const QString srecCat = QStandardPaths::findExecutable(QStringLiteral("srec_cat"));
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    // All three tools are looked up before anything is written, so a missing one ends the run at
    // once and not after minutes of work.
    if (objcopy.isEmpty() || srecCat.isEmpty() || openssl.isEmpty()) {
        say(QStringLiteral("bench_firmware needs objcopy, srec_cat and openssl (scripts/install-deps installs them)"));
        return 1;
    }
    const QString key = AesCrypto::generateKey();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The key travels in the environment of the child, and the same string goes into the
    // PackRequest and to openssl further down.
    env.insert(QStringLiteral("CALVIO_FIRMWARE_KEY"), key);
    env.insert(QStringLiteral("HOME"), dir); // calvio's settings stay in the folder

    // ---- HEX: 16 MiB ----
    const QByteArray image = randomBytes(16 * 1024 * 1024, 1);
    const QString bin = file("image.bin");
    const QString hex = file("image.hex");
    // --change-addresses moves the raw binary, which objcopy places at address 0, up to kBase. The
    // parse checks and the srec_cat offset below rely on that base.
    if (!writeFile(bin, image)
        || runProcess(objcopy, {QStringLiteral("-I"), QStringLiteral("binary"), QStringLiteral("-O"),
                                QStringLiteral("ihex"), QStringLiteral("--change-addresses"),
                                QStringLiteral("0x%1").arg(kBase, 0, 16), bin, hex})
                   .exitCode
            != 0) {
        say(QStringLiteral("could not write the HEX file"));
        return 1;
    }
    const qint64 hexSize = QFileInfo(hex).size();
    say(QStringLiteral("HEX file: %1 MiB image at 0x%2, %3 MB of text (objcopy, 16 bytes a record)")
            .arg(image.size() / (1024 * 1024))
            .arg(kBase, 8, 16, QLatin1Char('0'))
            .arg(double(hexSize) / 1e6, 0, 'f', 1));

    bool ok = true;
    const double parseMs = bestMs(kRuns, [&] {
        QFile f(hex);
        IntelHexParser parser;
        // The count guards against a load that stops early but reports success: 16 MiB at 16 bytes
        // a record makes 1048576 data records, just above the limit of 1000000.
        return f.open(QIODevice::ReadOnly) && parser.load(f) && parser.records().size() > 1000000;
    }, &ok);
    bool imageOk = true;
    const double imageMs = bestMs(kRuns, [&] {
        HexImage built;
        QString error;
        // The comparison with the 16 MiB source is inside the timed part, so the figure includes
        // it along with reading, parsing and building the image.
        return HexImage::load(hex, built, error) && built.baseAddress == kBase && built.bytes == image;
    }, &imageOk);
    bool packOk = true;
    const double packMs = bestMs(kRuns, [&] {
        return runProcess(calvio, {QStringLiteral("fw"), QStringLiteral("pack"), hex, QStringLiteral("--type"),
                                   QStringLiteral("Corvo40"), QStringLiteral("--version"),
                                   QStringLiteral("5122040-D04"), QStringLiteral("--out"), file("image.fwz")},
                          env)
                   .exitCode
            == 0;
    }, &packOk);
    // Has to be read before srec_cat runs, or that process could raise the maximum. The figure
    // covers objcopy as well, which ran earlier.
    const double packPeak = childPeakMiB();
    bool srecOk = true;
    const double srecMs = bestMs(kRuns, [&] {
        return runProcess(srecCat, {hex, QStringLiteral("-intel"), QStringLiteral("-offset"),
                                    QStringLiteral("-0x%1").arg(kBase, 0, 16), QStringLiteral("-o"), file("srec.bin"),
                                    QStringLiteral("-binary")})
                   .exitCode
            == 0;
    }, &srecOk);
    QFile srecOut(file("srec.bin"));
    // Checks the content after the timing, so an exit code of 0 with wrong bytes is still reported
    // as a failure, and the reading does not count against srec_cat.
    const bool same = srecOut.open(QIODevice::ReadOnly) && srecOut.readAll() == image;
    say(QStringLiteral("  IntelHexParser::load (records only)      %1 ms%2")
            .arg(parseMs, 8, 'f', 1)
            .arg(ok ? QString() : QStringLiteral("  FAILED")));
    say(QStringLiteral("  HexImage::load (records + flat image)    %1 ms%2")
            .arg(imageMs, 8, 'f', 1)
            .arg(imageOk ? QString() : QStringLiteral("  FAILED or wrong bytes")));
    say(QStringLiteral("  calvio fw pack (whole process)           %1 ms   (peak RSS %2 MiB)%3")
            .arg(packMs, 8, 'f', 1)
            .arg(packPeak, 0, 'f', 0)
            .arg(packOk ? QString() : QStringLiteral("  FAILED")));
    say(QStringLiteral("  srec_cat HEX -> binary (whole process)   %1 ms%2")
            .arg(srecMs, 8, 'f', 1)
            .arg(srecOk && same ? QString() : QStringLiteral("  FAILED or different bytes")));
    say(QStringLiteral("  goal: at least as fast as srec_cat: in-process %1, whole process (fw pack, with "
                       "encryption and writing) %2")
            .arg(verdict(imageMs <= srecMs), verdict(packMs <= srecMs)));

    // ---- check + decrypt: 1 MiB ----
    const QByteArray app1 = randomBytes(1024 * 1024, 2);
    FirmwarePackage::PackRequest request;
    request.output = file("app.fwz");
    request.hwid = 8241735;
    request.version = QStringLiteral("5122040-D04");
    request.image = app1;
    request.aesKey = key;
    QString error;
    if (!FirmwarePackage::pack(request, error)) {
        say(error);
        return 1;
    }
    const QByteArray packageName = QFile::encodeName(request.output);
    QByteArray header;
    QByteArray cipher;
    // checkAndDecrypt leaves its block count here and the package's encryption header in the
    // variable above. The count is reset by each call, while the header is used again later to
    // give openssl its IV.
    int blocks = 0;
    // The steps of the bootloader update: header checksum, find, data checksum,
    // find again, key check, then the partition block by block.
    const auto checkAndDecrypt = [&](int blockSize) {
        fwz_t *h = fwz_open(packageName.constData(), 0);
        if (!h)
            return false;
        uint32_t stored = 0;
        // The && chain fixes the order: the stored checksum must have been found before the
        // computed one is compared with it. The second find comes after the checksum pass because
        // fwz_read takes no partition argument and depends on where the handle stands.
        bool good = fwz_check_crc(h) == 0 && fwz_find(h, FWZ_TAG_APP, request.hwid, 0, &stored) == 0
            && fwz_compute_data_crc(h) == stored && fwz_find(h, FWZ_TAG_APP, request.hwid, 0, &stored) == 0;
        header = QByteArray(AesCrypto::DEFAULT_HEADER_SIZE, '\0');
        // The encryption header lies in front of the encrypted bytes in the partition, so this
        // read both fetches it and moves on to the first encrypted byte. A short read counts as a
        // failure.
        good = good && fwz_read(h, header.data(), quint64(header.size())) == quint64(header.size());
        // A new object for each call starts the key stream from the beginning. Its state then
        // carries over from block to block, so the blocks must be decrypted in file order.
        AesCrypto crypto(key);
        good = good && crypto.initDecryptionHeader(QString::fromLatin1(header));
        QByteArray buffer(blockSize, Qt::Uninitialized);
        QByteArray plain;
        QByteArray all;
        all.reserve(app1.size());
        blocks = 0;
        // good is tested before the read, so a failed block ends the loop without another one, and
        // a read of 0 bytes ends it normally. With full reads, 1 MiB makes 4096 blocks of 256
        // bytes or 512 blocks of 2048.
        for (quint64 n; good && (n = fwz_read(h, buffer.data(), quint64(blockSize))) > 0; ++blocks) {
            // fromRawData wraps the buffer without copying it, so the view is valid only until the
            // next read overwrites the buffer. It is cut to n because the last block may be
            // shorter.
            good = crypto.cryptByteArray(QByteArray::fromRawData(buffer.constData(), int(n)), plain);
            all += plain;
        }
        fwz_close(h);
        // The close comes before this return on success and failure alike. Comparing the whole
        // plaintext catches a wrong key stream, which counter mode by itself would not report.
        return good && all == app1;
    };
    bool decryptOk = true;
    const double ours256 = bestMs(5, [&] { return checkAndDecrypt(256); }, &decryptOk);
    // Copied now because the runs with 2048-byte blocks overwrite the shared counter.
    const int blocks256 = blocks;
    const double ours2k = bestMs(5, [&] { return checkAndDecrypt(2048); }, &decryptOk);

    // The encrypted bytes alone, for openssl.
    {
        fwz_t *h = fwz_open(packageName.constData(), 0);
        uint64_t size = 0;
        fwz_find(h, FWZ_TAG_APP, request.hwid, 0, nullptr);
        fwz_partition p;
        // Takes the partition's size from the table, since the find above does not ask for it. The
        // size includes the encryption header, which is cut off again once the bytes are read.
        for (int i = 0; i < fwz_count(h); ++i)
            if (fwz_partition_at(h, i, &p) == 0 && p.tag == FWZ_TAG_APP)
                size = p.size;
        QByteArray all(int(size), '\0');
        fwz_read(h, all.data(), size);
        fwz_close(h);
        cipher = all.mid(AesCrypto::DEFAULT_HEADER_SIZE);
    }
    writeFile(file("cipher.bin"), cipher);
    writeFile(file("empty.bin"), QByteArray());
    // openssl takes the IV as hexadecimal text, and 32 digits make the 16 bytes of an AES block.
    // The text comes from the header that the last checkAndDecrypt call stored.
    const QString iv = QString::fromLatin1(header.mid(9, 32));
    // The output path must stay the last element, because the start-up measurement copies this
    // list and replaces just that one. The input is appended at each call.
    const QStringList enc{QStringLiteral("enc"), QStringLiteral("-d"), QStringLiteral("-aes-256-ctr"),
                          QStringLiteral("-K"), key, QStringLiteral("-iv"), iv, QStringLiteral("-out"),
                          file("openssl.bin")};
    bool opensslOk = true;
    const double opensslMs = bestMs(5, [&] {
        return runProcess(openssl, enc + QStringList{QStringLiteral("-in"), file("cipher.bin")}).exitCode == 0;
    }, &opensslOk);
    QStringList startOnly = enc;
    // A separate output file keeps the empty result from overwriting openssl.bin, which is
    // compared with the source afterwards.
    startOnly.last() = file("openssl-empty.bin");
    // With no bytes to decrypt, what is left is the cost of starting and ending the process; it is
    // subtracted below to estimate openssl's cipher work alone.
    const double opensslStartMs = bestMs(5, [&] {
        return runProcess(openssl, startOnly + QStringList{QStringLiteral("-in"), file("empty.bin")}).exitCode == 0;
    });
    QFile opensslOut(file("openssl.bin"));
    const bool agree = opensslOut.open(QIODevice::ReadOnly) && opensslOut.readAll() == app1;
    say(QString());
    say(QStringLiteral("Package check + decryption of a 1 MiB application partition"));
    say(QStringLiteral("  fwz checks + AesCrypto, 256-byte blocks  %1 ms   (%2 blocks)%3")
            .arg(ours256, 8, 'f', 2)
            .arg(blocks256)
            .arg(decryptOk ? QString() : QStringLiteral("  FAILED or wrong bytes")));
    say(QStringLiteral("  fwz checks + AesCrypto, 2048-byte blocks %1 ms").arg(ours2k, 8, 'f', 2));
    say(QStringLiteral("  openssl enc -d -aes-256-ctr (process)    %1 ms   (of which %2 ms starting up on "
                       "an empty input)%3")
            .arg(opensslMs, 8, 'f', 2)
            .arg(opensslStartMs, 0, 'f', 2)
            .arg(opensslOk && agree ? QString() : QStringLiteral("  FAILED or different bytes")));
    // The verdict compares the 256-byte figure with the whole openssl process. For the last ratio,
    // qMax guards the divisor: with 5.0 ms for the full run and 5.2 ms for the empty one the
    // difference is -0.2, and 0.01 is used instead.
    say(QStringLiteral("  goal: within 2x of openssl enc: %1 (256-byte blocks: %2x); against openssl's work "
                       "without its start-up: %3x")
            .arg(verdict(ours256 <= 2 * opensslMs))
            .arg(ours256 / opensslMs, 0, 'f', 2)
            .arg(ours256 / qMax(0.01, opensslMs - opensslStartMs), 0, 'f', 2));

    // ---- 500 MB of garbage ----
    const QString garbage = file("garbage.hex");
    {
        QFile f(garbage);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 1;
        // One 8 MiB chunk is written 60 times, which makes 503316480 bytes while this process
        // holds only the one chunk in memory.
        const QByteArray chunk = randomBytes(8 * 1024 * 1024, 3);
        for (int i = 0; i < 60; ++i) // 503 MB
            if (f.write(chunk) != chunk.size())
                return 1;
    }
    const QString garbagePackage = file("garbage.fwz");
    // In a folder kept from an earlier run the link may already exist, and QFile::link would then
    // fail. Linking gives the same garbage a package name without another 503 MB on disk.
    QFile::remove(garbagePackage);
    QFile::link(garbage, garbagePackage);
    QString hexError;
    const double hexGarbageMs = bestMs(1, [&] {
        HexImage built;
        // The result is turned round: success here means that the reader refused the file. The
        // message it gives is kept in hexError for the report.
        return !HexImage::load(garbage, built, hexError);
    });
    fwz_error fe{FWZ_OK, -1};
    const double fwzGarbageMs = bestMs(1, [&] {
        return fwz_open_error(QFile::encodeName(garbagePackage).constData(), 0, &fe) == nullptr;
    });
    // Declared outside the lambda so that the exit code and the error text outlive the timing and
    // can be printed.
    Run packRun;
    const double packGarbageMs = bestMs(1, [&] {
        packRun = runProcess(calvio, {QStringLiteral("fw"), QStringLiteral("pack"), garbage, QStringLiteral("--format"),
                                      QStringLiteral("hex"), QStringLiteral("--type"), QStringLiteral("Corvo40"),
                                      QStringLiteral("--version"), QStringLiteral("1-A01"), QStringLiteral("--out"),
                                      file("never.fwz")},
                             env);
        // Only exit code 1 counts as an orderly refusal; a crash or a timeout comes back from
        // runProcess as -1.
        return packRun.exitCode == 1;
    });
    Run infoRun;
    const double infoGarbageMs = bestMs(1, [&] {
        infoRun = runProcess(calvio, {QStringLiteral("fw"), QStringLiteral("info"), garbagePackage}, env);
        return infoRun.exitCode == 1;
    });
    // Working space for fwz_error_text, which is given its size; the text must be turned into a
    // QString while this buffer is alive.
    char text[160];
    say(QString());
    say(QStringLiteral("500 MB of garbage (%1 MB)").arg(double(QFileInfo(garbage).size()) / 1e6, 0, 'f', 0));
    say(QStringLiteral("  HexImage::load          %1 ms: %2").arg(hexGarbageMs, 8, 'f', 2).arg(hexError));
    say(QStringLiteral("  fwz_open                %1 ms: %2")
            .arg(fwzGarbageMs, 8, 'f', 2)
            .arg(QString::fromLatin1(fwz_error_text(fe, text, sizeof text))));
    say(QStringLiteral("  calvio fw pack          %1 ms: exit %2, %3")
            .arg(packGarbageMs, 8, 'f', 1)
            .arg(packRun.exitCode)
            .arg(QString::fromLocal8Bit(packRun.err).trimmed()));
    say(QStringLiteral("  calvio fw info          %1 ms: exit %2, %3")
            .arg(infoGarbageMs, 8, 'f', 1)
            .arg(infoRun.exitCode)
            .arg(QString::fromLocal8Bit(infoRun.err).trimmed()));
    // Valid records that make no image: 500 MB of empty data records and no
    // end record, read to the end in bounded memory.
    const QString empty = file("empty-records.hex");
    {
        QFile f(empty);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 1;
        QByteArray chunk;
        for (int i = 0; i < 700000; ++i)
            chunk += ":0000000000\n";
        for (int i = 0; i < 60; ++i) // 504 MB
            if (f.write(chunk) != chunk.size())
                return 1;
    }
    Run emptyRun;
    const double emptyMs = bestMs(1, [&] {
        emptyRun = runProcess(calvio, {QStringLiteral("fw"), QStringLiteral("pack"), empty, QStringLiteral("--type"),
                                       QStringLiteral("Corvo40"), QStringLiteral("--version"), QStringLiteral("1-A01"),
                                       QStringLiteral("--out"), file("never.fwz")},
                              env);
        return emptyRun.exitCode == 1;
    });
    say(QStringLiteral("  calvio fw pack, 504 MB of empty data records: %1 ms: exit %2, %3")
            .arg(emptyMs, 0, 'f', 0)
            .arg(emptyRun.exitCode)
            .arg(QString::fromLocal8Bit(emptyRun.err).trimmed()));
    // Since this is the maximum over all children, garbage that needs less memory than the 16 MiB
    // pack leaves the figure where that pack or a later tool put it. A higher value than the
    // earlier peak means that some child since then took more.
    say(QStringLiteral("  largest child process so far: %1 MiB resident (bound: the 16 MiB pack above)")
            .arg(childPeakMiB(), 0, 'f', 0));
    // Both refused pack runs name this file as their output, so one check at the end covers them.
    say(QStringLiteral("  %1").arg(QFile::exists(file("never.fwz")) ? QStringLiteral("a package was written from garbage!")
                                                                   : QStringLiteral("nothing written")));
    return 0;
}
