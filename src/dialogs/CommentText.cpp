#include "CommentText.h"

#include <QPlainTextEdit>
#include <QTextDocument>

namespace {

// The raw text keeps non-breaking spaces and the like; only its breaks become LF.
QString editorLines(const QPlainTextEdit *edit)
{
    QString text = edit->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QChar::LineFeed);
    text.replace(QChar::LineSeparator, QChar::LineFeed);
    return text;
}

} // namespace

QString commentTextOf(const QPlainTextEdit *edit)
{
    QString text = editorLines(edit);
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return text;
}

void setCommentTextOf(QPlainTextEdit *edit, const QString &storedText)
{
    QString shown = storedText;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (shown != editorLines(edit))
        edit->setPlainText(shown);
}
