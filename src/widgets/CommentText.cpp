#include "CommentText.h"

#include "core/Text.h"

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
    text.replace(QLatin1Char('\n'), db::lineBreak);
    return text;
}

void setCommentTextOf(QPlainTextEdit *edit, const QString &storedText)
{
    QString shown = storedText;
    shown.replace(db::lineBreak, QLatin1String("\n"));
    if (shown != editorLines(edit))
        edit->setPlainText(shown);
}
