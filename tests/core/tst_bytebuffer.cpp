// ByteBuffer keeps every byte appended to it through each kind of growth: the heap block, the
// step from the heap into a block mapped from the system (from 2 MB on), and the mapped block
// growing in place or moving; and through moves, clear() and discard().

#include "core/ByteBuffer.h"

#include <QByteArray>
#include <QTest>

#include <algorithm>
#include <cstring>

namespace {

constexpr qint64 MB = 1024 * 1024;

// Bytes that differ from their neighbours and repeat only after a long stretch, so that a block
// copied short, shifted or twice shows.
QByteArray pattern(qint64 size, int seed = 0)
{
    QByteArray bytes(size, Qt::Uninitialized);
    char *at = bytes.data();
    for (qint64 i = 0; i < size; ++i)
        at[i] = char((i * 131 + i / 251 + seed) & 0xff);
    return bytes;
}

// Appends bytes in pieces of chunk bytes, a single byte through append(char).
void appendInPieces(db::ByteBuffer &buffer, const QByteArray &bytes, qint64 chunk)
{
    for (qint64 at = 0; at < bytes.size(); at += chunk) {
        if (chunk == 1)
            buffer.append(bytes.at(at));
        else
            buffer.append(QByteArrayView(bytes).sliced(at, std::min<qint64>(chunk, bytes.size() - at)));
    }
}

// Compares without printing megabytes on a failure: where the first difference is.
QByteArray firstDifference(const db::ByteBuffer &buffer, const QByteArray &expected)
{
    if (qint64(buffer.size()) != expected.size())
        return "size " + QByteArray::number(qulonglong(buffer.size())) + ", expected " +
               QByteArray::number(expected.size());
    if (buffer.size() == 0 || std::memcmp(buffer.data(), expected.constData(), buffer.size()) == 0)
        return {};
    const auto differs = std::mismatch(buffer.data(), buffer.data() + buffer.size(), expected.constData());
    return "first difference at byte " + QByteArray::number(qint64(differs.first - buffer.data()));
}

} // namespace

class TestByteBuffer : public QObject
{
    Q_OBJECT
private slots:
    void keepsEveryByteAsItGrows_data();
    void keepsEveryByteAsItGrows();
    void movedBufferTakesItsBytesAlong_data();
    void movedBufferTakesItsBytesAlong();
    void clearKeepsTheBlockAndDiscardGivesItBack_data();
    void clearKeepsTheBlockAndDiscardGivesItBack();
};

void TestByteBuffer::keepsEveryByteAsItGrows_data()
{
    QTest::addColumn<qint64>("reserved");
    QTest::addColumn<qint64>("chunk");
    QTest::addColumn<qint64>("total");

    QTest::newRow("nothing appended leaves the buffer empty") << 0LL << 1LL << 0LL;
    QTest::newRow("a few bytes stay in the first heap block") << 0LL << 1LL << 100LL;
    QTest::newRow("single bytes grow the heap block many times") << 0LL << 1LL << 300000LL;
    QTest::newRow("pieces grow from the heap into a mapped block") << 0LL << 1000LL << 5 * MB / 2;
    QTest::newRow("uneven pieces grow a mapped block again and again") << 0LL << 4099LL << 20 * MB + 7;
    QTest::newRow("one append larger than twice the block goes straight to a mapped block")
        << 0LL << 3 * MB + 5 << 3 * MB + 5;
    QTest::newRow("one append jumps a mapped block several steps") << 0LL << 5 * MB / 2 << 10 * MB;
    QTest::newRow("a block reserved on the heap is outgrown into a mapped one") << MB << 777LL << 3 * MB;
    QTest::newRow("a mapped block reserved while empty is outgrown") << 3 * MB << 1000LL << 9 * MB + 1;
    QTest::newRow("a reserved mapped block is filled exactly") << 4 * MB << 65536LL << 4 * MB;
}

void TestByteBuffer::keepsEveryByteAsItGrows()
{
    QFETCH(qint64, reserved);
    QFETCH(qint64, chunk);
    QFETCH(qint64, total);
    const QByteArray expected = pattern(total);

    db::ByteBuffer buffer;
    if (reserved > 0) {
        buffer.reserve(size_t(reserved));
        QCOMPARE(buffer.size(), size_t(0));
    }
    appendInPieces(buffer, expected, chunk);
    QVERIFY2(firstDifference(buffer, expected).isEmpty(), firstDifference(buffer, expected).constData());
    QCOMPARE(qint64(buffer.view().size()), total);

    // Reserving no more than it holds leaves the bytes where they are.
    const char *before = buffer.data();
    buffer.reserve(size_t(total));
    QVERIFY(buffer.data() == before);
}

void TestByteBuffer::movedBufferTakesItsBytesAlong_data()
{
    QTest::addColumn<qint64>("size");

    QTest::newRow("a heap block is handed over") << 5000LL;
    QTest::newRow("a mapped block is handed over") << 3 * MB;
}

void TestByteBuffer::movedBufferTakesItsBytesAlong()
{
    QFETCH(qint64, size);
    const QByteArray first = pattern(size, 1);
    const QByteArray second = pattern(size, 2);

    db::ByteBuffer source;
    appendInPieces(source, first, 4096);
    db::ByteBuffer constructed(std::move(source));
    QVERIFY2(firstDifference(constructed, first).isEmpty(), firstDifference(constructed, first).constData());
    QCOMPARE(source.size(), size_t(0));

    // The one moved from is empty and can be filled again; the one assigned to gives up its own
    // block (of either kind) and takes the moved one's.
    appendInPieces(source, second, 4096);
    QVERIFY2(firstDifference(source, second).isEmpty(), firstDifference(source, second).constData());
    db::ByteBuffer assigned;
    appendInPieces(assigned, pattern(3 * MB - size + 100, 3), 65536);
    assigned = std::move(source);
    QVERIFY2(firstDifference(assigned, second).isEmpty(), firstDifference(assigned, second).constData());
    QCOMPARE(source.size(), size_t(0));
    QVERIFY(source.data() == nullptr);

    assigned.append('!');
    QCOMPARE(assigned.size(), size_t(size + 1));
    QCOMPARE(assigned.data()[size], '!');
}

void TestByteBuffer::clearKeepsTheBlockAndDiscardGivesItBack_data()
{
    QTest::addColumn<qint64>("size");

    QTest::newRow("a heap block") << 10000LL;
    QTest::newRow("a mapped block") << 5 * MB;
}

void TestByteBuffer::clearKeepsTheBlockAndDiscardGivesItBack()
{
    QFETCH(qint64, size);
    db::ByteBuffer buffer;
    appendInPieces(buffer, pattern(size, 4), 1000);

    // Filled again after clear(), the block is reused: no growth, only the new bytes.
    const char *block = buffer.data();
    buffer.clear();
    QCOMPARE(buffer.size(), size_t(0));
    const QByteArray again = pattern(size, 5);
    appendInPieces(buffer, again, 1000);
    QVERIFY(buffer.data() == block);
    QVERIFY2(firstDifference(buffer, again).isEmpty(), firstDifference(buffer, again).constData());

    // After discard() it starts from nothing and grows again through every kind of block.
    buffer.discard();
    QCOMPARE(buffer.size(), size_t(0));
    QVERIFY(buffer.data() == nullptr);
    const QByteArray third = pattern(3 * MB, 6);
    appendInPieces(buffer, third, 3000);
    QVERIFY2(firstDifference(buffer, third).isEmpty(), firstDifference(buffer, third).constData());
}

QTEST_GUILESS_MAIN(TestByteBuffer)
#include "tst_bytebuffer.moc"
