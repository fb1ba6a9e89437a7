// Mutates a small valid inventory and runs the program's own paths on every mutant, in
// process: start-up, a tree rebuild, a click on every server and an export. Each mutant must
// end in a normal result or an error box; a crash, a hang or a sanitizer report is a finding.
//
//   rackmere-fuzz [--count N] [--minutes M] [--seed S] [--keep DIR]

#include "Boxes.h"
#include "MainWindow.h"
#include "TempInventory.h"

#include "widgets/ErrorHandler.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

using namespace testsupport;

namespace {

constexpr int pageSize = 4096;

QByteArray mutate(const QByteArray &original, std::mt19937 &random)
{
    QByteArray data = original;
    std::uniform_int_distribution<int> kind(0, 5);
    const auto pick = [&random](qsizetype size) {
        return qsizetype(std::uniform_int_distribution<qint64>(0, qMax<qint64>(0, size - 1))(random));
    };
    const int mutations = 1 + int(random() % 4);
    for (int m = 0; m < mutations && !data.isEmpty(); ++m) {
        switch (kind(random)) {
        case 0: // flip a few bits
            for (int i = 0, n = 1 + int(random() % 8); i < n; ++i)
                data[pick(data.size())] ^= char(1u << (random() % 8));
            break;
        case 1: // overwrite a byte with an interesting value
            data[pick(data.size())] = char(QByteArray::fromRawData("\x00\x01\x7f\x80\xff", 5)[random() % 5]);
            break;
        case 2: // cut the file
            data.truncate(pick(data.size()));
            break;
        case 3: { // copy one page over another
            const qsizetype pages = data.size() / pageSize;
            if (pages >= 2) {
                const qsizetype from = pick(pages) * pageSize, to = pick(pages) * pageSize;
                data.replace(to, pageSize, data.mid(from, pageSize));
            }
            break;
        }
        case 4: // drop a page from the middle
            if (data.size() / pageSize >= 2)
                data.remove(pick(data.size() / pageSize) * pageSize, pageSize);
            break;
        case 5: // scramble a run inside the header or a b-tree page header
            for (qsizetype i = pick(qMin<qsizetype>(data.size(), 120)), n = 0; n < 8 && i < data.size();
                 ++i, ++n)
                data[i] = char(random());
            break;
        }
    }
    return data;
}

// Runs the program's paths on the inventory in the working folder, closing every box as soon
// as it shows; returns how many of them were error boxes.
int runOnce()
{
    BoxWatch boxes(closing());
    {
        RecordingShell shell;
        TRackmereForm form(testContext(shell));
        if (!form.startupRefused()) {
            form.show();
            // Called directly, so through the same guard as the window's own handlers.
            runGuarded([&form]() { form.ReloadServerTree(); });
            const QStringList nodes = treeTexts(&form);
            for (qsizetype i = 1; i < nodes.size() && i < 200; ++i)
                clickTreeNode(&form, nodes[i]);
            auto *exportButton = child<QPushButton>(&form, "btnExportList");
            if (exportButton->isEnabled())
                QTest::mouseClick(exportButton, Qt::LeftButton);
        }
    }
    return int(std::count_if(boxes.boxes().cbegin(), boxes.boxes().cend(),
                             [](const SeenBox &box) { return box.icon == QMessageBox::Critical; }));
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    int count = 2000;
    double minutes = 0;
    unsigned seed = unsigned(std::chrono::system_clock::now().time_since_epoch().count());
    QString keep;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--count"))
            count = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--minutes"))
            minutes = args[i + 1].toDouble();
        else if (args[i] == QLatin1String("--seed"))
            seed = args[i + 1].toUInt();
        else if (args[i] == QLatin1String("--keep"))
            keep = args[i + 1];
    }
    std::printf("fuzz: seed %u, up to %d mutants%s\n", seed, count,
                minutes > 0 ? qPrintable(QStringLiteral(", at most %1 minutes").arg(minutes)) : "");

    // The seed inventory: the sample servers, plus enough rows to span several pages.
    QByteArray original;
    {
        TempInventory seedInventory;
        QFile sample(QStringLiteral(RACKMERE_SAMPLE_SQL));
        if (!sample.open(QIODevice::ReadOnly))
            return 2;
        seedInventory.exec(QString::fromUtf8(sample.readAll()));
        for (int i = 0; i < 40; ++i) {
            const qint64 id = seedInventory.addServer(
                QStringLiteral("host-%1").arg(i), QStringLiteral("h%1.example").arg(i),
                QStringLiteral("192.0.2.%1").arg(i), {}, QStringLiteral("Linux"),
                QStringLiteral("line one\r\nline two %1").arg(i));
            seedInventory.addService(id, QStringLiteral("ssh"), QStringLiteral("22"),
                                     QStringLiteral("admins"));
        }
        original = seedInventory.fileBytes();
    }

    // A hang is a finding too: the watchdog ends the run with the mutant kept.
    std::atomic<qint64> lastProgress{QDateTime::currentMSecsSinceEpoch()};
    std::atomic<int> current{-1};
    std::thread watchdog([&]() {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            if (QDateTime::currentMSecsSinceEpoch() - lastProgress > 30000) {
                std::fprintf(stderr, "fuzz: mutant %d hangs (over 30 s)\n", current.load());
                std::_Exit(3);
            }
        }
    });
    watchdog.detach();

    std::mt19937 random(seed);
    const auto started = std::chrono::steady_clock::now();
    int ran = 0, withErrorBox = 0, refusedOrNormal = 0;
    for (int n = 0; n < count; ++n) {
        if (minutes > 0 && std::chrono::steady_clock::now() - started >
                               std::chrono::duration<double, std::ratio<60>>(minutes))
            break;
        const QByteArray mutant = mutate(original, random);
        current = n;
        lastProgress = QDateTime::currentMSecsSinceEpoch();
        {
            TempInventory inventory(TempInventory::Content::Nothing);
            QFile file(inventory.dbPath());
            if (!file.open(QIODevice::WriteOnly) || file.write(mutant) != mutant.size())
                return 2;
            file.close();
            if (!keep.isEmpty()) {
                QDir().mkpath(keep);
                QFile::remove(keep + QStringLiteral("/current.db"));
                QFile::copy(inventory.dbPath(), keep + QStringLiteral("/current.db"));
            }
            if (runOnce() > 0)
                ++withErrorBox;
            else
                ++refusedOrNormal;
        }
        ++ran;
        if (ran % 100 == 0)
            std::printf("fuzz: %d mutants, %d with an error box\n", ran, withErrorBox);
    }
    std::printf(
        "fuzz: %d mutants run (seed %u): %d ended normally or were refused at start-up, %d ended in an error "
        "box; no crash, no hang\n",
        ran, seed, refusedOrNormal, withErrorBox);
    return 0;
}
