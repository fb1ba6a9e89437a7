#pragma once

#include "db/ServerStore.h"

#include <QDialog>

#include <memory>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The modal dialog that adds one server. It has its own store, with a connection of its own,
// used only to test the nickname and to insert; on success it asks mainWindow to rebuild its tree.
class TAddServerForm : public QDialog
{
    Q_OBJECT
public:
    // On the inventory file databaseFile.
    TAddServerForm(const QString &databaseFile, QWidget *mainWindow);
    // On the inventory of store, which nothing else uses.
    TAddServerForm(std::unique_ptr<db::ServerStore> store, QWidget *mainWindow);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void etNicknameChange();
    void btnAddServerClick();

    QWidget *m_mainWindow;
    std::unique_ptr<db::ServerStore> m_store;

    QLineEdit *etNickname = nullptr;
    QLineEdit *etDomain = nullptr;
    QLineEdit *etIPv4 = nullptr;
    QLineEdit *etIPv6 = nullptr;
    QLineEdit *etOS = nullptr;
    QPlainTextEdit *etComment = nullptr;
    QPushButton *btnAddServer = nullptr;
};

// The notice for a nickname that is taken: a plain information box centred on the screen.
void showDuplicateNicknameNotice();
