// IdTable hands back the first value given for each id, and the missing value for any other,
// whether the ids fit its table or it falls back to a hash map: ids close together, far apart,
// at both ends of the 64-bit range, and ids beyond the range it was prepared for.

#include "core/IdTable.h"

#include <QList>
#include <QTest>

#include <limits>

using Ids = QList<qint64>;

namespace {

constexpr qint64 lowest = std::numeric_limits<qint64>::min();
constexpr qint64 highest = std::numeric_limits<qint64>::max();

} // namespace

class TestIdTable : public QObject
{
    Q_OBJECT
private slots:
    void eachIdFindsItsFirstValue_data();
    void eachIdFindsItsFirstValue();
    void clearForgetsEveryId();
};

void TestIdTable::eachIdFindsItsFirstValue_data()
{
    QTest::addColumn<qint64>("low");
    QTest::addColumn<qint64>("high");
    QTest::addColumn<Ids>("ids");    // given in this order, the value of each its place + 1
    QTest::addColumn<Ids>("absent"); // ids that were given no value

    QTest::newRow("ids close together are found, the gaps between them are not")
        << qint64(1) << qint64(9) << Ids{1, 2, 5, 9} << Ids{0, 3, 4, 8, 10, -1};
    QTest::newRow("ids far apart are found through the map")
        << qint64(-5) << qint64(5'000'000'000'000'000'000) << Ids{-5, 7, 5'000'000'000'000'000'000}
        << Ids{0, 6, 4'999'999'999'999'999'999};
    QTest::newRow("the two ends of the 64-bit range are found, nothing between them")
        << lowest << highest << Ids{lowest, -1, 0, highest} << Ids{lowest + 1, 1, highest - 1};
    QTest::newRow("an id below the prepared range keeps the values given before it")
        << qint64(100) << qint64(110) << Ids{100, 105, 99, 110} << Ids{101, 98, 111};
    QTest::newRow("an id above the prepared range keeps the values given before it")
        << qint64(100) << qint64(110) << Ids{100, 105, 10'000, 110, highest} << Ids{101, 111, lowest};
    QTest::newRow("an id given twice keeps its first value")
        << qint64(1) << qint64(3) << Ids{1, 2, 1, 3, 2} << Ids{0, 4};
    QTest::newRow("an id given twice beyond the range keeps its first value")
        << qint64(1) << qint64(3) << Ids{1, lowest, 3, lowest} << Ids{2, highest};
    QTest::newRow("a range prepared upside down still finds every id")
        << qint64(10) << qint64(1) << Ids{10, 1, 5} << Ids{2, 11};
}

void TestIdTable::eachIdFindsItsFirstValue()
{
    QFETCH(qint64, low);
    QFETCH(qint64, high);
    QFETCH(Ids, ids);
    QFETCH(Ids, absent);

    db::IdTable<int> table(-1);
    table.prepare(low, high, size_t(ids.size()));
    for (qsizetype at = 0; at < ids.size(); ++at)
        table.add(ids[at], int(at) + 1);

    for (qsizetype at = 0; at < ids.size(); ++at) {
        const int first = int(ids.indexOf(ids[at])) + 1;
        QCOMPARE(table.find(ids[at]), first);
    }
    for (const qint64 id : absent)
        QCOMPARE(table.find(id), -1);
}

void TestIdTable::clearForgetsEveryId()
{
    db::IdTable<int> table(-1);
    table.prepare(1, 3, 3);
    table.add(1, 10);
    table.add(highest, 20); // moves the values into the map
    table.clear();
    table.prepare(1, 3, 3);
    table.add(2, 30);
    QCOMPARE(table.find(1), -1);
    QCOMPARE(table.find(highest), -1);
    QCOMPARE(table.find(2), 30);
}

QTEST_APPLESS_MAIN(TestIdTable)
#include "tst_idtable.moc"
