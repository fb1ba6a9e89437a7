#include "TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <sqlite3.h>

#include <stdexcept>

namespace testsupport {

namespace {

struct Sqlite
{
    sqlite3 *db = nullptr;
    explicit Sqlite(const QString &path)
    {
        // Shared cache, as the program's own connections: a window of this process that holds
        // the file's exclusive lock does not lock the test out.
        if (sqlite3_open_v2(path.toUtf8().constData(), &db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_SHAREDCACHE,
                            nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open test database");
    }
    ~Sqlite() { sqlite3_close(db); }
    void exec(const QString &sql) const
    {
        char *error = nullptr;
        if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string message = error ? error : "unknown error";
            sqlite3_free(error);
            throw std::runtime_error("test SQL failed: " + message + " in: " + sql.toStdString());
        }
    }
};

QString readFile(const char *path)
{
    QFile file(QString::fromUtf8(path));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(std::string("cannot read ") + path);
    return QString::fromUtf8(file.readAll());
}

QString quoted(const QString &text)
{
    QString q = text;
    q.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

} // namespace

TempInventory::TempInventory(Content content)
{
    if (!m_dir.isValid())
        throw std::runtime_error("no temporary folder");
    if (content != Content::Nothing) {
        Sqlite db(dbPath());
        if (content == Content::Schema)
            db.exec(readFile(RACKMERE_SCHEMA_SQL));
    }
    m_previousDir = QDir::currentPath();
    QDir::setCurrent(m_dir.path());
}

TempInventory::~TempInventory()
{
    QDir::setCurrent(m_previousDir);
}

QString TempInventory::dbPath() const
{
    return path(QStringLiteral("Rackmere.db"));
}

QString TempInventory::path(const QString &name) const
{
    return m_dir.filePath(name);
}

void TempInventory::exec(const QString &sql) const
{
    Sqlite(dbPath()).exec(sql);
}

qint64 TempInventory::addServer(const QString &nickname, const QString &domain, const QString &ipv4,
                                const QString &ipv6, const QString &os, const QString &comment) const
{
    Sqlite db(dbPath());
    db.exec(
        QStringLiteral("INSERT INTO servers (Nickname, PrimaryDomain, IPv4, IPv6, OperatingSystem, Comment) "
                       "VALUES (%1, %2, %3, %4, %5, %6)")
            .arg(quoted(nickname), quoted(domain), quoted(ipv4), quoted(ipv6), quoted(os), quoted(comment)));
    return sqlite3_last_insert_rowid(db.db);
}

void TempInventory::addService(qint64 server, const QString &name, const QString &port,
                               const QString &comment) const
{
    exec(QStringLiteral("INSERT INTO services (Name, Port, Comment, Server) VALUES (%1, %2, %3, %4)")
             .arg(quoted(name), quoted(port), quoted(comment))
             .arg(server));
}

QStringList TempInventory::rows(const QString &sql) const
{
    Sqlite db(dbPath());
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db.db, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("bad test query: ") + sqlite3_errmsg(db.db));
    QStringList result;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        QStringList columns;
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
            if (sqlite3_column_type(stmt, c) == SQLITE_NULL)
                columns << QStringLiteral("<NULL>");
            else
                columns << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, c)));
        }
        result << columns.join(QLatin1Char('|'));
    }
    sqlite3_finalize(stmt);
    return result;
}

QByteArray TempInventory::fileBytes() const
{
    QFile file(dbPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ---------------------------------------------------------------------------------------------

std::shared_ptr<SeenBox> handleNextModal(std::function<void(QWidget *)> action)
{
    auto seen = std::make_shared<SeenBox>();
    auto *timer = new QTimer(qApp);
    timer->setInterval(10);
    auto attempts = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, qApp, [timer, seen, action, attempts]() {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible()) {
            if (++*attempts > 1000) // ten seconds: give up, the test will fail on its own
                timer->deleteLater();
            return;
        }
        timer->stop();
        timer->deleteLater();
        seen->seen = true;
        seen->className = QString::fromLatin1(modal->metaObject()->className());
        seen->title = modal->windowTitle();
        seen->centre = modal->geometry().center();
        seen->parentName = modal->parentWidget() ? modal->parentWidget()->objectName() : QString();
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            seen->text = box->text();
            seen->icon = box->icon();
            seen->textFormat = box->textFormat();
            for (QAbstractButton *b : box->buttons())
                seen->buttons << b->text().remove(QLatin1Char('&'));
            if (box->defaultButton())
                seen->defaultButton = box->defaultButton()->text().remove(QLatin1Char('&'));
        }
        action(modal);
    });
    timer->start();
    return seen;
}

std::shared_ptr<SeenBox> answerNextBox(QMessageBox::StandardButton button)
{
    return handleNextModal([button](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        QAbstractButton *b = box ? box->button(button) : nullptr;
        if (b)
            b->click();
        else
            modal->close();
    });
}

std::shared_ptr<SeenBox> answerNextBoxWithKey(int key)
{
    return handleNextModal([key](QWidget *modal) { QTest::keyClick(modal, Qt::Key(key)); });
}

std::shared_ptr<SeenBox> closeNextBox()
{
    return handleNextModal([](QWidget *modal) { modal->close(); });
}

bool waitSeen(const std::shared_ptr<SeenBox> &box, int timeoutMs)
{
    return QTest::qWaitFor([&]() { return box->seen; }, timeoutMs);
}

namespace {

QTreeView *treeOf(QWidget *form)
{
    return form->findChild<QTreeView *>(QStringLiteral("TreeView1"));
}

QModelIndex findNode(QAbstractItemModel *model, const QString &text)
{
    const QModelIndex root = model->index(0, 0);
    if (root.data().toString() == text)
        return root;
    for (int row = 0; row < model->rowCount(root); ++row) {
        const QModelIndex node = model->index(row, 0, root);
        if (node.data().toString() == text)
            return node;
    }
    return {};
}

} // namespace

void clickTreeNode(QWidget *form, const QString &text)
{
    QTreeView *tree = treeOf(form);
    const QModelIndex node = findNode(tree->model(), text);
    if (!node.isValid())
        throw std::runtime_error("no tree node " + text.toStdString());
    tree->scrollTo(node);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(node).center());
}

void clickTreeEmptySpace(QWidget *form)
{
    QTreeView *tree = treeOf(form);
    const QPoint below(tree->viewport()->width() / 2, tree->viewport()->height() - 3);
    if (tree->indexAt(below).isValid())
        throw std::runtime_error("the tree has no empty space to click");
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, below);
}

QStringList treeTexts(QWidget *form)
{
    QAbstractItemModel *model = treeOf(form)->model();
    QStringList texts;
    const QModelIndex root = model->index(0, 0);
    if (!root.isValid())
        return texts;
    texts << root.data().toString();
    for (int row = 0; row < model->rowCount(root); ++row)
        texts << model->index(row, 0, root).data().toString();
    return texts;
}

QStringList selectedTreeTexts(QWidget *form)
{
    QStringList texts;
    for (const QModelIndex &index : treeOf(form)->selectionModel()->selectedIndexes())
        texts << index.data().toString();
    return texts;
}

QStringList gridRows(QWidget *form)
{
    auto *grid = form->findChild<QTableWidget *>(QStringLiteral("vleServices"));
    QStringList rows;
    for (int row = 0; row < grid->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < grid->columnCount(); ++column)
            cells << (grid->item(row, column) ? grid->item(row, column)->text() : QString());
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

MainFormContext testContext(RecordingShell &shell, int drawn)
{
    MainFormContext context;
    context.shell = &shell;
    context.drawPercent = [drawn]() { return drawn; };
    context.settings.licenseTextUrl = QStringLiteral("http://127.0.0.1:9/txt/copying/");
    context.settings.httpTimeouts = {2000, 5000};
    return context;
}

} // namespace testsupport

namespace testsupport {

BoxRecorder::BoxRecorder(QMessageBox::StandardButton button, int pollMs) : m_timer(std::make_unique<QTimer>())
{
    m_timer->setInterval(pollMs);
    QObject::connect(m_timer.get(), &QTimer::timeout, [this, button]() {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible())
            return;
        SeenBox seen;
        seen.seen = true;
        seen.className = QString::fromLatin1(modal->metaObject()->className());
        seen.title = modal->windowTitle();
        seen.centre = modal->geometry().center();
        seen.parentName = modal->parentWidget() ? modal->parentWidget()->objectName() : QString();
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (box) {
            seen.text = box->text();
            seen.icon = box->icon();
            seen.textFormat = box->textFormat();
            for (QAbstractButton *b : box->buttons())
                seen.buttons << b->text().remove(QLatin1Char('&'));
            if (box->defaultButton())
                seen.defaultButton = box->defaultButton()->text().remove(QLatin1Char('&'));
        }
        m_boxes << seen;
        QAbstractButton *answer = box ? box->button(button) : nullptr;
        if (answer)
            answer->click();
        else
            modal->close();
    });
    m_timer->start();
}

BoxRecorder::~BoxRecorder() = default;

QStringList BoxRecorder::titles() const
{
    QStringList result;
    for (const SeenBox &box : m_boxes)
        result << box.title;
    return result;
}

} // namespace testsupport

namespace testsupport {

QList<SeenBox> boxesShownBy(const std::function<void()> &action,
                            const QList<QMessageBox::StandardButton> &answers)
{
    QList<SeenBox> boxes;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&boxes, &answers]() {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible())
            return;
        SeenBox seen;
        seen.seen = true;
        seen.className = QString::fromLatin1(box->metaObject()->className());
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        seen.textFormat = box->textFormat();
        seen.centre = box->geometry().center();
        seen.parentName = box->parentWidget() ? box->parentWidget()->objectName() : QString();
        for (QAbstractButton *b : box->buttons())
            seen.buttons << b->text().remove(QLatin1Char('&'));
        if (box->defaultButton())
            seen.defaultButton = box->defaultButton()->text().remove(QLatin1Char('&'));
        boxes << seen;
        for (QMessageBox::StandardButton answer : answers) {
            if (QAbstractButton *button = box->button(answer)) {
                button->click();
                return;
            }
        }
        box->close();
    });
    timer.start();
    action();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return boxes;
}

} // namespace testsupport
