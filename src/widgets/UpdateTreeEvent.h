#pragma once

#include <QEvent>
#include <QString>

// The reload request the add dialog posts to the main window. It is handled after the
// dialog's click has finished, so the tree is rebuilt once the dialog has closed.
class UpdateTreeEvent : public QEvent
{
public:
    static constexpr QEvent::Type EventType = QEvent::Type(QEvent::User + 1);
    static QString requestText() { return QStringLiteral("updatetree"); }

    explicit UpdateTreeEvent(QString text) : QEvent(EventType), m_text(std::move(text)) {}
    const QString &text() const { return m_text; }

private:
    QString m_text;
};
